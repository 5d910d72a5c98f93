#include "filter/matchrequest.h"

#include "filter/hostnames.h"

#include <cstring>

namespace orv::core {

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
    : url(requestUrl)
    , lowerUrl(requestUrl)
    , type(resourceType >= 0 && resourceType < 12 ? resourceType : 11)
{
    // One pass over the URL: lower case, byte pairs and token keys.
    std::memset(pairs, 0, sizeof(pairs));
    pairs[0] = 1;
    const size_t n = lowerUrl.size();
    unsigned char *text = reinterpret_cast<unsigned char *>(lowerUrl.data());
    const unsigned char *codes = detail::PairCodes.code;
    uint64_t h = detail::HashSeed;
    size_t tokenLength = 0;
    unsigned previousCode = 0;
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = text[i];
        if (c >= 'A' && c <= 'Z') {
            c += 32;
            text[i] = c;
        }
        const unsigned code = codes[c];
        const unsigned key = (previousCode << 6) | code;
        pairs[key / 64] |= uint64_t(1) << (key % 64);
        previousCode = code;
        if (detail::isTokenChar(c)) {
            h = detail::hashByte(h, c);
            ++tokenLength;
            continue;
        }
        if (tokenLength >= 2) {
            if (tokenCount < MaxTokens)
                tokenKeys[tokenCount++] = detail::hashFinish(h);
            else
                tokensComplete = false;
        }
        h = detail::HashSeed;
        tokenLength = 0;
    }
    if (tokenLength >= 2) {
        if (tokenCount < MaxTokens)
            tokenKeys[tokenCount++] = detail::hashFinish(h);
        else
            tokensComplete = false;
    }
    findHostRange(url, hostStart, hostEnd);
    host = normalizeHost(std::string_view(url).substr(hostStart, hostEnd - hostStart));
    // The requests of one page share its first-party URL: keep the last one's host, keys and
    // registrable domain per thread.
    struct PageCache
    {
        std::string url;
        std::string host;
        detail::HostSuffixes suffixes;
        size_t registrableStart = 0;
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
        page.valid = true;
    }

    hostSuffixes.assign(host);
    if (page.host.empty()) {
        firstPartyHost = host;
        pageSuffixes = hostSuffixes;
    } else {
        firstPartyHost = page.host;
        pageSuffixes = page.suffixes;
    }

    if (host == firstPartyHost || firstPartyHost.empty()) {
        thirdParty = false;
    } else if (host.starts_with('[')) {
        thirdParty = isThirdParty(host, firstPartyHost); // normalises once more
    } else {
        const std::string_view pageDomain =
            std::string_view(firstPartyHost).substr(page.registrableStart);
        thirdParty = detail::registrableSuffix(host, hostSuffixes) != pageDomain;
    }
}

} // namespace orv::core
