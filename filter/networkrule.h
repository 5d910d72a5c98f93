#pragma once

#include "filter/urlexpression.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::core {

struct MatchRequest;

// An optional value kept behind one pointer: a rule's rarely used fields cost 8 bytes when
// absent instead of the value's full size. Reads like std::optional.
template<typename T>
class CompactOptional
{
public:
    CompactOptional() = default;
    CompactOptional(std::nullopt_t) { }
    CompactOptional(T value)
        : m_value(std::make_unique<T>(std::move(value)))
    { }
    CompactOptional(std::optional<T> value)
    {
        if (value)
            m_value = std::make_unique<T>(std::move(*value));
    }
    CompactOptional(CompactOptional &&) noexcept = default;
    CompactOptional &operator=(CompactOptional &&) noexcept = default;
    CompactOptional(const CompactOptional &other)
        : m_value(other.m_value ? std::make_unique<T>(*other.m_value) : nullptr)
    { }
    CompactOptional &operator=(const CompactOptional &other)
    {
        if (this != &other)
            m_value = other.m_value ? std::make_unique<T>(*other.m_value) : nullptr;
        return *this;
    }
    CompactOptional &operator=(std::nullopt_t)
    {
        m_value.reset();
        return *this;
    }

    bool has_value() const { return m_value != nullptr; }
    explicit operator bool() const { return m_value != nullptr; }
    const T &operator*() const { return *m_value; }
    T &operator*() { return *m_value; }
    const T *operator->() const { return m_value.get(); }
    T *operator->() { return m_value.get(); }
    const T &value() const
    {
        if (!m_value)
            throw std::bad_optional_access();
        return *m_value;
    }
    template<typename... Args>
    T &emplace(Args &&...args)
    {
        m_value = std::make_unique<T>(std::forward<Args>(args)...);
        return *m_value;
    }
    void reset() { m_value.reset(); }

private:
    std::unique_ptr<T> m_value;
};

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

// What a removeparam rule takes out of a query: one parameter by name, every parameter but
// that one ("~name"), the parameters whose "name=value" an expression finds ("/regex/"), or all
// of them (no value).
struct ParamFilter
{
    std::string name;
    bool negated = false;
    std::unique_ptr<UrlExpression> regex;

    // Whether the parameter goes; nameValue is the whole "name=value" part as written.
    bool removes(std::string_view name, std::string_view nameValue) const;
};

// The rarely used parts of a rule, kept apart so that ordinary rules stay small.
struct RuleExtras
{
    // "to=" and "denyallow=": the request's own host must (or must not) be one of these.
    std::optional<std::vector<std::string>> toInclude;
    std::optional<std::vector<std::string>> toExclude;
    // "redirect=" / "redirect-rule=": the neutral resource that replaces a blocked request.
    std::string redirect;
    bool redirectOnly = false; // "redirect-rule=": names the resource, blocks nothing itself
    int redirectPriority = 0;
    // "method=": bits of RequestMethod; 0 for any method.
    uint16_t methods = 0;
    // "removeparam": parameters taken out of matching addresses instead of blocking them.
    std::optional<ParamFilter> removeParam;
};

// Request methods as bits for the "method=" option.
enum RequestMethod : uint16_t {
    MethodGet = 1,
    MethodPost = 2,
    MethodHead = 4,
    MethodPut = 8,
    MethodDelete = 16,
    MethodPatch = 32,
    MethodOptions = 64,
    MethodConnect = 128,
    MethodTrace = 256,
};
// The bit of a method name in either case; 0 for names it does not know.
uint16_t requestMethodBit(std::string_view name);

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
    std::unique_ptr<UrlExpression> regex;
    CompactOptional<std::string> requiredLiteral;
    uint32_t typeMask = DefaultResourceTypes;
    std::optional<bool> thirdParty;
    CompactOptional<std::vector<std::string>> includeDomains;
    CompactOptional<std::vector<std::string>> excludeDomains;
    bool generichide = false;
    bool elemhide = false;
    bool specifichide = false;
    // On an exception: generic blocking rules (those without page domains) do not block on the
    // pages it matches.
    bool genericblock = false;
    // The rule judges pop-ups (the address a page opens in a new window), not requests.
    bool popup = false;
    CompactOptional<std::string> hostName;
    std::unique_ptr<RuleExtras> extras;

    RuleExtras &ensureExtras()
    {
        if (!extras)
            extras = std::make_unique<RuleExtras>();
        return *extras;
    }

    // Whether the rule applies to the request: type, party, page domains, then host, expression
    // or pattern.
    bool matches(const MatchRequest &request) const;
    // The same without the type and party tests (the index has checked them already).
    bool matchesTarget(const MatchRequest &request) const;
    // Only the host, expression or pattern test (page domains checked already).
    bool matchesUrl(const MatchRequest &request) const;
    // The tests of the rarely used options (method, request host lists); needs extras.
    bool matchesExtras(const MatchRequest &request) const;
};

// One element-hiding line.
struct CosmeticRule
{
    std::string selector;
    CompactOptional<std::vector<std::string>> includeDomains;
    CompactOptional<std::vector<std::string>> excludeDomains;
    bool exception = false;
};

// True when host equals one of the domains or ends with "." followed by one. A domain
// written as an entity ("example.*") is compared with the host's entity, the host without its
// public suffix ("www.example" for www.example.co.uk; see detail::entityOf), which the caller
// may give when it knows it.
bool hostInDomains(std::string_view host, const std::vector<std::string> &domains);
bool hostInDomains(
    std::string_view host, std::string_view entity, const std::vector<std::string> &domains);

// Whether the pattern (with "*" and "^") matches text starting exactly at position from.
// reachedStar, when given, is set to whether the part before the pattern's first "*" matched:
// after a failure that got that far, no later start can match either, since the "*" already
// let the rest of the pattern try every later position.
bool patternMatchesAt(std::string_view pattern, std::string_view text, size_t from,
    bool endAnchored, bool *reachedStar = nullptr);

} // namespace orv::core
