#include "filter/matchrequest.h"

#include "filter/hostnames.h"

#include <algorithm>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace orv::core {

namespace {

// Lower-cases 64 bytes (or the n < 64 given) in place and returns which of them are token
// characters, a bit per byte.
uint64_t lowerBlock(unsigned char *text, size_t n)
{
    uint64_t mask = 0;
    size_t i = 0;
#ifdef __SSE2__
    const auto inRange = [](__m128i v, char first, char count) {
        return _mm_cmplt_epi8(
            _mm_add_epi8(v, _mm_set1_epi8(char(0x80 - first))), _mm_set1_epi8(char(-128 + count)));
    };
    for (; i + 16 <= n; i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + i));
        v = _mm_add_epi8(v, _mm_and_si128(inRange(v, 'A', 26), _mm_set1_epi8(0x20)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(text + i), v);
        const __m128i token = _mm_or_si128(_mm_or_si128(inRange(v, 'a', 26), inRange(v, '0', 10)),
            _mm_cmpeq_epi8(v, _mm_set1_epi8('%')));
        mask |= uint64_t(uint16_t(_mm_movemask_epi8(token))) << i;
    }
#endif
    for (; i < n; ++i) {
        unsigned char c = text[i];
        c = (unsigned(c) - 'A' < 26u) ? c + 32 : c;
        text[i] = c;
        mask |= uint64_t(detail::isTokenChar(c)) << i;
    }
    return mask;
}

} // namespace

void findHostRange(std::string_view url, size_t &start, size_t &end)
{
    start = end = 0;
    const size_t scheme = url.find("://");
    if (scheme == std::string_view::npos)
        return;
    const size_t authorityStart = scheme + 3;
    size_t authorityEnd = authorityStart;
    while (authorityEnd < url.size() && url[authorityEnd] != '/' && url[authorityEnd] != '?'
        && url[authorityEnd] != '#')
        ++authorityEnd;
    const std::string_view authority = url.substr(authorityStart, authorityEnd - authorityStart);
    size_t hostStart = authorityStart;
    const size_t at = authority.rfind('@');
    if (at != std::string_view::npos)
        hostStart = authorityStart + at + 1;
    size_t hostEnd = authorityEnd;
    if (hostStart < authorityEnd && url[hostStart] == '[') {
        const size_t close = url.find(']', hostStart);
        if (close != std::string_view::npos && close < authorityEnd)
            hostEnd = close + 1;
    } else {
        const size_t colon = url.find(':', hostStart);
        if (colon != std::string_view::npos && colon < authorityEnd)
            hostEnd = colon;
    }
    start = hostStart;
    end = hostEnd;
}

