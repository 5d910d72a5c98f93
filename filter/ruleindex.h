#pragma once

#include "filter/flathash.h"
#include "filter/networkrule.h"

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

    // Adds a rule before build(); the rule must outlive the index.
    void add(const NetworkRule *rule);
    // Arranges the added rules; afterwards the index is read-only.
    void build();

    // The first rule that qualifies: important (when importantOnly), accepted by the predicate
    // (when given) and matching. Searched: host suffixes, URL tokens, first-party domains,
    // then the rest.
    const NetworkRule *findMatch(const MatchRequest &request, bool importantOnly = false,
        Predicate predicate = nullptr) const;

    size_t memoryBytes() const;

    // What a bucket holds per rule: the rule, plus its type mask and flags so that most
    // candidates are turned down without touching the rule itself.
    struct Entry
    {
        const NetworkRule *rule;
        uint16_t typeMask;
        uint8_t party; // 0 any, 1 first-party only, 2 third-party only
        uint8_t important; // 1 when important
    };

    detail::FlatBuckets<Entry> byHost; // pure host rules, keyed by host name
    detail::FlatBuckets<Entry> byToken; // rules keyed by their rarest token
    detail::FlatBuckets<Entry> byDomain; // token-less rules under each include domain
    std::vector<Entry> generic; // everything else

private:
    const NetworkRule *scan(std::span<const Entry> bucket, const MatchRequest &request,
        bool importantOnly, Predicate predicate) const;

    std::vector<const NetworkRule *> m_pending;
};

} // namespace orv::core
