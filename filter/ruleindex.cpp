/*
 * Builds and searches a lookup index over the rules of a NetworkRuleTable. add() only queues rule
 * numbers; build() then files each rule under its host, under its rarest usable token, under each
 * of its to= hosts or include domains, or in a generic list, and packs its type and party flags,
 * two byte pairs and hashed domain ranges into an Entry. findMatch() probes those homes in that
 * order with keys taken from the MatchRequest, and scan() turns down most entries on the Entry
 * alone before testing the rule itself. store() and load() handle the same sections in the same
 * order, and load() checks every index and range before the index is used.
 */
#include "filter/ruleindex.h"

#include "filter/filterparser.h"
#include "filter/matchrequest.h"

#include <algorithm>
#include <bitset>
#include <cstddef>
#include <cstring>
#include <unordered_map>

namespace orv::core {

namespace {

using detail::isTokenChar;

// A token a rule could be filed under: the hash of the run, plus its length, which build() uses to
// break ties between equally rare tokens.
struct Candidate
{
    uint64_t hash;
    uint32_t length;
};

// Tokens a URL must contain for the rule to match (see the index description in build()).
void collectTokens(const NetworkRule &rule, std::vector<Candidate> &out)
{
    // An empty result means the rule has no token and build() files it by host, by domain or in
    // the generic list.
    out.clear();
    // A regular expression yields tokens only through its required literal; without one it yields
    // none.
    if (rule.regex) {
        if (!rule.requiredLiteral)
            return;
        // Runs inside the literal that touch neither of its ends: the expression may continue
        // a run on either side.
        const std::string &literal = *rule.requiredLiteral;
        size_t i = 0;
        while (i < literal.size()) {
            if (!isTokenChar(literal[i])) {
                ++i;
                continue;
            }
            size_t j = i;
            while (j < literal.size() && isTokenChar(literal[j]))
                ++j;
            // Runs shorter than two characters are never filed, and findMatch never probes them
            // either.
            if (j - i >= 2 && i > 0 && j < literal.size())
                out.push_back({detail::hashToken(std::string_view(literal).substr(i, j - i)),
                    uint32_t(j - i)});
            i = j;
        }
        return;
    }
    // Case-sensitive rules get no token and are reached through the other homes.
    if (rule.matchCase)
        return;
    const std::string &pattern = rule.pattern;
    size_t i = 0;
    while (i < pattern.size()) {
        if (!isTokenChar(pattern[i])) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < pattern.size() && isTokenChar(pattern[j]))
            ++j;
        // A run is usable only when the URL must hold it as a whole run: next to '*' or at an
        // unanchored end the URL may extend it, which gives a different hash. Example: in "ab*cd"
        // with both start and end anchored, "ab" still fails on the '*' to its right and "cd" on
        // the '*' to its left, so the rule gets no token.
        const bool leftSafe =
            i > 0 ? pattern[i - 1] != '*' : (rule.hostAnchored || rule.startAnchored);
        const bool rightSafe = j < pattern.size() ? pattern[j] != '*' : rule.endAnchored;
        if (j - i >= 2 && leftSafe && rightSafe)
            out.push_back(
                {detail::hashToken(std::string_view(pattern).substr(i, j - i)), uint32_t(j - i)});
        i = j;
    }
}

// How common a byte pair is in URLs, roughly: the sum of its bytes' commonness, raised for the
// pairs of schemes, "www", common top-level domains and file endings.
int pairCommonness(unsigned char a, unsigned char b)
{
    // The raised pairs by their pair key, which does not tell the cases apart.
    static const std::bitset<4096> ubiquitous = [] {
        // Filled once, on the first call, as a function-local static.
        std::bitset<4096> keys;
        for (const std::string_view pair : {"ht", "tt", "tp", "ps", "s:", "p:", ":/", "//", "/w",
                 "ww", "w.", ".c", "co", "om", "m/", ".j", "js", "s?", ".p", "pn", "ng", "g?", ".g",
                 "gi", "if", "jp", "pg", "=1", "=0", "id", "d="})
            keys.set(bytePairKey(pair[0], pair[1]));
        return keys;
    }();
    if (ubiquitous.test(bytePairKey(a, b)))
        return 10;
    // Only ASCII letters are lowered, so a pair scores the same in either case; other bytes pass
    // unchanged.
    const auto lower = [](unsigned char c) {
        return static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    };
    return detail::byteCommonness(lower(a)) + detail::byteCommonness(lower(b));
}

// The request hosts a rule is limited to ("to="), when it names them plainly: each a host or
// domain, none of them an entity.
const std::vector<std::string> *requestHosts(const NetworkRule &rule)
{
    // Null for rules without a to= list; build() then tries the include domains and the generic
    // list.
    if (!rule.extras || !rule.extras->toInclude)
        return nullptr;
    for (const std::string &domain : *rule.extras->toInclude) {
        // findMatch probes byHost only with the request host's suffix keys, never with entity
        // keys, so a list holding any entity is left to the other homes.
        if (domain.ends_with(".*"))
            return nullptr;
    }
    return &*rule.extras->toInclude;
}

} // namespace

