#include "filter/ruleindex.h"

#include "filter/matchrequest.h"

#include <unordered_map>

namespace orv::core {

namespace {

using detail::isTokenChar;

struct Candidate
{
    uint64_t hash;
    uint32_t length;
};

// Tokens a URL must contain for the rule to match (see the index description in build()).
void collectTokens(const NetworkRule &rule, std::vector<Candidate> &out)
{
    out.clear();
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
            if (j - i >= 2 && i > 0 && j < literal.size())
                out.push_back({detail::hashBytes(std::string_view(literal).substr(i, j - i)),
                    uint32_t(j - i)});
            i = j;
        }
        return;
    }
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
        const bool leftSafe =
            i > 0 ? pattern[i - 1] != '*' : (rule.hostAnchored || rule.startAnchored);
        const bool rightSafe = j < pattern.size() ? pattern[j] != '*' : rule.endAnchored;
        if (j - i >= 2 && leftSafe && rightSafe)
            out.push_back(
                {detail::hashBytes(std::string_view(pattern).substr(i, j - i)), uint32_t(j - i)});
        i = j;
    }
}

RuleIndex::Entry entryOf(const NetworkRule *rule)
{
    uint8_t party = 0;
    if (rule->thirdParty)
        party = *rule->thirdParty ? 2 : 1;
    return {rule, uint16_t(rule->typeMask & 0xFFF), party, uint8_t(rule->important ? 1 : 0)};
}

// Calls f with the hash of every label suffix of the host, longest first.
template<typename F>
bool forEachSuffix(std::string_view host, F &&f)
{
    size_t start = 0;
    while (start < host.size()) {
        if (f(detail::hashBytes(host.substr(start))))
            return true;
        const size_t dot = host.find('.', start);
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    return false;
}

} // namespace

void RuleIndex::add(const NetworkRule *rule)
{
    m_pending.push_back(rule);
}

void RuleIndex::build()
{
    // Token frequencies over this index, so that each rule goes to its rarest token.
    std::unordered_map<uint64_t, uint32_t> counts;
    std::vector<std::vector<Candidate>> candidates(m_pending.size());
    for (size_t r = 0; r < m_pending.size(); ++r) {
        const NetworkRule *rule = m_pending[r];
        if (rule->hostName)
            continue;
        collectTokens(*rule, candidates[r]);
        for (const Candidate &c : candidates[r])
            ++counts[c.hash];
    }
    for (size_t r = 0; r < m_pending.size(); ++r) {
        const NetworkRule *rule = m_pending[r];
        const Entry entry = entryOf(rule);
        if (rule->hostName) {
            byHost.add(detail::hashBytes(*rule->hostName), entry);
            continue;
        }
        const std::vector<Candidate> &mine = candidates[r];
        if (!mine.empty()) {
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
        } else if (rule->includeDomains) {
            for (const std::string &domain : *rule->includeDomains)
                byDomain.add(detail::hashBytes(domain), entry);
        } else {
            generic.push_back(entry);
        }
    }
    byHost.build();
    byToken.build();
    byDomain.build();
    generic.shrink_to_fit();
    std::vector<const NetworkRule *>().swap(m_pending);
}

const NetworkRule *RuleIndex::scan(std::span<const Entry> bucket, const MatchRequest &request,
    bool importantOnly, Predicate predicate) const
{
    const uint16_t typeBit = uint16_t(1u << request.type);
    const uint8_t wrongParty = request.thirdParty ? 1 : 2;
    for (const Entry &entry : bucket) {
        if (!(entry.typeMask & typeBit) || entry.party == wrongParty)
            continue;
        if (importantOnly && !entry.important)
            continue;
        if (predicate && !predicate(*entry.rule))
            continue;
        if (entry.rule->matchesTarget(request))
            return entry.rule;
    }
    return nullptr;
}

const NetworkRule *RuleIndex::findMatch(
    const MatchRequest &request, bool importantOnly, Predicate predicate) const
{
    const NetworkRule *found = nullptr;
    const auto probe = [&](const detail::FlatBuckets<Entry> &buckets, uint64_t key) {
        found = scan(buckets.find(key), request, importantOnly, predicate);
        return found != nullptr;
    };

    // 1. Pure host rules, by every label suffix of the request host.
    if (byHost.size()
        && forEachSuffix(request.host, [&](uint64_t key) { return probe(byHost, key); }))
        return found;

    // 2. Rules under a token, for every token of the URL from left to right.
    if (byToken.size()) {
        const std::string &url = request.lowerUrl;
        const size_t n = url.size();
        size_t i = 0;
        while (i < n) {
            if (!isTokenChar(url[i])) {
                ++i;
                continue;
            }
            uint64_t h = detail::HashSeed;
            const size_t start = i;
            while (i < n && isTokenChar(url[i]))
                h = detail::hashByte(h, static_cast<unsigned char>(url[i++]));
            if (i - start >= 2 && probe(byToken, detail::hashFinish(h)))
                return found;
        }
    }

    // 3. Token-less rules under a domain of the page.
    if (byDomain.size() && forEachSuffix(request.firstPartyHost, [&](uint64_t key) {
            return probe(byDomain, key);
        }))
        return found;

    // 4. The rest.
    return scan(generic, request, importantOnly, predicate);
}

size_t RuleIndex::memoryBytes() const
{
    return byHost.memoryBytes() + byToken.memoryBytes() + byDomain.memoryBytes()
        + generic.capacity() * sizeof(Entry);
}

} // namespace orv::core
