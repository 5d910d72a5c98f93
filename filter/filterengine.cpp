#include "filter/filterengine.h"

#include "filter/hostnames.h"

#include <unordered_set>

namespace orv::core {

namespace {

bool hasElemhide(const NetworkRule &rule)
{
    return rule.elemhide;
}
bool hasGenerichide(const NetworkRule &rule)
{
    return rule.generichide;
}
bool hasSpecifichide(const NetworkRule &rule)
{
    return rule.specifichide;
}
bool allowsWholePage(const NetworkRule &rule)
{
    return !rule.generichide && !rule.elemhide && !rule.specifichide;
}
bool hasNoTypeOption(const NetworkRule &rule)
{
    return rule.typeMask == DefaultResourceTypes;
}

constexpr uint32_t DocumentBit = 1u << int(ResourceType::Document);

// "||host^" without a type option in a list that blocks sites: the host is harmful as a
// whole, so the rule stops page loads as well as everything else.
void widenToDocuments(NetworkRule &rule)
{
    if (!rule.exception && rule.hostName && rule.typeMask == DefaultResourceTypes)
        rule.typeMask |= DocumentBit;
}

} // namespace

FilterEngine::FilterEngine() = default;
FilterEngine::~FilterEngine() = default;

std::shared_ptr<const FilterEngine> FilterEngine::build(std::vector<ParsedList> lists)
{
    std::shared_ptr<FilterEngine> engine(new FilterEngine);

    std::unordered_set<std::string> badfilters;
    size_t total = 0;
    for (ParsedList &list : lists) {
        badfilters.merge(list.badfilterKeys);
        total += list.networkRules.size();
    }
    engine->m_rules.reserve(total);
    for (ParsedList &list : lists) {
        for (std::unique_ptr<NetworkRule> &rule : list.networkRules) {
            if (!badfilters.empty() && badfilters.count(rule->text))
                continue;
            if (list.blocksSites)
                widenToDocuments(*rule);
            (rule->exception ? engine->m_exceptions : engine->m_blocks).add(rule.get());
            engine->m_rules.push_back(std::move(rule));
            ++engine->m_networkRuleCount;
        }
        list.networkRules.clear();
    }
    for (ParsedList &list : lists) {
        for (CosmeticRule &rule : list.cosmeticRules) {
            engine->m_cosmetic.add(std::move(rule));
            ++engine->m_cosmeticRuleCount;
        }
        list.cosmeticRules.clear();
    }
    engine->m_blocks.build();
    engine->m_exceptions.build();
    engine->m_cosmetic.build();
    return engine;
}

FilterDecision FilterEngine::decide(const MatchRequest &request) const
{
    // Decision order: a blocking rule, unless it is important, can be overridden by an
    // exception, and that exception in turn by any important blocking rule.
    const NetworkRule *block = m_blocks.findMatch(request);
    if (!block)
        return {};
    if (block->important)
        return {true, block};
    const NetworkRule *exception = m_exceptions.findMatch(request);
    if (!exception)
        return {true, block};
    if (const NetworkRule *important = m_blocks.findMatch(request, true))
        return {true, important};
    return {false, exception};
}

FilterDecision FilterEngine::decidePage(std::string_view pageUrl) const
{
    const MatchRequest request(pageUrl, pageUrl, int(ResourceType::Document));
    const NetworkRule *block = m_blocks.findMatch(request);
    if (!block)
        return {};
    // A document exception allowlists the page, whatever blocked it.
    if (const NetworkRule *page = m_exceptions.findMatch(request, false, allowsWholePage))
        return {false, page};
    if (block->important)
        return {true, block};
    // An exception without a type option covers every kind of request to its address; asked
    // with a type such exceptions contain, the predicate keeps typed ones out.
    MatchRequest untyped = request;
    untyped.type = int(ResourceType::Other);
    const NetworkRule *exception = m_exceptions.findMatch(untyped, false, hasNoTypeOption);
    if (!exception)
        return {true, block};
    if (const NetworkRule *important = m_blocks.findMatch(request, true))
        return {true, important};
    return {false, exception};
}

bool FilterEngine::isPageAllowed(std::string_view pageUrl) const
{
    const MatchRequest request(pageUrl, pageUrl, int(ResourceType::Document));
    return m_exceptions.findMatch(request, false, allowsWholePage) != nullptr;
}

CosmeticResult FilterEngine::cosmeticFor(std::string_view pageUrl) const
{
    const std::string host = hostOf(pageUrl);
    if (host.empty())
        return {};
    const MatchRequest request(pageUrl, pageUrl, int(ResourceType::Document));
    if (m_exceptions.findMatch(request, false, hasElemhide))
        return {};
    const bool generic = m_exceptions.findMatch(request, false, hasGenerichide) != nullptr;
    const bool specific = m_exceptions.findMatch(request, false, hasSpecifichide) != nullptr;
    return m_cosmetic.select(host, specific, generic);
}

std::shared_ptr<const FilterEngine> emptyFilterEngine()
{
    static const std::shared_ptr<const FilterEngine> empty = FilterEngine::build({});
    return empty;
}

} // namespace orv::core
