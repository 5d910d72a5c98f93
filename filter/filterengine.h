#pragma once

#include "filter/cosmeticindex.h"
#include "filter/filterparser.h"
#include "filter/matchrequest.h"
#include "filter/networkrule.h"
#include "filter/ruleindex.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orv::core {

// Outcome of one request: the blocking rule when blocked, the exception when one allowed the
// request, null when nothing matched. The pointer lives as long as the engine.
struct FilterDecision
{
    bool blocked = false;
    const NetworkRule *rule = nullptr;
};

// The compiled, immutable rule set. Built once by build(), then shared read-only between
// threads as std::shared_ptr<const FilterEngine>; every query is const and lock-free.
class FilterEngine
{
public:
    // Compiles the lists (consumed). A "badfilter" key of any list switches off the identical
    // rule in every list.
    static std::shared_ptr<const FilterEngine> build(std::vector<ParsedList> lists);

    FilterEngine(const FilterEngine &) = delete;
    FilterEngine &operator=(const FilterEngine &) = delete;
    ~FilterEngine();

    // Whether a rule blocks the request.
    FilterDecision decide(const MatchRequest &request) const;
    // Whether a page load the user asked for is blocked. Only rules that name documents take
    // part ("$document", and the whole-host rules of lists that block sites); a document
    // exception for the page or an exception without a type option lets the page load.
    FilterDecision decidePage(std::string_view pageUrl) const;
    // Whether an exception rule allowlists the page as a whole (document exceptions).
    bool isPageAllowed(std::string_view pageUrl) const;
    // The element-hiding selectors for a page.
    CosmeticResult cosmeticFor(std::string_view pageUrl) const;

    int32_t networkRuleCount() const { return m_networkRuleCount; }
    int32_t cosmeticRuleCount() const { return m_cosmeticRuleCount; }

private:
    FilterEngine();

    std::vector<std::unique_ptr<NetworkRule>> m_rules;
    RuleIndex m_blocks;
    RuleIndex m_exceptions;
    CosmeticIndex m_cosmetic;
    int32_t m_networkRuleCount = 0;
    int32_t m_cosmeticRuleCount = 0;
};

// The engine built from no lists, shared process-wide: blocks nothing, allows every page.
std::shared_ptr<const FilterEngine> emptyFilterEngine();

} // namespace orv::core