// The page host's suffix keys and its entity suffix keys, which scan() tests against a rule's
// sorted domain key ranges.
struct RuleIndex::PageKeys
{
    const detail::HostSuffixes &suffixes;
    const detail::HostSuffixes &entitySuffixes;

    // True when any page suffix key lies in the sorted range, or, when entities is set, any entity
    // suffix key does. Each test is one binary search, and an empty range returns false at once.
    bool anyIn(const uint64_t *begin, const uint64_t *end, bool entities) const
    {
        if (begin == end)
            return false;
        for (size_t k = 0; k < suffixes.count; ++k) {
            if (std::binary_search(begin, end, suffixes.keys[k]))
                return true;
        }
        if (!entities)
            return false;
        for (size_t k = 0; k < entitySuffixes.count; ++k) {
            if (std::binary_search(begin, end, entitySuffixes.keys[k]))
                return true;
        }
        return false;
    }
};

// Packs one rule into an Entry and appends its hashed domain lists to the two vectors; build()
// passes the same vectors for every rule, so their ranges pile up in rule order.
RuleIndex::Entry RuleIndex::entryOf(
    uint32_t number, std::vector<DomainSet> &domainSets, std::vector<uint64_t> &domainKeys)
{
    const NetworkRule *rule = m_rules->at(number);
    // 0 means any party, 1 first-party only (thirdParty false) and 2 third-party only; the value
    // is shifted into bits 12-13 below.
    uint8_t party = 0;
    if (rule->thirdParty)
        party = *rule->thirdParty ? 2 : 1;
    uint16_t domainSet = 0;
    if (rule->includeDomains || rule->excludeDomains) {
        // Set 0 is a placeholder pushed once before the first real set, so that domainSet 0 can
        // mean that the rule has no domains.
        if (domainSets.empty())
            domainSets.push_back({0, 0, 0, 0, false});
        // Once 0xFFFF sets exist, later rules share the ManyDomainSets marker and scan() compares
        // their domains as text only.
        if (domainSets.size() >= ManyDomainSets) {
            domainSet = ManyDomainSets;
        } else {
            DomainSet set {};
            const auto addKeys = [&](const std::vector<std::string> &domains, uint32_t &begin,
                                     uint32_t &end) {
                // Each list becomes one contiguous range of hashes, sorted within that range so
                // that PageKeys::anyIn can binary search it; later rules only append after it.
                begin = uint32_t(domainKeys.size());
                for (const std::string &domain : domains) {
                    domainKeys.push_back(detail::hashHost(domain));
                    // One entity domain marks the whole set, so anyIn also tries the page's entity
                    // keys.
                    set.entities = set.entities || domain.ends_with(".*");
                }
                end = uint32_t(domainKeys.size());
                std::sort(domainKeys.begin() + begin, domainKeys.end());
            };
            if (rule->includeDomains)
                addKeys(*rule->includeDomains, set.includeBegin, set.includeEnd);
            if (rule->excludeDomains)
                addKeys(*rule->excludeDomains, set.excludeBegin, set.excludeEnd);
            domainSet = uint16_t(domainSets.size());
            domainSets.push_back(set);
        }
    }
    // The two rarest byte pairs of the text the rule needs in the URL: its pattern, or every
    // literal run of its expression.
    uint16_t pair = NoPair;
    uint16_t pair2 = NoPair;
    int bestScore = 100, secondScore = 100;
    // Keeps the two lowest-scoring distinct pair keys across every call, and a pair must score
    // under 100 to be taken at all. Example: keys A, B and C scoring 30, 20 and 25 give A; then B
    // first with A second; then C replaces A as second.
    const auto consider = [&](std::string_view needed) {
        for (size_t i = 1; i < needed.size(); ++i) {
            const unsigned char a = static_cast<unsigned char>(needed[i - 1]);
            const unsigned char b = static_cast<unsigned char>(needed[i]);
            // '*' and '^' stand for text that varies, so a pair touching either is nothing the URL
            // must contain.
            if (a == '*' || a == '^' || b == '*' || b == '^')
                continue;
            const int score = pairCommonness(a, b);
            const uint16_t key = bytePairKey(a, b);
            // Without this check a repeated pair could fill both slots.
            if (key == pair || key == pair2)
                continue;
            if (score < bestScore) {
                pair2 = pair;
                secondScore = bestScore;
                pair = key;
                bestScore = score;
            } else if (score < secondScore) {
                pair2 = key;
                secondScore = score;
            }
        }
    };
    // Host-name rules skip both branches and keep NoPair in both slots, which every request has,
    // so the pair test never turns them down.
    if (rule->regex) {
        // Every run counts, also where none is long enough to search for.
        for (const std::string &run : detail::literalRunsOf(rule->regex->source()))
            consider(run);
    } else if (!rule->hostName) {
        consider(rule->pattern);
    }
    // Only the low 12 type bits fit; party takes bits 12-13, then come the important flag and
    // whether extras exist.
    const uint16_t bits = uint16_t((rule->typeMask & 0xFFF) | (uint32_t(party) << 12)
        | (rule->important ? 1u << 14 : 0u) | (rule->extras ? 1u << 15 : 0u));
    return {number, bits, pair, pair2, domainSet};
}