MatchRequest::MatchRequest(
    std::string_view requestUrl, std::string_view firstPartyUrl, int resourceType)
    : type(resourceType >= 0 && resourceType < 12 ? resourceType : 11)
{
    // Room for the token hash to read a few bytes past the end of the text.
    const size_t n = requestUrl.size();
    // Room for the first party's host too, as it usually is no longer than the URL.
    m_text.reserve(2 * n + 8 + std::min<size_t>(firstPartyUrl.size(), 256));
    m_text.assign(requestUrl);
    m_text.append(8, '\0');
    m_text.append(requestUrl);
    m_urlOffset = uint32_t(n + 8);
    m_urlLength = uint32_t(n);
    unsigned char *text = reinterpret_cast<unsigned char *>(m_text.data());

    // Lower case and tokens, 64 bytes at a time. In a bit per token character, a token starts
    // at a set bit after a clear one and ends at the next clear bit; the k-th start of a block
    // pairs with its k-th end, so the loop branches per token, not per byte.
    size_t count = 0;
    size_t openStart = 0; // start of a token that runs on past the block
    uint64_t carry = 0; // whether the previous block ended inside a token
    const auto addToken = [&](size_t start, size_t end) {
        tokenKeys[std::min(count, MaxTokens)] = detail::hashTokenPadded(text + start, end - start);
        count += end - start >= 2;
    };
    for (size_t base = 0; base < n; base += 64) {
        const size_t blockSize = std::min<size_t>(64, n - base);
        const uint64_t mask = lowerBlock(text + base, blockSize);
        const uint64_t previous = (mask << 1) | carry;
        uint64_t starts = mask & ~previous;
        uint64_t ends = ~mask & previous;
        if (blockSize < 64)
            ends &= ~uint64_t(0) >> (63 - blockSize); // up to and with the end of the text
        if (carry && ends) {
            addToken(openStart, base + unsigned(__builtin_ctzll(ends)));
            ends &= ends - 1;
        }
        while (starts) {
            const size_t start = base + unsigned(__builtin_ctzll(starts));
            starts &= starts - 1;
            if (!ends) {
                openStart = start;
                break;
            }
            addToken(start, base + unsigned(__builtin_ctzll(ends)));
            ends &= ends - 1;
        }
        carry = blockSize == 64 ? mask >> 63 : 0;
    }
    if (carry)
        addToken(openStart, n);
    tokensComplete = count <= MaxTokens;
    tokenCount = uint32_t(std::min(count, MaxTokens));

    // Byte pairs: key 0 stands for "no pair" and is always present.
    std::memset(pairs, 0, sizeof(pairs));
    pairs[0] = 1;
    const unsigned char *codes = detail::PairCodes.code;
    unsigned previousCode = 0;
    for (size_t i = 0; i < n; ++i) {
        const unsigned code = codes[text[i]];
        const unsigned key = (previousCode << 6) | code;
        pairs[key / 64] |= uint64_t(1) << (key % 64);
        previousCode = code;
    }

    findHostRange(requestUrl, hostStart, hostEnd);
    {
        const std::string_view trimmed =
            detail::trimHost(lowerUrl().substr(hostStart, hostEnd - hostStart));
        m_hostOffset = uint32_t(trimmed.data() - m_text.data());
        m_hostLength = uint32_t(trimmed.size());
    }
    std::string_view host = this->host();
    // The requests of one page share its first-party URL: keep the last one's host, keys and
    // registrable domain per thread.
    struct PageCache
    {
        std::string url;
        std::string host;
        detail::HostSuffixes suffixes;
        detail::HostSuffixes entitySuffixes;
        size_t registrableStart = 0;
        size_t entityLength = 0;
        bool valid = false;
    };
    thread_local PageCache page;
    if (!page.valid || page.url != firstPartyUrl) {
        page.valid = false;
        page.url.assign(firstPartyUrl);
        page.host = hostOf(firstPartyUrl);
        page.suffixes.assign(page.host);
        const std::string_view domain = detail::registrableSuffix(page.host, page.suffixes);
        page.registrableStart = page.host.empty() ? 0 : size_t(domain.data() - page.host.data());
        const std::string_view entity = detail::entityOf(page.host, domain);
        page.entityLength = entity.size();
        page.entitySuffixes.count = 0;
        if (!entity.empty()) {
            std::string wildcard(entity);
            wildcard.append(".*");
            page.entitySuffixes.assign(wildcard);
            // The last key stands for "*" alone, which names no entity.
            if (page.entitySuffixes.count > 0)
                --page.entitySuffixes.count;
        }
        page.valid = true;
    }

    hostSuffixes.assign(host);
    if (page.host.empty()) {
        m_pageOffset = m_hostOffset;
        m_pageLength = m_hostLength;
        pageSuffixes = hostSuffixes;
        const std::string_view entity = detail::entityOf(host);
        pageEntityLength = uint32_t(entity.size());
        if (!entity.empty()) {
            std::string wildcard(entity);
            wildcard.append(".*");
            pageEntitySuffixes.assign(wildcard);
            --pageEntitySuffixes.count;
        }
    } else {
        // Appending may move the buffer: the texts are found by offset.
        m_pageOffset = uint32_t(m_text.size());
        m_pageLength = uint32_t(page.host.size());
        m_text.append(page.host);
        pageSuffixes = page.suffixes;
        pageEntityLength = uint32_t(page.entityLength);
        pageEntitySuffixes = page.entitySuffixes;
    }

    host = this->host();
    const std::string_view firstPartyHost = this->firstPartyHost();
    if (host == firstPartyHost || firstPartyHost.empty()) {
        thirdParty = false;
    } else if (host.starts_with('[')) {
        thirdParty = isThirdParty(host, firstPartyHost); // normalises once more
    } else {
        // Requests to one host come in runs: the registrable part of the last few hosts is kept
        // per thread, by the hash of the whole host.
        struct Known
        {
            uint64_t key = 0;
            std::string host;
            size_t registrableStart = 0;
        };
        thread_local Known known[8];
        const uint64_t key = hostSuffixes.count ? hostSuffixes.keys[0] : 0;
        Known &slot = known[key % 8];
        if (slot.key != key || slot.host != host) {
            const std::string_view domain = detail::registrableSuffix(host, hostSuffixes);
            slot.key = key;
            slot.host = host;
            slot.registrableStart = host.empty() ? 0 : size_t(domain.data() - host.data());
        }
        const std::string_view pageDomain = firstPartyHost.substr(page.registrableStart);
        thirdParty = host.substr(slot.registrableStart) != pageDomain;
    }
}

} // namespace orv::core
