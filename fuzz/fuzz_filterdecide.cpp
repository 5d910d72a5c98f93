// FilterEngine::decide on arbitrary URLs: input is "request URL \n first-party URL \n type".
#include "filter/cosmeticscript.h"
#include "filter/filterengine.h"
#include "filter/filterparser.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

using namespace orv::core;

namespace {

// Every kind of rule the index knows: host rules, tokens, wildcards, separators, anchors,
// expressions with and without literal, page domains, exceptions, important, hiding.
constexpr std::string_view Rules = R"(||ads.example^
||tracker.net^$third-party
|https://start.example/ad*
/banner/*/img^
ads^
^adframe^
^track=*&id=
/x{Y}<z>"`/
/ads.js|
-ad-$image,domain=example.org|~shop.example.org
*$script,domain=example.org
/banner\d+/$script
/^https?:\/\/[a-z]{5,9}\.(?:top|xyz)\/.*/$xhr,3p
/ad[sv]/
@@||ads.example^$script
@@||example.com^$document
@@||example.net^$generichide
||important.example^$important
||cdn.example.com/*.js$match-case
example.org##.ad
##.banner
example.org#@#.banner
~shop.example.org##.sidebar-ad
)";

const std::shared_ptr<const FilterEngine> &engine()
{
    static const std::shared_ptr<const FilterEngine> built = [] {
        std::vector<ParsedList> lists;
        lists.push_back(parseFilterText(Rules));
        return FilterEngine::build(std::move(lists));
    }();
    return built;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    const size_t first = input.find('\n');
    const std::string_view url = input.substr(0, first);
    std::string_view page;
    int type = 3;
    if (first != std::string_view::npos) {
        const std::string_view rest = input.substr(first + 1);
        const size_t second = rest.find('\n');
        page = rest.substr(0, second);
        if (second != std::string_view::npos && second + 1 < rest.size())
            type = static_cast<unsigned char>(rest[second + 1]) % 14 - 1; // -1 .. 12
    }
    const MatchRequest request(url, page, type);
    const FilterDecision decision = engine()->decide(request);
    if (decision.blocked && !decision.rule)
        __builtin_trap();
    (void)engine()->isPageAllowed(url);
    const CosmeticResult cosmetic = engine()->cosmeticFor(url);
    (void)buildCosmeticScript(cosmetic.selectors);
    return 0;
}