void RuleIndex::add(uint32_t rule)
{
    // Only records the number; nothing is indexed until build().
    m_pending.push_back(rule);
}

void RuleIndex::build(const NetworkRuleTable &rules)
{
    m_rules = &rules;
    // Token frequencies over this index, so that each rule goes to its rarest token.
    std::unordered_map<uint64_t, uint32_t> counts;
    // Candidates are kept per rule so that the second pass can choose among them once all counts
    // are known.
    std::vector<std::vector<Candidate>> candidates(m_pending.size());
    for (size_t r = 0; r < m_pending.size(); ++r) {
        const NetworkRule *rule = rules.at(m_pending[r]);
        // Host-name rules are filed by host alone, so their tokens are neither collected nor
        // counted.
        if (rule->hostName)
            continue;
        collectTokens(*rule, candidates[r]);
        for (const Candidate &c : candidates[r])
            ++counts[c.hash];
    }
    std::vector<DomainSet> domainSets;
    std::vector<uint64_t> domainKeys;
    std::vector<Entry> rest;
    for (size_t r = 0; r < m_pending.size(); ++r) {
        const NetworkRule *rule = rules.at(m_pending[r]);
        // Runs for every rule, host rules included, so domain sets are assigned in m_pending
        // order.
        const Entry entry = entryOf(m_pending[r], domainSets, domainKeys);
        if (rule->hostName) {
            byHost.add(detail::hashHost(*rule->hostName), entry);
            continue;
        }
        const std::vector<Candidate> &mine = candidates[r];
        if (!mine.empty()) {
            // Picks the token counted least often across this index, with ties going to the longer
            // token. Example: "ad" and "banner" both counted 3 times: "banner" wins on length.
            const Candidate *best = &mine.front();
            uint32_t bestCount = counts[best->hash];
            for (const Candidate &c : mine) {
                const uint32_t count = counts[c.hash];
                if (count < bestCount || (count == bestCount && c.length > best->length)) {
                    best = &c;
                    bestCount = count;
                }
            }
            byToken.add(best->hash, entry);
        } else if (const std::vector<std::string> *to = requestHosts(*rule)) {
            // Found through the request's own host, as pure host rules are.
            for (const std::string &domain : *to)
                byHost.add(detail::hashHost(domain), entry);
        } else if (rule->includeDomains) {
            // A rule with no token and no plain to= hosts, but with include domains, is filed
            // under each of those domains and reached in step 3 of findMatch.
            for (const std::string &domain : *rule->includeDomains) {
                byDomain.add(detail::hashHost(domain), entry);
                // Remembered so that findMatch probes byDomain with entity keys only when some
                // rule needs them.
                m_entityDomains = m_entityDomains || domain.ends_with(".*");
            }
        } else {
            // Rules with no token, no hosts and no include domains are scanned for every request.
            rest.push_back(entry);
        }
    }
    byHost.build();
    byToken.build();
    byDomain.build();
    generic.assign(std::move(rest));
    m_domainSets.assign(std::move(domainSets));
    m_domainKeys.assign(std::move(domainKeys));
    // Swapping with an empty vector frees the pending list's memory; the index is read-only from
    // here on.
    std::vector<uint32_t>().swap(m_pending);
}

// load() reads the sections in this same order; the entity flag is written as a 64-bit word.
void RuleIndex::store(EngineFileWriter &out) const
{
    m_domainSets.store(out);
    m_domainKeys.store(out);
    out.u64(m_entityDomains);
    byHost.store(out);
    byToken.store(out);
    byDomain.store(out);
    generic.store(out);
}

