#include "filter/networkrule.h"

#include "filter/flathash.h"
#include "filter/hostnames.h"
#include "filter/matchrequest.h"

#include <cstring>
#include <optional>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace orv::core {

namespace {

// "^" matches one of these, or the end of the text.
inline bool isSeparator(unsigned char c)
{
    if (c >= 0x80)
        return true;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return false;
    return c != '_' && c != '-' && c != '.' && c != '%';
}

// First occurrence of needle in text at or after from. Sixteen positions at a time are tested
// for the needle's first and last byte together, and only where both agree is the rest
// compared: URLs are short enough that a search costs less than setting up a general one.
size_t findLiteral(std::string_view text, std::string_view needle, size_t from)
{
    const size_t n = text.size();
    const size_t m = needle.size();
    if (from > n || m > n - from)
        return std::string_view::npos;
    if (m == 0)
        return from;
    const char *base = text.data();
    if (m == 1) {
        const void *hit = std::memchr(base + from, needle[0], n - from);
        return hit ? size_t(static_cast<const char *>(hit) - base) : std::string_view::npos;
    }
    size_t i = from;
    const size_t last = n - m; // the last possible start
#ifdef __SSE2__
    const __m128i first = _mm_set1_epi8(needle.front());
    const __m128i final = _mm_set1_epi8(needle.back());
    for (; i + 16 <= last + 1; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(base + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(base + i + m - 1));
        unsigned mask = unsigned(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, final))));
        while (mask) {
            const size_t at = i + unsigned(__builtin_ctz(mask));
            if (std::memcmp(base + at + 1, needle.data() + 1, m - 2) == 0)
                return at;
            mask &= mask - 1;
        }
    }
#endif
    for (; i <= last; ++i) {
        if (base[i] == needle.front() && base[i + m - 1] == needle.back()
            && std::memcmp(base + i + 1, needle.data() + 1, m - 2) == 0)
            return i;
    }
    return std::string_view::npos;
}

} // namespace

namespace {

bool endsWithDomain(std::string_view host, std::string_view domain)
{
    if (host.size() == domain.size())
        return host == domain;
    return host.size() > domain.size() && host[host.size() - domain.size() - 1] == '.'
        && host.ends_with(domain);
}

bool isEntity(std::string_view domain)
{
    return domain.size() > 2 && domain.ends_with(".*");
}

// hostInDomains with the host's entity asked of entityOf only when a domain is an entity.
template<typename EntityOf>
bool hostInDomainsWith(
    std::string_view host, EntityOf &&entityOf, const std::vector<std::string> &domains)
{
    for (const std::string &domain : domains) {
        if (isEntity(domain)) {
            const std::string_view entity = entityOf();
            if (!entity.empty()
                && endsWithDomain(entity, std::string_view(domain).substr(0, domain.size() - 2)))
                return true;
        } else if (endsWithDomain(host, domain)) {
            return true;
        }
    }
    return false;
}

} // namespace

bool hostInDomains(
    std::string_view host, std::string_view entity, const std::vector<std::string> &domains)
{
    return hostInDomainsWith(
        host, [entity] { return entity; }, domains);
}

uint16_t requestMethodBit(std::string_view name)
{
    static constexpr std::pair<std::string_view, uint16_t> methods[] = {
        {"get", MethodGet},
        {"post", MethodPost},
        {"head", MethodHead},
        {"put", MethodPut},
        {"delete", MethodDelete},
        {"patch", MethodPatch},
        {"options", MethodOptions},
        {"connect", MethodConnect},
        {"trace", MethodTrace},
    };
    char lower[8];
    if (name.size() > sizeof(lower))
        return 0;
    for (size_t i = 0; i < name.size(); ++i)
        lower[i] = char(name[i] >= 'A' && name[i] <= 'Z' ? name[i] + 32 : name[i]);
    const std::string_view key(lower, name.size());
    for (const auto &[word, bit] : methods) {
        if (word == key)
            return bit;
    }
    return 0;
}

bool ParamFilter::removes(std::string_view paramName, std::string_view nameValue) const
{
    if (regex)
        return regex->matches(nameValue) != negated;
    if (name.empty())
        return true;
    return (paramName == name) != negated;
}

bool hostInDomains(std::string_view host, const std::vector<std::string> &domains)
{
    // The host's entity is worked out only when a domain is written as one.
    std::optional<std::string_view> entity;
    return hostInDomainsWith(
        host,
        [&] {
            if (!entity)
                entity = detail::entityOf(host);
            return *entity;
        },
        domains);
}

