#include "filter/cosmeticindex.h"

#include "filter/hostnames.h"

#include <algorithm>
#include <string>
#include <unordered_map>

namespace orv::core {

namespace {

// The page's host and its entity ("www.example" for www.example.co.uk).
struct PageHost
{
    std::string_view host;
    std::string_view entity;
};

bool endsWithDomain(std::string_view host, std::string_view domain)
{
    if (host.size() == domain.size())
        return host == domain;
    return host.size() > domain.size() && host[host.size() - domain.size() - 1] == '.'
        && host.ends_with(domain);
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

bool CosmeticIndex::excludedOn(
    const Rule &rule, std::string_view host, std::string_view entity) const
{
    // As hostInDomains: a domain written as an entity ("example.*") is compared with the
    // page's entity.
    for (uint32_t d = rule.excludeBegin; d < rule.excludeEnd; ++d) {
        const std::string_view domain = textOf(m_domains[d]);
        if (domain.size() > 2 && domain.ends_with(".*")) {
            if (!entity.empty() && endsWithDomain(entity, domain.substr(0, domain.size() - 2)))
                return true;
        } else if (endsWithDomain(host, domain)) {
            return true;
        }
    }
    return false;
}

bool CosmeticIndex::genericException(std::string_view selector, uint64_t hash) const
{
    for (const Text &text : m_genericExceptions.find(hash)) {
        if (textOf(text) == selector)
            return true;
    }
    return false;
}

void CosmeticIndex::add(CosmeticRule rule)
{
    m_pending.push_back(std::move(rule));
}

void CosmeticIndex::build()
{
    std::string chars;
    std::vector<Text> domains;
    std::vector<Rule> rules;
    std::unordered_map<std::string_view, Text> placed; // each text once
    const auto place = [&](std::string_view text) {
        const auto found = placed.find(text);
        if (found != placed.end())
            return found->second;
        const Text where {uint32_t(chars.size()), uint32_t(text.size())};
        chars.append(text);
        placed.emplace(text, where);
        return where;
    };
    // Places are offsets, so the text views into chars stay right while it grows; the map
    // keys view the rules' own strings, which stay where they are until the end.
    std::vector<uint32_t> genericHiding;
    std::vector<std::pair<uint64_t, uint32_t>> specific, specificExceptions;
    std::vector<std::pair<uint64_t, Text>> genericExceptions;
    for (const CosmeticRule &rule : m_pending) {
        const uint64_t hash = detail::hashBytes(rule.selector);
        if (rule.exception && !rule.includeDomains) {
            genericExceptions.emplace_back(hash, place(rule.selector));
            continue;
        }
        Rule flat {hash, place(rule.selector), uint32_t(domains.size()), 0};
        if (rule.excludeDomains) {
            for (const std::string &domain : *rule.excludeDomains)
                domains.push_back(place(domain));
        }
        flat.excludeEnd = uint32_t(domains.size());
        const uint32_t number = uint32_t(rules.size());
        rules.push_back(flat);
        if (!rule.includeDomains) {
            genericHiding.push_back(number);
            continue;
        }
        for (const std::string &domain : *rule.includeDomains)
            (rule.exception ? specificExceptions : specific)
                .emplace_back(detail::hashHost(domain), number);
    }
    m_chars.assign(std::vector<char>(chars.begin(), chars.end()));
    m_domains.assign(std::move(domains));
    m_rules.assign(std::move(rules));
    for (const auto &[key, number] : specific)
        m_specificHiding.add(key, number);
    for (const auto &[key, number] : specificExceptions)
        m_specificExceptions.add(key, number);
    for (const auto &[key, text] : genericExceptions)
        m_genericExceptions.add(key, text);
    m_specificHiding.build();
    m_specificExceptions.build();
    m_genericExceptions.build();

    // The generic part every page starts from: generic exceptions applied, and for each
    // selector only the entries that can be its first appearance on some page. An entry
    // without exclusions always shows when reached, so later ones with its selector never do.
    std::unordered_map<std::string_view, size_t> kept; // selector -> entries kept so far
    std::unordered_map<std::string_view, bool> closed; // selector seen without exclusions
    std::vector<GenericEntry> generic;
    generic.reserve(genericHiding.size());
    for (const uint32_t number : genericHiding) {
        const Rule &rule = m_rules[number];
        const std::string_view selector = textOf(rule.selector);
        if (genericException(selector, rule.selectorHash))
            continue;
        if (closed[selector])
            continue;
        if (rule.excludeBegin == rule.excludeEnd)
            closed[selector] = true;
        ++kept[selector];
        generic.push_back({rule.selectorHash, number, 0});
    }
    for (GenericEntry &entry : generic)
        entry.mayRepeat = kept[textOf(m_rules[entry.rule].selector)] > 1;
    m_generic.assign(std::move(generic));
    std::vector<CosmeticRule>().swap(m_pending);
}

void CosmeticIndex::store(EngineFileWriter &out) const
{
    m_chars.store(out);
    m_domains.store(out);
    m_rules.store(out);
    m_specificHiding.store(out);
    m_specificExceptions.store(out);
    m_genericExceptions.store(out);
    m_generic.store(out);
}

bool CosmeticIndex::load(EngineFileReader &in)
{
    if (!m_chars.load(in) || !m_domains.load(in) || !m_rules.load(in))
        return false;
    const size_t chars = m_chars.size();
    const auto validText = [chars](const Text &text) {
        return text.at <= chars && text.length <= chars - text.at;
    };
    for (const Text &domain : m_domains) {
        if (!validText(domain))
            return false;
    }
    for (const Rule &rule : m_rules) {
        if (!validText(rule.selector) || rule.excludeBegin > rule.excludeEnd
            || rule.excludeEnd > m_domains.size())
            return false;
    }
    const size_t rules = m_rules.size();
    const auto validRule = [rules](uint32_t number) { return number < rules; };
    if (!m_specificHiding.load(in, validRule) || !m_specificExceptions.load(in, validRule)
        || !m_genericExceptions.load(in, validText) || !m_generic.load(in))
        return false;
    for (const GenericEntry &entry : m_generic) {
        if (entry.rule >= rules)
            return false;
    }
    return in.ok();
}

CosmeticResult CosmeticIndex::select(
    std::string_view host, bool skipSpecific, bool skipGeneric) const
{
    CosmeticResult result;
    const PageHost page {host, detail::entityOf(host)};

    // Selectors this page must not hide: generic exceptions (already taken out of the generic
    // part, still needed for specific rules) and exceptions listed for the page's domains.
    HashSet excluded;
    if (m_specificExceptions.size()) {
        forEachSuffix(page, [&](uint64_t key) {
            for (const uint32_t number : m_specificExceptions.find(key)) {
                const Rule &rule = m_rules[number];
                if (!excludedOn(rule, page.host, page.entity))
                    excluded.insert(rule.selectorHash);
            }
        });
    }
    excluded.freeze();

    HashSet shown; // selectors already in the result
    if (!skipSpecific && m_specificHiding.size()) {
        forEachSuffix(page, [&](uint64_t key) {
            for (const uint32_t number : m_specificHiding.find(key)) {
                const Rule &rule = m_rules[number];
                const std::string_view selector = textOf(rule.selector);
                if (excludedOn(rule, page.host, page.entity)
                    || genericException(selector, rule.selectorHash))
                    continue;
                const uint64_t hash = rule.selectorHash;
                if (excluded.contains(hash) || shown.containsUnsorted(hash))
                    continue;
                shown.insert(hash);
                result.selectors.emplace_back(selector);
            }
        });
    }
    shown.freeze();

    if (!skipGeneric) {
        result.selectors.reserve(result.selectors.size() + m_generic.size());
        const bool check = !excluded.empty() || !shown.empty();
        HashSet repeated; // selectors with several kept entries, once one has shown
        for (const GenericEntry &entry : m_generic) {
            const Rule &rule = m_rules[entry.rule];
            if (rule.excludeBegin != rule.excludeEnd && excludedOn(rule, page.host, page.entity))
                continue;
            if (check
                && (excluded.contains(entry.selectorHash) || shown.contains(entry.selectorHash)))
                continue;
            if (entry.mayRepeat) {
                if (repeated.containsUnsorted(entry.selectorHash))
                    continue;
                repeated.insert(entry.selectorHash);
            }
            result.selectors.emplace_back(textOf(rule.selector));
        }
    }
    return result;
}

size_t CosmeticIndex::memoryBytes() const
{
    return m_chars.memoryBytes() + m_domains.memoryBytes() + m_rules.memoryBytes()
        + m_specificHiding.memoryBytes() + m_specificExceptions.memoryBytes()
        + m_genericExceptions.memoryBytes() + m_generic.memoryBytes();
}

} // namespace orv::core
