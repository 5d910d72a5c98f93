#include "filter/cosmeticindex.h"

#include "filter/hostnames.h"

#include <algorithm>
#include <unordered_map>

namespace orv::core {

namespace {

// The page's host and its entity ("www.example" for www.example.co.uk).
struct PageHost
{
    std::string_view host;
    std::string_view entity;
};

bool excludedOn(const CosmeticRule &rule, const PageHost &page)
{
    return rule.excludeDomains && hostInDomains(page.host, page.entity, *rule.excludeDomains);
}

// A small set of selector hashes for one page: a sorted vector, searched by bisection.
class HashSet
{
public:
    void insert(uint64_t hash) { m_items.push_back(hash); }
    void freeze() { std::sort(m_items.begin(), m_items.end()); }
    bool empty() const { return m_items.empty(); }
    bool contains(uint64_t hash) const
    {
        return std::binary_search(m_items.begin(), m_items.end(), hash);
    }
    // For sets that grow while being read.
    bool containsUnsorted(uint64_t hash) const
    {
        return std::find(m_items.begin(), m_items.end(), hash) != m_items.end();
    }

private:
    std::vector<uint64_t> m_items;
};

// Calls f with the key of every label suffix of the host, longest first, then with those of
// its entity written with ".*" (www.example.*, example.*), under which entity rules are kept.
template<typename F>
void forEachSuffix(const PageHost &page, F &&f)
{
    const detail::HostSuffixes suffixes(page.host);
    for (size_t k = 0; k < suffixes.count; ++k)
        f(suffixes.keys[k]);
    if (page.entity.empty())
        return;
    std::string wildcard(page.entity);
    wildcard.append(".*");
    const detail::HostSuffixes entitySuffixes(wildcard);
    for (size_t k = 0; k + 1 < entitySuffixes.count; ++k) // the last one is "*" alone
        f(entitySuffixes.keys[k]);
}

} // namespace

void CosmeticIndex::add(CosmeticRule rule)
{
    if (rule.exception && !rule.includeDomains) {
        genericExceptionSelectors.insert(std::move(rule.selector));
        return;
    }
    const CosmeticRule *kept = &m_rules.emplace_back(std::move(rule));
    if (!kept->includeDomains) {
        genericHiding.push_back(kept);
        return;
    }
    detail::FlatBuckets<RulePtr> &table = kept->exception ? specificExceptions : specificHiding;
    for (const std::string &domain : *kept->includeDomains)
        table.add(detail::hashHost(domain), kept);
}

void CosmeticIndex::build()
{
    specificHiding.build();
    specificExceptions.build();
    genericHiding.shrink_to_fit();

    // The generic part every page starts from: generic exceptions applied, and for each
    // selector only the entries that can be its first appearance on some page. An entry
    // without exclusions always shows when reached, so later ones with its selector never do.
    std::unordered_map<std::string_view, size_t> kept; // selector -> entries kept so far
    std::unordered_map<std::string_view, bool> closed; // selector seen without exclusions
    m_generic.clear();
    m_generic.reserve(genericHiding.size());
    for (const RulePtr &rule : genericHiding) {
        const std::string_view selector = rule->selector;
        if (genericExceptionSelectors.count(rule->selector))
            continue;
        if (closed[selector])
            continue;
        if (!rule->excludeDomains)
            closed[selector] = true;
        ++kept[selector];
        m_generic.push_back({rule, detail::hashBytes(selector), false});
    }
    for (GenericEntry &entry : m_generic)
        entry.mayRepeat = kept[entry.rule->selector] > 1;
    m_generic.shrink_to_fit();
}

CosmeticResult CosmeticIndex::select(
    std::string_view host, bool skipSpecific, bool skipGeneric) const
{
    CosmeticResult result;
    const PageHost page {host, detail::entityOf(host)};

    // Selectors this page must not hide: generic exceptions (already taken out of the generic
    // part, still needed for specific rules) and exceptions listed for the page's domains.
    HashSet excluded;
    if (specificExceptions.size()) {
        forEachSuffix(page, [&](uint64_t key) {
            for (const RulePtr &rule : specificExceptions.find(key)) {
                if (!excludedOn(*rule, page))
                    excluded.insert(detail::hashBytes(rule->selector));
            }
        });
    }
    excluded.freeze();

    HashSet shown; // selectors already in the result
    if (!skipSpecific && specificHiding.size()) {
        forEachSuffix(page, [&](uint64_t key) {
            for (const RulePtr &rule : specificHiding.find(key)) {
                if (excludedOn(*rule, page) || genericExceptionSelectors.count(rule->selector))
                    continue;
                const uint64_t hash = detail::hashBytes(rule->selector);
                if (excluded.contains(hash) || shown.containsUnsorted(hash))
                    continue;
                shown.insert(hash);
                result.selectors.push_back(rule->selector);
            }
        });
    }
    shown.freeze();

    if (!skipGeneric) {
        result.selectors.reserve(result.selectors.size() + m_generic.size());
        const bool check = !excluded.empty() || !shown.empty();
        HashSet repeated; // selectors with several kept entries, once one has shown
        for (const GenericEntry &entry : m_generic) {
            if (entry.rule->excludeDomains && excludedOn(*entry.rule, page))
                continue;
            if (check
                && (excluded.contains(entry.selectorHash) || shown.contains(entry.selectorHash)))
                continue;
            if (entry.mayRepeat) {
                if (repeated.containsUnsorted(entry.selectorHash))
                    continue;
                repeated.insert(entry.selectorHash);
            }
            result.selectors.push_back(entry.rule->selector);
        }
    }
    return result;
}

size_t CosmeticIndex::memoryBytes() const
{
    return m_rules.size() * sizeof(CosmeticRule) + specificHiding.memoryBytes()
        + specificExceptions.memoryBytes() + genericHiding.capacity() * sizeof(RulePtr)
        + m_generic.capacity() * sizeof(GenericEntry);
}

} // namespace orv::core
