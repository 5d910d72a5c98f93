#pragma once

#include "filter/flathash.h"
#include "filter/networkrule.h"
#include "filter/networkruletable.h"

#include <cstdint>
#include <vector>

namespace orv::core {

struct MatchRequest;

// All rules of one kind (blocking or exception), arranged for lookup. Buckets are keyed by the
// hash of their text (host, token or domain); a rule found through a bucket is always tested
// in full, so two texts sharing a hash only cost a test.
class RuleIndex
{
public:
    using Predicate = bool (*)(const NetworkRule &);

    // Adds a rule of the table by its number before build().
    void add(uint32_t rule);
    // Arranges the added rules of the table (which must outlive the index); afterwards the
    // index is read-only.
    void build(const NetworkRuleTable &rules);

    // The index's own section of a stored engine, and back (on the table the numbers name).
    void store(EngineFileWriter &out) const;
    bool load(EngineFileReader &in, const NetworkRuleTable &rules);

    // The first rule that qualifies: important (when importantOnly), accepted by the predicate
    // (when given) and matching. Searched: host suffixes, URL tokens, first-party domains,
    // then the rest.
    const NetworkRule *findMatch(const MatchRequest &request, bool importantOnly = false,
        Predicate predicate = nullptr) const;

    // Starts loading the parts of the tables findMatch will read for the request.
    void prefetch(const MatchRequest &request) const;

    size_t memoryBytes() const;
    bool empty() const
    {
        return !byHost.size() && !byToken.size() && !byDomain.size() && generic.empty()
            && m_pending.empty();
    }

    // What a bucket holds per rule: the rule, plus its type mask and flags so that most
    // candidates are turned down without touching the rule itself.
    struct Entry
    {
        uint32_t rule; // number in the table
        // type mask (bits 0-11), party (12-13: 1 first, 2 third), important (14), extras (15)
        uint16_t bits;
        // Two byte pairs every matching URL contains (bytePairKey), NoPair where there is none.
        uint16_t pair;
        uint16_t pair2;
        // Index into the hashed page-domain lists; 0 for none, ManyDomainSets when past the
        // room of this field (the domains are then compared as text only).
        uint16_t domainSet;
    };
    static constexpr uint16_t NoPair = 0; // MatchRequest::pairs always has key 0
    static constexpr uint16_t ManyDomainSets = 0xFFFF;

    detail::FlatBuckets<Entry> byHost; // pure host rules, keyed by host name
    detail::FlatBuckets<Entry> byToken; // rules keyed by their rarest token
    detail::FlatBuckets<Entry> byDomain; // token-less rules under each include domain
    detail::FlatArray<Entry> generic; // everything else

private:
    // The page domains of a rule as sorted key ranges in m_domainKeys: a page whose host has
    // no label suffix among the include keys is turned down without comparing any text.
    struct DomainSet
    {
        uint32_t includeBegin, includeEnd, excludeBegin, excludeEnd;
        bool entities; // some domain is an entity ("example.*")
    };
    struct PageKeys;

    Entry entryOf(uint32_t number, std::vector<DomainSet> &sets, std::vector<uint64_t> &keys);
    const NetworkRule *scan(std::span<const Entry> bucket, const MatchRequest &request,
        const PageKeys &page, bool importantOnly, Predicate predicate) const;

    const NetworkRuleTable *m_rules = nullptr;
    detail::FlatArray<DomainSet> m_domainSets;
    bool m_entityDomains = false; // byDomain holds rules under an entity
    detail::FlatArray<uint64_t> m_domainKeys;

    std::vector<uint32_t> m_pending;
};

} // namespace orv::core
