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
    CompactOptional<std::string> requiredLiteral;
    uint32_t typeMask = DefaultResourceTypes;
    std::optional<bool> thirdParty;
    CompactOptional<std::vector<std::string>> includeDomains;
    CompactOptional<std::vector<std::string>> excludeDomains;
    bool generichide = false;
    bool elemhide = false;
    bool specifichide = false;
    std::optional<std::string> hostName;

    // Whether the rule applies to the request: type, party, page domains, then host, expression
    // or pattern.
    bool matches(const MatchRequest &request) const;
    // The same without the type and party tests (the index has checked them already).
    bool matchesTarget(const MatchRequest &request) const;
    // Only the host, expression or pattern test (page domains checked already).
    bool matchesUrl(const MatchRequest &request) const;
};

// One element-hiding line.
struct CosmeticRule
{
    std::string selector;
    CompactOptional<std::vector<std::string>> includeDomains;
    CompactOptional<std::vector<std::string>> excludeDomains;
    bool exception = false;
};

// True when host equals one of the domains or ends with "." followed by one.
bool hostInDomains(std::string_view host, const std::vector<std::string> &domains);

// Whether the pattern (with "*" and "^") matches text starting exactly at position from.
bool patternMatchesAt(
    std::string_view pattern, std::string_view text, size_t from, bool endAnchored);

} // namespace orv::core
