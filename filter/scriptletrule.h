#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Scriptlet lines ("example.org##+js(name, arg, …)", "example.org#@#+js(…)"): the call they
// name, with its arguments as the page script receives them, and the pages it is meant for.
namespace orv::core {

struct ScriptletRule
{
    // The scriptlet's own name (aliases and a ".js" ending resolved); empty for "#@#+js()",
    // the exception that switches off every scriptlet of its pages.
    std::string name;
    std::vector<std::string> args;
    std::optional<std::vector<std::string>> includeDomains;
    std::optional<std::vector<std::string>> excludeDomains;
    bool exception = false;
};

// Why a scriptlet line was left out, for the counts of the filter bench.
enum class ScriptletVerdict {
    Kept,
    UnknownName, // no scriptlet of this name in the library
    Untrusted, // a "trusted-" scriptlet from a list the user does not trust
    Malformed, // no closing parenthesis, an empty name with arguments, a bad domain list
};

// The text between "+js(" and the closing ")" split into arguments: separated by ",", blanks
// around each trimmed; "\," is a comma inside an argument; an argument enclosed in matching
// quotes (', " or `) loses them and may hold commas, and within it a backslash before the
// quote keeps the quote. An empty text gives no argument.
std::vector<std::string> splitScriptletArguments(std::string_view text);

// Where the "##+js(" or "#@#+js(" marker of a scriptlet line begins; npos for other lines.
size_t scriptletMarkerAt(std::string_view line);

// One line whose "##+js(" or "#@#+js(" marker begins at markerAt. The first argument becomes the
// name. trusted: the line comes from a list whose "trusted-" scriptlets may run.
ScriptletVerdict parseScriptletRule(
    std::string_view line, size_t markerAt, bool trusted, ScriptletRule &rule);

// The name a scriptlet line wrote, before aliases are resolved ("aopr" for
// "example.org##+js(aopr, x)"); empty when the line is none.
std::string_view writtenScriptletName(std::string_view line);

} // namespace orv::core
