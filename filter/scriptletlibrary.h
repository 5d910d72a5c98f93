#pragma once

#include <string>
#include <string_view>
#include <vector>

// The browser's own scriptlets: small page functions that defuse what a site's scripts do
// against the user (anti-blocker walls, pop-unders, timers that wait for ads), called by name
// from scriptlet rules. Their code is the resource ":/scriptlets/scriptlets.js", one section
// per scriptlet; this is the table of their names and the page script that runs them.
namespace orv::core {

// The scriptlet's own name for a name or alias as rules write it ("aopr" gives
// "abort-on-property-read"); empty when the library has no such scriptlet.
std::string_view canonicalScriptletName(std::string_view name);
// Whether only rules the user trusts may run it (the "trusted-" scriptlets).
bool isTrustedScriptlet(std::string_view canonicalName);
// Every scriptlet of the library by its own name, in the library's order.
std::vector<std::string_view> scriptletNames();

// One call as the page script makes it: the scriptlet's own name and its JSON array
// ["name","arg",…].
struct ScriptletCall
{
    std::string name;
    std::string json;
    bool operator==(const ScriptletCall &) const = default;
};

// What the page script of a profile knows: the calls of every frame host that has its own
// selection, those of every other host (the generic ones), and where the shields switch
// scriptlets off (the top-level site decides, like for the fingerprint protection).
struct ScriptletPageData
{
    struct Host
    {
        std::string host;
        std::vector<ScriptletCall> calls;
    };
    std::vector<Host> hosts;
    std::vector<ScriptletCall> generic;
    bool defaultOn = true;
    std::vector<std::string> exceptionSites; // site keys whose setting differs from the default
};

// The page script for the main world, injected at document creation into every frame: picks
// the frame's host (about:blank and srcdoc frames take their parent's), leaves when nothing is
// selected for it, and runs the calls with only the library parts they need. Empty when no
// host and no generic call has anything to run.
std::string buildScriptletScript(const ScriptletPageData &data);

} // namespace orv::core