bool RuleIndex::load(EngineFileReader &in, const NetworkRuleTable &rules)
{
    m_rules = &rules;
    if (!m_domainSets.load(in) || !m_domainKeys.load(in))
        return false;
    m_entityDomains = in.u64() != 0;
    for (const DomainSet &set : m_domainSets) {
        // The flag is read as a byte first: a stored byte other than 0 or 1 is no bool.
        unsigned char flag;
        std::memcpy(&flag,
            reinterpret_cast<const unsigned char *>(&set) + offsetof(DomainSet, entities), 1);
        if (flag > 1)
            return false;
        // Ranges must be ordered and lie inside m_domainKeys, because scan() reads them without
        // checks.
        if (set.includeBegin > set.includeEnd || set.includeEnd > m_domainKeys.size()
            || set.excludeBegin > set.excludeEnd || set.excludeEnd > m_domainKeys.size())
            return false;
    }
    // Set 0 stands in for rules past the room of the field.
    const size_t sets = m_domainSets.size();
    const size_t count = rules.size();
    // An entry is accepted only if its rule exists in the table and its pairs fit the request's
    // pair bits. ManyDomainSets needs set 0 to exist, because scan() reads it; domainSet 0 is
    // allowed even with no sets, because then scan() reads none.
    const auto valid = [sets, count](const Entry &entry) {
        return entry.rule < count && entry.pair < MatchRequest::PairBits
            && entry.pair2 < MatchRequest::PairBits
            && (entry.domainSet == ManyDomainSets ? sets > 0
                                                  : entry.domainSet < std::max<size_t>(sets, 1));
    };
    if (!byHost.load(in, valid) || !byToken.load(in, valid) || !byDomain.load(in, valid)
        || !generic.load(in))
        return false;
    // generic is loaded without the check, so its entries are checked here.
    for (const Entry &entry : generic) {
        if (!valid(entry))
            return false;
    }
    return in.ok();
}

const NetworkRule *RuleIndex::scan(std::span<const Entry> bucket, const MatchRequest &request,
    const PageKeys &page, bool importantOnly, Predicate predicate) const
{
    // One mask test each for the type, the party and importance; then the byte pair.
    const uint16_t want = uint16_t(1u << request.type);
    // A third-party request turns down first-party-only entries (bit 12), and any other request
    // turns down third-party-only ones (bit 13); party 0 passes either way.
    const uint16_t refuse = uint16_t(request.thirdParty ? 1u << 12 : 2u << 12);
    // Without importantOnly the mask is 0, so this test always passes.
    const uint16_t important = importantOnly ? uint16_t(1u << 14) : uint16_t(0);
    for (const Entry &entry : bucket) {
        if (!(entry.bits & want) || (entry.bits & refuse) || (entry.bits & important) != important)
            continue;
        // Both pairs must occur in the request; NoPair always does.
        if (!request.hasPair(entry.pair) || !request.hasPair(entry.pair2))
            continue;
        const NetworkRule &rule = *m_rules->at(entry.rule);
        if (predicate && !predicate(rule))
            continue;
        // Bit 15 spares loading the extras of rules that have none.
        if ((entry.bits & (1u << 15)) && rule.extras && !rule.matchesExtras(request))
            continue;
        // With no domain lists, only the URL decides.
        if (!entry.domainSet) {
            if (rule.matchesUrl(request))
                return &rule;
            continue;
        }
        const uint64_t *keys = m_domainKeys.data();
        const DomainSet &set =
            m_domainSets[entry.domainSet == ManyDomainSets ? 0 : entry.domainSet];
        // For ManyDomainSets the key ranges of set 0 are left unused, and only the text comparison
        // runs.
        const bool hashed = entry.domainSet != ManyDomainSets;
        // For include lists, a hashed miss turns the rule down without any text comparison, and a
        // hashed hit is confirmed by hostInDomains, since two texts can share a hash.
        if (rule.includeDomains
            && ((hashed
                    && !page.anyIn(keys + set.includeBegin, keys + set.includeEnd, set.entities))
                || !hostInDomains(
                    request.firstPartyHost(), request.pageEntity(), *rule.includeDomains)))
            continue;
        // For exclude lists, a hashed miss proves the page is not excluded, so the text comparison
        // runs only after a hit or when there are no hashes.
        if (rule.excludeDomains
            && (!hashed || page.anyIn(keys + set.excludeBegin, keys + set.excludeEnd, set.entities))
            && hostInDomains(request.firstPartyHost(), request.pageEntity(), *rule.excludeDomains))
            continue;
        // Only a rule passing every filter above reaches the URL test, and the first match in
        // bucket order is returned.
        if (rule.matchesUrl(request))
            return &rule;
    }
    return nullptr;
}

