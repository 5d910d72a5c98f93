#pragma once

#include "filter/flathash.h"
#include "filter/networkrule.h"

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace orv::core {

// The element-hiding selectors for one page, without duplicates: specific ones first.
struct CosmeticResult
{
    std::vector<std::string> selectors;
    // Procedural selectors as the lists wrote them (compileProceduralSelector), in the same
    // order.
    std::vector<std::string> procedural;
};

// The cosmetic tables of an engine. Filled with add(), frozen with build(). The generic part,
// which every page receives, is prepared once at build time: generic exceptions removed,
// duplicates that can never show dropped, each selector's hash kept for the per-page checks.
class CosmeticIndex
{
public:
    void add(CosmeticRule rule);
    void build();

    // Selectors for a page host (normalised), leaving out the specific or the generic part.
    CosmeticResult select(std::string_view host, bool skipSpecific, bool skipGeneric) const;

    size_t memoryBytes() const;

    using RulePtr = const CosmeticRule *; // into the index's own storage
    std::vector<RulePtr> genericHiding; // hiding rules without include domains
    detail::FlatBuckets<RulePtr> specificHiding; // hiding rules under each include domain
    detail::FlatBuckets<RulePtr> specificExceptions; // exceptions under each include domain
    std::unordered_set<std::string> genericExceptionSelectors; // exceptions without domains

private:
    std::deque<CosmeticRule> m_rules; // the rules the tables point to
    struct GenericEntry
    {
        const CosmeticRule *rule;
        uint64_t selectorHash;
        bool mayRepeat; // another kept entry has the same selector
    };
    std::vector<GenericEntry> m_generic;
};

} // namespace orv::core
