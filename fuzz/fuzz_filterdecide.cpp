// FilterEngine::decide on arbitrary URLs and rules, checked against a plain scan of every rule:
// input is "request URL \n first-party URL \n type byte" and then rule lines of its own, which
// join the fixed rules below (as a list of harmful sites when the type byte's high bit is set).
#include "filter/cosmeticscript.h"
#include "filter/filterengine.h"
#include "filter/filterparser.h"
#include "tests/support/plainfilter.h"

#include <cstddef>
#include <cstdint>
#include <memory>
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

std::vector<ParsedList> listsOf(std::string_view extra, bool blocksSites)
{
    std::vector<ParsedList> lists;
    lists.push_back(parseFilterText(Rules));
    if (!extra.empty()) {
        lists.push_back(parseFilterText(extra));
        lists.back().blocksSites = blocksSites;
    }
    return lists;
}

// The index and the plain scan over the same rules.
struct Pair
{
    std::shared_ptr<const FilterEngine> engine;
    std::unique_ptr<orv::test::PlainFilter> plain;
};

Pair pairOf(std::string_view extra, bool blocksSites)
{
    Pair pair;
    pair.engine = FilterEngine::build(listsOf(extra, blocksSites));
    std::vector<ParsedList> lists = listsOf(extra, blocksSites);
    pair.plain = std::make_unique<orv::test::PlainFilter>(lists);
    return pair;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    const size_t first = input.find('\n');
    const std::string_view url = input.substr(0, first);
    std::string_view page;
    std::string_view extra;
    int type = 3;
    bool blocksSites = false;
    if (first != std::string_view::npos) {
        const std::string_view rest = input.substr(first + 1);
        const size_t second = rest.find('\n');
        page = rest.substr(0, second);
        if (second != std::string_view::npos && second + 1 < rest.size()) {
            const auto byte = static_cast<unsigned char>(rest[second + 1]);
            type = (byte & 0x7F) % 14 - 1; // -1 .. 12
            blocksSites = byte & 0x80;
            extra = rest.substr(second + 2);
        }
    }

    static const Pair fixed = pairOf({}, false);
    const Pair own = extra.empty() ? Pair() : pairOf(extra, blocksSites);
    const Pair &rules = extra.empty() ? fixed : own;
    const FilterEngine &engine = *rules.engine;

    const MatchRequest request(url, page, type);
    const FilterDecision decision = engine.decide(request);
    if (decision.blocked && decision.text.empty())
        __builtin_trap();
    if (decision.rule
        && (!decision.rule->matches(request) || decision.rule->exception == decision.blocked))
        __builtin_trap();
    // The index answers as a scan of every rule would.
    if (decision.blocked != rules.plain->blocks(request))
        __builtin_trap();
    if (engine.decidePage(url).blocked != rules.plain->blocksPage(url))
        __builtin_trap();
    if (engine.isPageAllowed(url) != rules.plain->allowsPage(url))
        __builtin_trap();
    const CosmeticResult cosmetic = engine.cosmeticFor(url);
    (void)buildCosmeticScript(cosmetic.selectors);
    return 0;
}