const NetworkRule *RuleIndex::findMatch(
    const MatchRequest &request, bool importantOnly, Predicate predicate) const
{
    const NetworkRule *found = nullptr;
    const PageKeys page {request.pageSuffixes, request.pageEntitySuffixes};
    // Scans one bucket and leaves any match in found, so each step can return it at once.
    const auto probe = [&](const detail::FlatBuckets<Entry> &buckets, uint64_t key) {
        found = scan(buckets.find(key), request, page, importantOnly, predicate);
        return found != nullptr;
    };

    // 1. Pure host rules, by every label suffix of the request host.
    if (byHost.size()) {
        const detail::HostSuffixes &suffixes = request.hostSuffixes;
        // Every label suffix of the host is tried, so a rule filed under a parent domain is found
        // for its subdomains too.
        for (size_t k = 0; k < suffixes.count; ++k) {
            if (probe(byHost, suffixes.keys[k]))
                return found;
        }
    }

    // 2. Rules under a token, for every token of the URL from left to right. A token that
    // occurs again leads to a bucket already searched, which cannot match the second time.
    if (byToken.size()) {
        // Beyond 32 distinct buckets repeats are no longer caught; a repeat then only costs a
        // second scan.
        constexpr size_t MaxSeen = 32;
        const Entry *seen[MaxSeen];
        size_t seenCount = 0;
        const auto probeToken = [&](uint64_t key) {
            const std::span<const Entry> bucket = byToken.find(key);
            if (bucket.empty())
                return false;
            // A bucket is recognised by its data pointer.
            if (std::find(seen, seen + seenCount, bucket.data()) != seen + seenCount)
                return false;
            if (seenCount < MaxSeen)
                seen[seenCount++] = bucket.data();
            found = scan(bucket, request, page, importantOnly, predicate);
            return found != nullptr;
        };
        // The request may carry its URL tokens already hashed; otherwise the lowered URL is split
        // here into runs of token characters, the same way collectTokens splits patterns.
        if (request.tokensComplete) {
            for (uint32_t k = 0; k < request.tokenCount; ++k) {
                if (probeToken(request.tokenKeys[k]))
                    return found;
            }
        } else {
            const std::string_view url = request.lowerUrl();
            const size_t n = url.size();
            size_t i = 0;
            while (i < n) {
                if (!isTokenChar(url[i])) {
                    ++i;
                    continue;
                }
                const size_t start = i;
                while (i < n && isTokenChar(url[i]))
                    ++i;
                // Runs shorter than two are skipped, as no rule is ever filed under one.
                if (i - start >= 2 && probeToken(detail::hashToken(url.substr(start, i - start))))
                    return found;
            }
        }
    }

    // 3. Token-less rules under a domain of the page.
    if (byDomain.size()) {
        for (size_t k = 0; k < page.suffixes.count; ++k) {
            if (probe(byDomain, page.suffixes.keys[k]))
                return found;
        }
        // Entity keys are tried only when some byDomain rule is filed under an entity.
        for (size_t k = 0; m_entityDomains && k < page.entitySuffixes.count; ++k) {
            if (probe(byDomain, page.entitySuffixes.keys[k]))
                return found;
        }
    }

    // 4. The rest.
    return scan(generic, request, page, importantOnly, predicate);
}

// Only hints to the cache for the buckets that findMatch reads; no state and no result depend on
// them.
void RuleIndex::prefetch(const MatchRequest &request) const
{
    if (byHost.size()) {
        for (size_t k = 0; k < request.hostSuffixes.count; ++k)
            byHost.prefetch(request.hostSuffixes.keys[k]);
    }
    if (byToken.size()) {
        // Only tokens the request already holds hashed are prefetched.
        for (uint32_t k = 0; k < request.tokenCount; ++k)
            byToken.prefetch(request.tokenKeys[k]);
    }
    if (byDomain.size()) {
        for (size_t k = 0; k < request.pageSuffixes.count; ++k)
            byDomain.prefetch(request.pageSuffixes.keys[k]);
    }
    if (!generic.empty())
        __builtin_prefetch(generic.data());
}

// The rule table itself is not counted.
size_t RuleIndex::memoryBytes() const
{
    return byHost.memoryBytes() + byToken.memoryBytes() + byDomain.memoryBytes()
        + generic.memoryBytes() + m_domainSets.memoryBytes() + m_domainKeys.memoryBytes();
}

} // namespace orv::core
