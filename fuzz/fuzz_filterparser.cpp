// Filter list text: parse it, compile what came out and ask the engine. Whatever the rules, a
// blocked request names a blocking rule that matches it, and the element-hiding script built
// from the selectors can never close the script element it sits in.
#include "filter/cosmeticscript.h"
#include "filter/filterengine.h"
#include "filter/filterparser.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

using namespace orv::core;

namespace {

// The rule a decision names, parsed again from its text when the engine kept only that (a
// plain host rule).
bool namesMatchingRule(const FilterDecision &decision, const MatchRequest &request)
{
    if (decision.text.empty())
        return false;
    if (decision.rule)
        return decision.rule->exception != decision.blocked && decision.rule->matches(request);
    bool badfilter = false;
    const std::unique_ptr<NetworkRule> rule = parseNetworkRule(decision.text, badfilter);
    return rule && !badfilter && rule->exception != decision.blocked && rule->matches(request);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    std::vector<ParsedList> lists;
    lists.push_back(parseFilterText(text));
    const auto engine = FilterEngine::build(std::move(lists));

    static const MatchRequest requests[] = {
        {"https://ads.example.com/banner/ad.js?x=1", "https://news.example.org/",
            int(ResourceType::Script)},
        {"https://news.example.org/img/ad-300x250.png", "https://news.example.org/",
            int(ResourceType::Image)},
        {"http://tracker.example.net/pixel?id=1&utm_source=x", "https://shop.example.com/",
            int(ResourceType::Ping)},
        {"https://news.example.org/page", "", int(ResourceType::Document)},
    };
    for (const MatchRequest &request : requests) {
        const FilterDecision decision = engine->decide(request);
        if (decision.blocked && !namesMatchingRule(decision, request))
            __builtin_trap();
    }
    (void)engine->isPageAllowed("https://news.example.org/page");

    const CosmeticResult cosmetic = engine->cosmeticFor("https://news.example.org/page");
    const std::string script = buildCosmeticScript(cosmetic.selectors);
    if (script.find('<') != std::string::npos)
        __builtin_trap();
    if (script.empty() != cosmetic.selectors.empty())
        __builtin_trap();
    return 0;
}
