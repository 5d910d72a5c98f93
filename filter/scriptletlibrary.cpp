/*
 * Resolves scriptlet names as rules write them to the library's own names, and assembles the page
 * script that runs the selected calls. The library resource is read once, cut at its "//@" markers
 * into prelude, helpers, one section per scriptlet and runner, and kept in a function-local
 * static; the alias map is built the same way on first use. buildScriptletScript numbers each
 * distinct call by its JSON text and writes a host table T, a generic list G and a call array C.
 * It then appends only the sections of scriptlets that some call uses, then the runner, all inside
 * one try block.
 */
#include "filter/scriptletlibrary.h"

#include "filter/jsliteral.h"

#include <QFile>

#include <array>
#include <unordered_map>
#include <unordered_set>

// Q_INIT_RESOURCE has to be invoked outside any namespace, so this wrapper stays at file scope;
// libraryParts calls it before it opens the resource.
static void initScriptletResources()
{
    Q_INIT_RESOURCE(orv_scriptlet_resources);
}

namespace orv::core {

namespace {

// An entry whose two fields are equal marks one of the library's own scriptlets; scriptletNames
// relies on that to tell own names from aliases.
struct Alias
{
    std::string_view written;
    std::string_view name;
};

// Every name the library answers to: its own names first, then the aliases lists use.
constexpr std::array Aliases = {
    Alias {"abort-on-property-read", "abort-on-property-read"},
    Alias {"abort-on-property-write", "abort-on-property-write"},
    Alias {"abort-current-script", "abort-current-script"},
    Alias {"abort-on-stack-trace", "abort-on-stack-trace"},
    Alias {"set-constant", "set-constant"},
    Alias {"no-window-open-if", "no-window-open-if"},
    Alias {"no-setTimeout-if", "no-setTimeout-if"},
    Alias {"no-setInterval-if", "no-setInterval-if"},
    Alias {"nano-setTimeout-booster", "nano-setTimeout-booster"},
    Alias {"nano-setInterval-booster", "nano-setInterval-booster"},
    Alias {"addEventListener-defuser", "addEventListener-defuser"},
    Alias {"remove-node-text", "remove-node-text"},
    Alias {"replace-node-text", "replace-node-text"},
    Alias {"no-fetch-if", "no-fetch-if"},
    Alias {"no-xhr-if", "no-xhr-if"},
    Alias {"noeval-if", "noeval-if"},
    Alias {"noeval", "noeval"},
    Alias {"remove-attr", "remove-attr"},
    Alias {"remove-class", "remove-class"},
    Alias {"set-attr", "set-attr"},
    Alias {"json-prune", "json-prune"},
    Alias {"json-prune-fetch-response", "json-prune-fetch-response"},
    Alias {"href-sanitizer", "href-sanitizer"},
    Alias {"set-local-storage-item", "set-local-storage-item"},
    Alias {"set-session-storage-item", "set-session-storage-item"},
    Alias {"nowebrtc", "nowebrtc"},
    Alias {"remove-cookie", "remove-cookie"},
    Alias {"set-cookie", "set-cookie"},
    Alias {"nobab", "nobab"},
    Alias {"nofab", "nofab"},
    Alias {"trusted-set-cookie", "trusted-set-cookie"},
    Alias {"trusted-set-constant", "trusted-set-constant"},
    Alias {"trusted-replace-argument", "trusted-replace-argument"},
    Alias {"trusted-replace-node-text", "trusted-replace-node-text"},
    Alias {"trusted-set-local-storage-item", "trusted-set-local-storage-item"},
    Alias {"aopr", "abort-on-property-read"},
    Alias {"aopw", "abort-on-property-write"},
    Alias {"acs", "abort-current-script"},
    Alias {"acis", "abort-current-script"},
    Alias {"abort-current-inline-script", "abort-current-script"},
    Alias {"aost", "abort-on-stack-trace"},
    Alias {"set", "set-constant"},
    Alias {"nowoif", "no-window-open-if"},
    Alias {"prevent-window-open", "no-window-open-if"},
    Alias {"window.open-defuser", "no-window-open-if"},
    Alias {"nostif", "no-setTimeout-if"},
    Alias {"prevent-setTimeout", "no-setTimeout-if"},
    Alias {"setTimeout-defuser", "no-setTimeout-if"},
    Alias {"nosiif", "no-setInterval-if"},
    Alias {"prevent-setInterval", "no-setInterval-if"},
    Alias {"setInterval-defuser", "no-setInterval-if"},
    Alias {"nano-stb", "nano-setTimeout-booster"},
    Alias {"nano-sib", "nano-setInterval-booster"},
    Alias {"aeld", "addEventListener-defuser"},
    Alias {"prevent-addEventListener", "addEventListener-defuser"},
    Alias {"rmnt", "remove-node-text"},
    Alias {"rpnt", "replace-node-text"},
    Alias {"prevent-fetch", "no-fetch-if"},
    Alias {"prevent-xhr", "no-xhr-if"},
    Alias {"prevent-eval-if", "noeval-if"},
    Alias {"silent-noeval", "noeval"},
    Alias {"ra", "remove-attr"},
    Alias {"rc", "remove-class"},
    Alias {"urlskip-sanitizer", "href-sanitizer"},
    Alias {"cookie-remover", "remove-cookie"},
    Alias {"bab-defuser", "nobab"},
    Alias {"trusted-set", "trusted-set-constant"},
    Alias {"trusted-rpnt", "trusted-replace-node-text"},
};

// Built once on the first call. Its views point into the string literals of Aliases, so they stay
// valid for the whole run, and so do the views that canonicalScriptletName returns.
const std::unordered_map<std::string_view, std::string_view> &aliasTable()
{
    static const std::unordered_map<std::string_view, std::string_view> table = [] {
        std::unordered_map<std::string_view, std::string_view> map;
        for (const Alias &alias : Aliases)
            map.emplace(alias.written, alias.name);
        return map;
    }();
    return table;
}

// The library resource cut at its "//@" markers: the shared helpers, then one section per
// scriptlet, and the frame that selects and runs the calls.
struct LibraryParts
{
    std::string prelude;
    std::string helpers;
    // Keyed by the text after "//@scriptlet ". buildScriptletScript looks sections up by canonical
    // name, so a section under any other name is never emitted.
    std::unordered_map<std::string, std::string> sections;
    std::string runner;
};

const LibraryParts &libraryParts()
{
    // When the resource cannot be opened, every part stays empty. buildScriptletScript then sees
    // an empty runner and returns no script.
    static const LibraryParts parts = [] {
        initScriptletResources();
        LibraryParts result;
        QFile file(QStringLiteral(":/scriptlets/scriptlets.js"));
        if (!file.open(QIODevice::ReadOnly))
            return result;
        const QByteArray bytes = file.readAll();
        const std::string_view text(bytes.constData(), size_t(bytes.size()));
        // Where non-marker lines go. It is null before the first marker and after an unknown one,
        // so those lines are dropped.
        std::string *target = nullptr;
        size_t pos = 0;
        while (pos < text.size()) {
            size_t end = text.find('\n', pos);
            // The end position includes the newline, so each appended line keeps its '\n'. A last
            // line without one runs to the end of the text.
            end = end == std::string_view::npos ? text.size() : end + 1;
            std::string_view line = text.substr(pos, end - pos);
            pos = end;
            if (line.starts_with("//@")) {
                line.remove_prefix(3);
                // Trailing spaces and the newline are cut from the marker only, so "//@helpers \n"
                // still selects the helpers.
                while (!line.empty() && (line.back() == '\n' || line.back() == ' '))
                    line.remove_suffix(1);
                if (line == "prelude")
                    target = &result.prelude;
                else if (line == "helpers")
                    target = &result.helpers;
                else if (line == "runner")
                    target = &result.runner;
                else if (line.starts_with("scriptlet "))
                    target = &result.sections[std::string(line.substr(10))];
                else
                    target = nullptr;
                continue;
            }
            // Comment lines and indentation are left out of what every frame parses.
            size_t first = 0;
            // Only leading spaces are removed, not tabs. An indented "   // x" therefore becomes
            // "// x" and is dropped by the check below.
            while (first < line.size() && line[first] == ' ')
                ++first;
            line.remove_prefix(first);
            // Comparing with "\n" drops lines that were empty or held only spaces once the
            // indentation is gone.
            if (target && !line.starts_with("//") && line != "\n")
                target->append(line);
        }
        return result;
    }();
    return parts;
}

} // namespace

// The lookup is exact and case-sensitive. Own names map to themselves, so a canonical name is
// returned unchanged.
std::string_view canonicalScriptletName(std::string_view name)
{
    const auto &table = aliasTable();
    const auto it = table.find(name);
    return it == table.end() ? std::string_view() : it->second;
}

bool isTrustedScriptlet(std::string_view canonicalName)
{
    return canonicalName.starts_with("trusted-");
}

// Aliases lists the own names first and in library order, so this order also fixes the order in
// which sections appear in the page script.
std::vector<std::string_view> scriptletNames()
{
    std::vector<std::string_view> names;
    for (const Alias &alias : Aliases) {
        if (alias.written == alias.name)
            names.push_back(alias.name);
    }
    return names;
}

std::string buildScriptletScript(const ScriptletPageData &data)
{
    const LibraryParts &parts = libraryParts();
    // There is nothing to run when the library did not load, or when there are neither host calls
    // nor generic calls.
    if (parts.runner.empty() || (data.hosts.empty() && data.generic.empty()))
        return {};

    // Calls are written once and referred to by number from the hosts that make them.
    std::vector<const ScriptletCall *> calls;
    std::unordered_map<std::string_view, size_t> numbers;
    std::unordered_set<std::string_view> used;
    // Numbers are given in first-seen order, keyed by the JSON text. Example: host "a" has calls
    // X,Y and generic has Y,Z; that gives X=0, Y=1, Z=2, and the script holds T={"a":[0,1]},
    // G=[1,2], C=[X,Y,Z]. A new call also records its name in used, which decides the sections
    // emitted.
    const auto numberOf = [&](const ScriptletCall &call) {
        const auto [it, added] = numbers.emplace(call.json, calls.size());
        if (added) {
            calls.push_back(&call);
            used.insert(call.name);
        }
        return it->second;
    };
    const auto appendList = [&](std::string &out, const std::vector<ScriptletCall> &list) {
        out.push_back('[');
        for (size_t i = 0; i < list.size(); ++i) {
            if (i)
                out.push_back(',');
            out.append(std::to_string(numberOf(list[i])));
        }
        out.push_back(']');
    };

    // Each host becomes a JS string literal, and its list holds indices into C. C is written after
    // T and G because numbering happens while those lists are written.
    std::string table = "const T={";
    for (size_t i = 0; i < data.hosts.size(); ++i) {
        if (i)
            table.push_back(',');
        appendJsLiteral(table, data.hosts[i].host);
        table.push_back(':');
        appendList(table, data.hosts[i].calls);
    }
    table.append("},G=");
    appendList(table, data.generic);
    table.append(",C=[");
    for (size_t i = 0; i < calls.size(); ++i) {
        if (i)
            table.push_back(',');
        // The JSON is appended as it stands, so it has to be a valid JS array expression already.
        table.append(calls[i]->json);
    }
    table.append("];");

    // A named function: about:blank frames get their own copy of it from its source text.
    std::string script = "(function orvScriptlets(){try{const DEF=";
    // DEF and EX carry the default setting and the site keys whose setting differs from it, for
    // the runner to read.
    script.append(data.defaultOn ? "true" : "false");
    script.append(",EX=[");
    for (size_t i = 0; i < data.exceptionSites.size(); ++i) {
        if (i)
            script.push_back(',');
        appendJsLiteral(script, data.exceptionSites[i]);
    }
    script.append("];");
    script.append(table);
    script.append(parts.prelude);
    script.append("const F={};");
    script.append(parts.helpers);
    // A scriptlet is emitted only when some call names it. A used name with no section contributes
    // nothing, and its calls have no code behind them.
    for (const std::string_view name : scriptletNames()) {
        if (!used.count(name))
            continue;
        const auto it = parts.sections.find(std::string(name));
        if (it != parts.sections.end())
            script.append(it->second);
    }
    script.append(parts.runner);
    // An exception that reaches this catch is discarded, so it is not reported to the page as an
    // uncaught error.
    script.append("}catch(e){}})();");
    return script;
}

} // namespace orv::core