bool patternMatchesAt(std::string_view pattern, std::string_view text, size_t from,
    bool endAnchored, bool *reachedStar)
{
    // Wildcard matching with one back-track point: the text after the last "*" is re-tried
    // one position further each time the rest fails. "^" consumes one separator or, at the
    // end of the text, nothing.
    const size_t p_end = pattern.size();
    const size_t t_end = text.size();
    size_t p = 0;
    size_t t = from;
    size_t starP = std::string_view::npos;
    size_t starT = 0;
    for (;;) {
        if (p < p_end) {
            const char c = pattern[p];
            if (c == '*') {
                while (p < p_end && pattern[p] == '*')
                    ++p;
                if (p == p_end)
                    return true;
                if (reachedStar)
                    *reachedStar = true;
                starP = p;
                starT = t;
                continue;
            }
            if (c == '^') {
                if (t < t_end && isSeparator(static_cast<unsigned char>(text[t]))) {
                    ++p;
                    ++t;
                    continue;
                }
                if (t == t_end) {
                    ++p;
                    continue;
                }
            } else if (t < t_end && text[t] == c) {
                ++p;
                ++t;
                continue;
            }
        } else if (!endAnchored || t == t_end) {
            return true;
        }
        if (starP == std::string_view::npos || starT >= t_end)
            return false;
        ++starT;
        t = starT;
        p = starP;
    }
}

bool NetworkRule::matches(const MatchRequest &request) const
{
    if (!(typeMask & (1u << request.type)))
        return false;
    if (thirdParty && *thirdParty != request.thirdParty)
        return false;
    return matchesTarget(request);
}

bool NetworkRule::matchesTarget(const MatchRequest &request) const
{
    const std::string_view page = request.firstPartyHost();
    const std::string_view entity = request.pageEntity();
    if (excludeDomains && hostInDomains(page, entity, *excludeDomains))
        return false;
    if (includeDomains && (page.empty() || !hostInDomains(page, entity, *includeDomains)))
        return false;
    if (extras && !matchesExtras(request))
        return false;
    return matchesUrl(request);
}

bool NetworkRule::matchesExtras(const MatchRequest &request) const
{
    if (extras->methods
        && !(extras->methods & (request.method ? request.method : uint16_t(MethodGet))))
        return false;
    // The request host's entity is worked out only when a list names one.
    if (extras->toExclude && hostInDomains(request.host(), *extras->toExclude))
        return false;
    if (extras->toInclude && !hostInDomains(request.host(), *extras->toInclude))
        return false;
    return true;
}

bool NetworkRule::matchesUrl(const MatchRequest &request) const
{
    if (hostName)
        return endsWithDomain(request.host(), *hostName);

    if (regex) {
        if (requiredLiteral
            && findLiteral(request.lowerUrl(), *requiredLiteral, 0) == std::string_view::npos)
            return false;
        return regex->matches(request.url());
    }

    const std::string_view text = matchCase ? request.url() : request.lowerUrl();
    // A failed try that got past the first "*" ends the search (see patternMatchesAt): a long
    // URL with many occurrences of the pattern's start is not searched once per occurrence.
    bool reachedStar = false;
    if (hostAnchored) {
        if (request.hostStart >= request.hostEnd)
            return false;
        for (size_t i = request.hostStart; i < request.hostEnd; ++i) {
            if (i != request.hostStart && text[i - 1] != '.')
                continue;
            if (patternMatchesAt(pattern, text, i, endAnchored, &reachedStar))
                return true;
            if (reachedStar)
                return false;
        }
        return false;
    }
    if (startAnchored)
        return patternMatchesAt(pattern, text, 0, endAnchored);

    // Candidates come from searching for the literal text the pattern starts with; a leading
    // "^" consumes exactly one byte before that text, since text follows it.
    const size_t skip =
        pattern.size() > 1 && pattern[0] == '^' && pattern[1] != '*' && pattern[1] != '^' ? 1 : 0;
    size_t literalEnd = skip;
    while (literalEnd < pattern.size() && pattern[literalEnd] != '*' && pattern[literalEnd] != '^')
        ++literalEnd;
    const std::string_view literal = std::string_view(pattern).substr(skip, literalEnd - skip);
    if (literal.empty()) {
        for (size_t i = 0; i <= text.size(); ++i) {
            if (patternMatchesAt(pattern, text, i, endAnchored, &reachedStar))
                return true;
            if (reachedStar)
                return false;
        }
        return false;
    }
    if (literalEnd == pattern.size() && skip == 0 && !endAnchored)
        return findLiteral(text, literal, 0) != std::string_view::npos;
    for (size_t at = findLiteral(text, literal, skip); at != std::string_view::npos;
         at = findLiteral(text, literal, at + 1)) {
        if (patternMatchesAt(pattern, text, at - skip, endAnchored, &reachedStar))
            return true;
        if (reachedStar)
            return false;
    }
    return false;
}

} // namespace orv::core
