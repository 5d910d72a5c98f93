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
// Frozen, the tables are flat arrays of numbers and characters, stored with the engine and
// used where they lie in its file.
class CosmeticIndex
{
public:
    void add(CosmeticRule rule);
    void build();

    // Selectors for a page host (normalised), leaving out the specific or the generic part.
    CosmeticResult select(std::string_view host, bool skipSpecific, bool skipGeneric) const;

    size_t memoryBytes() const;

    // The index's section of a stored engine, and back.
    void store(EngineFileWriter &out) const;
    bool load(EngineFileReader &in);

    struct Text
    {
        uint32_t at;
        uint32_t length;
    };
    struct Rule
    {
        uint64_t selectorHash;
        Text selector;
        uint32_t excludeBegin, excludeEnd; // the page domains it is not for, in m_domains
    };
    struct GenericEntry
    {
        uint64_t selectorHash;
        uint32_t rule;
        uint32_t mayRepeat; // another kept entry has the same selector
    };

private:
    std::string_view textOf(Text text) const { return {m_chars.data() + text.at, text.length}; }
    bool excludedOn(const Rule &rule, std::string_view host, std::string_view entity) const;
    bool genericException(std::string_view selector, uint64_t hash) const;

    std::vector<CosmeticRule> m_pending; // until build()

    detail::FlatArray<char> m_chars; // selectors and domains
    detail::FlatArray<Text> m_domains;
    detail::FlatArray<Rule> m_rules;
    detail::FlatBuckets<uint32_t> m_specificHiding; // hiding rules under each include domain
    detail::FlatBuckets<uint32_t> m_specificExceptions; // exceptions under each include domain
    detail::FlatBuckets<Text> m_genericExceptions; // exceptions without domains, by selector
    detail::FlatArray<GenericEntry> m_generic;
};

} // namespace orv::core
