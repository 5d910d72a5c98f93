#pragma once

#include "filter/flathash.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace orv::core {

// One request prepared for matching: built once, then only read.
struct MatchRequest
{
    MatchRequest(std::string_view requestUrl, std::string_view firstPartyUrl, int resourceType);

    // The texts live in one buffer, so that preparing a request allocates once.
    std::string_view url() const { return textAt(m_urlOffset, m_urlLength); }
    // The URL in lower case; the buffer holds at least 8 more bytes after it, for the token hash.
    std::string_view lowerUrl() const { return textAt(0, m_urlLength); }
    std::string_view host() const { return textAt(m_hostOffset, m_hostLength); }
    std::string_view firstPartyHost() const { return textAt(m_pageOffset, m_pageLength); }

    int type = 0;
    bool thirdParty = false;
    size_t hostStart = 0;
    size_t hostEnd = 0;
    uint16_t method = 0; // RequestMethod bit; 0 when not known (taken as GET)
    // Length of the first party's entity, the host without its public suffix ("www.example"
    // for www.example.co.uk); 0 when it has none.
    uint32_t pageEntityLength = 0;
    std::string_view pageEntity() const { return firstPartyHost().substr(0, pageEntityLength); }

    // Which byte pairs occur in lowerUrl, as a bit per pair key (see bytePairKey): lets the
    // index turn down most rules whose text cannot occur in the URL without searching for it.
    // Key 0 is always set, so that a rule without a pair passes the test.
    static constexpr size_t PairBits = 4096;
    uint64_t pairs[PairBits / 64];
    bool hasPair(uint16_t pair) const { return pairs[pair / 64] & (uint64_t(1) << (pair % 64)); }

    // Index keys, computed once for all lookups: the tokens of lowerUrl from left to right
    // (tokensComplete is false when the URL has more than fit; the index then scans the URL
    // itself), and the label suffixes of host and firstPartyHost, longest first.
    static constexpr size_t MaxTokens = 512;
    uint64_t tokenKeys[MaxTokens + 1]; // one more, written and not counted when full
    uint32_t tokenCount = 0;
    bool tokensComplete = true;
    detail::HostSuffixes hostSuffixes;
    detail::HostSuffixes pageSuffixes;
    // The label suffixes of the page's entity with ".*" appended (www.example.*, example.*),
    // longest first: the keys under which rules for entity domains are found.
    detail::HostSuffixes pageEntitySuffixes;

private:
    std::string_view textAt(uint32_t offset, uint32_t length) const
    {
        return std::string_view(m_text.data() + offset, length);
    }

    // The lower-case URL, 8 zero bytes, the URL as given, the first party's host. The request
    // host is a part of the lower-case URL.
    std::string m_text;
    uint32_t m_urlOffset = 0;
    uint32_t m_urlLength = 0;
    uint32_t m_hostOffset = 0;
    uint32_t m_hostLength = 0;
    uint32_t m_pageOffset = 0;
    uint32_t m_pageLength = 0;
};

namespace detail {

// A six-bit code per byte for the pair keys: letters (either case), digits and the punctuation
// of URLs each get their own code, everything else shares one. Code 0 is never given out.
struct PairCodeTable
{
    unsigned char code[256] = {};
    constexpr PairCodeTable()
    {
        for (int c = 0; c < 256; ++c)
            code[c] = 63;
        unsigned char next = 1;
        for (int c = 'a'; c <= 'z'; ++c, ++next)
            code[c] = code[c - 32] = next;
        for (int c = '0'; c <= '9'; ++c)
            code[c] = next++;
        for (const char c : std::string_view("/.-_=&?%:;,+~!#@$'()[]|*^"))
            code[static_cast<unsigned char>(c)] = next++;
    }
};
inline constexpr PairCodeTable PairCodes;

} // namespace detail

// The 12-bit key of a byte pair, as MatchRequest::pairs stores it; never 0.
inline uint16_t bytePairKey(unsigned char a, unsigned char b)
{
    return uint16_t((detail::PairCodes.code[a] << 6) | detail::PairCodes.code[b]);
}

// Offsets of the host within a URL text, found without a URL parser ([start, end), equal when
// there is none).
void findHostRange(std::string_view url, size_t &start, size_t &end);

} // namespace orv::core
