#pragma once

#include <QRegularExpression>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::core {

struct MatchRequest;

// Request kinds; the index is the bit in a rule's type mask.
enum class ResourceType : int {
    Document = 0,
    Subdocument = 1,
    Stylesheet = 2,
    Script = 3,
    Image = 4,
    Font = 5,
    Media = 6,
    XmlHttpRequest = 7,
    WebSocket = 8,
    Ping = 9,
    Object = 10,
    Other = 11,
};

constexpr uint32_t AllResourceTypes = 0xFFF;
constexpr uint32_t DefaultResourceTypes = 0xFFE; // everything but documents

// Type index for a request type as browsers name it ("main_frame", "sub_frame", "script",
// "xmlhttprequest", ...); Other for names it does not know.
ResourceType resourceTypeFromName(std::string_view name);

// One network filter line, parsed.
struct NetworkRule
{
    std::string text;
    bool exception = false;
    bool important = false;
    bool matchCase = false;
    std::string pattern;
    bool hostAnchored = false;
    bool startAnchored = false;
    bool endAnchored = false;
    std::unique_ptr<QRegularExpression> regex;
    std::optional<std::string> requiredLiteral;
    uint32_t typeMask = DefaultResourceTypes;
    std::optional<bool> thirdParty;
    std::optional<std::vector<std::string>> includeDomains;
    std::optional<std::vector<std::string>> excludeDomains;
    bool generichide = false;
    bool elemhide = false;
    bool specifichide = false;
    std::optional<std::string> hostName;

    // Whether the rule applies to the request: type, party, page domains, then host, expression
    // or pattern.
    bool matches(const MatchRequest &request) const;
    // The same without the type and party tests (the index has checked them already).
    bool matchesTarget(const MatchRequest &request) const;
};

// One element-hiding line.
struct CosmeticRule
{
    std::string selector;
    std::optional<std::vector<std::string>> includeDomains;
    std::optional<std::vector<std::string>> excludeDomains;
    bool exception = false;
};

// True when host equals one of the domains or ends with "." followed by one.
bool hostInDomains(std::string_view host, const std::vector<std::string> &domains);

// Whether the pattern (with "*" and "^") matches text starting exactly at position from.
bool patternMatchesAt(
    std::string_view pattern, std::string_view text, size_t from, bool endAnchored);

} // namespace orv::core
