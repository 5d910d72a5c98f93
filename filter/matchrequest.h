#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orv::core {

// One request prepared for matching: built once, then only read.
struct MatchRequest
{
    MatchRequest(std::string_view requestUrl, std::string_view firstPartyUrl, int resourceType);

    std::string url;
    std::string lowerUrl;
    int type = 0;
    std::string host;
    std::string firstPartyHost;
    bool thirdParty = false;
    size_t hostStart = 0;
    size_t hostEnd = 0;
};

// Offsets of the host within a URL text, found without a URL parser ([start, end), equal when
// there is none).
void findHostRange(std::string_view url, size_t &start, size_t &end);

} // namespace orv::core
