#include "filter/matchrequest.h"

#include "filter/hostnames.h"

namespace orv::core {

void findHostRange(std::string_view url, size_t &start, size_t &end)
{
    start = end = 0;
    const size_t scheme = url.find("://");
    if (scheme == std::string_view::npos)
        return;
    const size_t authorityStart = scheme + 3;
    size_t authorityEnd = url.find_first_of("/?#", authorityStart);
    if (authorityEnd == std::string_view::npos)
        authorityEnd = url.size();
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
    , lowerUrl(toLowerAscii(requestUrl))
    , type(resourceType >= 0 && resourceType < 12 ? resourceType : 11)
{
    findHostRange(url, hostStart, hostEnd);
    host = normalizeHost(std::string_view(url).substr(hostStart, hostEnd - hostStart));
    firstPartyHost = hostOf(firstPartyUrl);
    if (firstPartyHost.empty())
        firstPartyHost = host;
    if (host == firstPartyHost) {
        thirdParty = false;
    } else if (firstPartyHost.empty()) {
        thirdParty = false;
    } else if (host.starts_with('[') || firstPartyHost.starts_with('[')) {
        thirdParty = isThirdParty(host, firstPartyHost); // normalises once more
    } else {
        thirdParty = detail::registrableSuffix(host) != detail::registrableSuffix(firstPartyHost);
    }
}

} // namespace orv::core
