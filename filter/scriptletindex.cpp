/*
 * Indexes scriptlet rules by the hosts they apply to and picks the calls to inject for a page
 * host. add() writes each rule's name, a bracketed list of its name and arguments, and its exclude
 * domains into one text pool. It files the rule under the hash of each include domain, or in a
 * generic list, keeping normal rules and exceptions apart. build() must run before select(), since
 * select() binary searches the keyed tables; select() gathers the exceptions for the host first,
 * then takes the matching calls that none of them cancels. serialize() and load() move the pool
 * and tables as raw arrays, and load() checks every reference before the result replaces the
 * index.
 */
#include "filter/scriptletindex.h"

#include "filter/flathash.h"
#include "filter/hostnames.h"
#include "filter/jsliteral.h"
#include "filter/networkrule.h"

#include <algorithm>
#include <cstring>

namespace orv::core {

namespace {

// ExceptionFlag marks exception rules; EverythingFlag marks a rule with an empty name, which as an
// exception cancels every call on the host.
constexpr uint32_t ExceptionFlag = 1;
constexpr uint32_t EverythingFlag = 2;
// Tag that opens a serialized section; load() refuses bytes that do not start with it.
constexpr char SectionMagic[8] = {'O', 'R', 'V', 'S', 'C', 'R', '0', '1'};

// Calls f with the key of every label suffix of the host, longest first, then with those of
// its entity written with ".*" (www.example.*, example.*), under which entity rules are kept.
template<typename F>
void forEachSuffix(std::string_view host, std::string_view entity, F &&f)
{
    const detail::HostSuffixes suffixes(host);
    for (size_t k = 0; k < suffixes.count; ++k)
        f(suffixes.keys[k]);
    if (entity.empty())
        return;
    std::string wildcard(entity);
    wildcard.append(".*");
    const detail::HostSuffixes entitySuffixes(wildcard);
    for (size_t k = 0; k + 1 < entitySuffixes.count; ++k) // the last one is "*" alone
        f(entitySuffixes.keys[k]);
}

// Orders by key, then by entry number, so sorting keeps add order within a key and a probe with
// entry 0 finds the first entry of a key.
bool keyLess(const ScriptletIndex::KeyedEntry &a, const ScriptletIndex::KeyedEntry &b)
{
    return a.key != b.key ? a.key < b.key : a.entry < b.entry;
}

template<typename T>
void appendArray(QByteArray &out, const std::vector<T> &items)
{
    // Writes a 64-bit count, then the items' bytes as they lie in memory; takeArray reads the same
    // form back.
    const uint64_t count = items.size();
    out.append(reinterpret_cast<const char *>(&count), sizeof count);
    out.append(reinterpret_cast<const char *>(items.data()), qsizetype(items.size() * sizeof(T)));
}

template<typename T>
bool takeArray(QByteArrayView &bytes, std::vector<T> &items)
{
    uint64_t count = 0;
    if (size_t(bytes.size()) < sizeof count)
        return false;
    std::memcpy(&count, bytes.data(), sizeof count);
    bytes = bytes.sliced(sizeof count);
    // Dividing the remaining size, rather than multiplying the count, keeps a huge stored count
    // from overflowing the check. Example: 24 bytes left and a 16-byte T allow a count of at most
    // 1.
    if (count > size_t(bytes.size()) / sizeof(T))
        return false;
    items.resize(count);
    std::memcpy(items.data(), bytes.data(), count * sizeof(T));
    bytes = bytes.sliced(qsizetype(count * sizeof(T)));
    return true;
}

} // namespace

void ScriptletIndex::add(const ScriptletRule &rule)
{
    Entry entry {};
    entry.flags = (rule.exception ? ExceptionFlag : 0) | (rule.name.empty() ? EverythingFlag : 0);
    // The call text is a bracketed list of the name and each argument as JS literals; its hash and
    // text identify the call when matching exceptions and dropping duplicates.
    std::string json = "[";
    appendJsLiteral(json, rule.name);
    for (const std::string &arg : rule.args) {
        json.push_back(',');
        appendJsLiteral(json, arg);
    }
    json.push_back(']');
    entry.callHash = detail::hashBytes(json);
    // Name and call text sit back to back in the pool and are addressed by offset and length, so
    // later appends to the pool leave them valid.
    entry.nameOffset = uint32_t(m_pool.size());
    entry.nameLength = uint32_t(rule.name.size());
    m_pool.append(rule.name);
    entry.jsonOffset = uint32_t(m_pool.size());
    entry.jsonLength = uint32_t(json.size());
    m_pool.append(json);
    // Exclude domains become a contiguous run of TextRefs that starts at excludeFirst.
    entry.excludeFirst = uint32_t(m_excludes.size());
    if (rule.excludeDomains) {
        for (const std::string &domain : *rule.excludeDomains) {
            m_excludes.push_back({uint32_t(m_pool.size()), uint32_t(domain.size())});
            m_pool.append(domain);
        }
    }
    entry.excludeCount = uint32_t(m_excludes.size()) - entry.excludeFirst;
    const uint32_t index = uint32_t(m_entries.size());
    m_entries.push_back(entry);

    // Without include domains the rule applies on every host.
    if (!rule.includeDomains) {
        (rule.exception ? m_genericExceptions : m_generic).push_back(index);
        return;
    }
    std::vector<KeyedEntry> &table = rule.exception ? m_specificExceptions : m_specific;
    // A rule with several include domains is filed once per domain, and every keyed entry points
    // at the same entry.
    for (const std::string &domain : *rule.includeDomains)
        table.push_back({detail::hashHost(domain), index, 0});
}

void ScriptletIndex::build()
{
    // Entries of one key keep their list order: the sort is by key, then by entry number.
    std::sort(m_specific.begin(), m_specific.end(), keyLess);
    std::sort(m_specificExceptions.begin(), m_specificExceptions.end(), keyLess);
    // Trimming matters because memoryBytes reports capacities.
    m_pool.shrink_to_fit();
    m_entries.shrink_to_fit();
    m_excludes.shrink_to_fit();
    m_specific.shrink_to_fit();
    m_specificExceptions.shrink_to_fit();
    m_generic.shrink_to_fit();
    m_genericExceptions.shrink_to_fit();
}

bool ScriptletIndex::excludedOn(
    const Entry &entry, std::string_view host, std::string_view entity) const
{
    if (entry.excludeCount == 0)
        return false;
    // Kept per thread so its capacity survives across calls; it is refilled from the pool for each
    // entry, since hostInDomains takes strings.
    thread_local std::vector<std::string> domains;
    domains.clear();
    for (uint32_t i = 0; i < entry.excludeCount; ++i) {
        const TextRef &ref = m_excludes[entry.excludeFirst + i];
        domains.emplace_back(text(ref.offset, ref.length));
    }
    return hostInDomains(host, entity, domains);
}

template<typename F>
void ScriptletIndex::forEntriesOf(const std::vector<KeyedEntry> &table, uint64_t key, F &&f) const
{
    // No entry number is below 0, so the probe with entry 0 lands on the first entry of the key,
    // if there is one.
    auto it = std::lower_bound(table.begin(), table.end(), KeyedEntry {key, 0, 0}, keyLess);
    for (; it != table.end() && it->key == key; ++it)
        f(m_entries[it->entry]);
}

std::vector<ScriptletCall> ScriptletIndex::select(
    std::string_view host, bool skipSpecific, bool skipGeneric) const
{
    std::vector<ScriptletCall> result;
    // An empty host or an empty index gives no calls.
    if (host.empty() || m_entries.empty())
        return result;
    const std::string_view entity = detail::entityOf(host);

    // The calls this host must not make; all of them after "#@#+js()".
    std::vector<const Entry *> excepted;
    bool everything = false;
    // An exception that is itself excluded on this host is ignored.
    const auto except = [&](const Entry &entry) {
        if (excludedOn(entry, host, entity))
            return;
        if (entry.flags & EverythingFlag)
            everything = true;
        else
            excepted.push_back(&entry);
    };
    // All exceptions, generic and specific, are gathered before any call is taken; skipSpecific
    // and skipGeneric do not apply to them.
    for (const uint32_t index : m_genericExceptions)
        except(m_entries[index]);
    if (!m_specificExceptions.empty()) {
        forEachSuffix(
            host, entity, [&](uint64_t key) { forEntriesOf(m_specificExceptions, key, except); });
    }
    // A nameless exception cancels every call on this host.
    if (everything)
        return result;

    std::vector<uint64_t> shown;
    const auto take = [&](const Entry &entry) {
        if (excludedOn(entry, host, entity))
            return;
        const std::string_view json = text(entry.jsonOffset, entry.jsonLength);
        // A call is cancelled by an exception with the same call text; comparing hashes first
        // avoids most of the text comparisons.
        for (const Entry *exception : excepted) {
            if (exception->callHash == entry.callHash
                && text(exception->jsonOffset, exception->jsonLength) == json)
                return;
        }
        // A call whose hash was already taken is not added again, whichever rule it came from.
        if (std::find(shown.begin(), shown.end(), entry.callHash) != shown.end())
            return;
        shown.push_back(entry.callHash);
        result.push_back(
            {std::string(text(entry.nameOffset, entry.nameLength)), std::string(json)});
    };
    // Specific calls come first, in the order of the host's suffixes, longest first; generic ones
    // follow.
    if (!skipSpecific && !m_specific.empty())
        forEachSuffix(host, entity, [&](uint64_t key) { forEntriesOf(m_specific, key, take); });
    if (!skipGeneric) {
        for (const uint32_t index : m_generic)
            take(m_entries[index]);
    }
    return result;
}

void ScriptletIndex::serialize(QByteArray &out) const
{
    // load() expects this layout: tag, pool size and bytes, then six arrays in this order.
    out.append(SectionMagic, sizeof SectionMagic);
    const uint64_t poolSize = m_pool.size();
    out.append(reinterpret_cast<const char *>(&poolSize), sizeof poolSize);
    out.append(m_pool.data(), qsizetype(m_pool.size()));
    appendArray(out, m_entries);
    appendArray(out, m_excludes);
    appendArray(out, m_specific);
    appendArray(out, m_specificExceptions);
    appendArray(out, m_generic);
    appendArray(out, m_genericExceptions);
}

bool ScriptletIndex::load(QByteArrayView bytes)
{
    *this = ScriptletIndex();
    ScriptletIndex loaded;
    if (bytes.size() < qsizetype(sizeof SectionMagic)
        || std::memcmp(bytes.data(), SectionMagic, sizeof SectionMagic) != 0)
        return false;
    bytes = bytes.sliced(sizeof SectionMagic);
    // The pool is read as a char array, which matches the count and bytes that serialize() writes.
    std::vector<char> pool;
    if (!takeArray(bytes, pool) || !takeArray(bytes, loaded.m_entries)
        || !takeArray(bytes, loaded.m_excludes) || !takeArray(bytes, loaded.m_specific)
        || !takeArray(bytes, loaded.m_specificExceptions) || !takeArray(bytes, loaded.m_generic)
        || !takeArray(bytes, loaded.m_genericExceptions))
        return false;
    loaded.m_pool.assign(pool.begin(), pool.end());
    // Every reference must stay inside the section.
    const auto inPool = [&](uint64_t offset, uint64_t length) {
        // The sum is taken in 64 bits, so offset plus length cannot wrap past the check.
        return offset + length <= loaded.m_pool.size();
    };
    for (const Entry &entry : loaded.m_entries) {
        if (!inPool(entry.nameOffset, entry.nameLength)
            || !inPool(entry.jsonOffset, entry.jsonLength)
            || uint64_t(entry.excludeFirst) + entry.excludeCount > loaded.m_excludes.size())
            return false;
    }
    for (const TextRef &ref : loaded.m_excludes) {
        if (!inPool(ref.offset, ref.length))
            return false;
    }
    for (const auto *table : {&loaded.m_specific, &loaded.m_specificExceptions}) {
        for (const KeyedEntry &keyed : *table) {
            if (keyed.entry >= loaded.m_entries.size())
                return false;
        }
        // forEntriesOf binary searches these tables, so unsorted input would make lookups miss.
        if (!std::is_sorted(table->begin(), table->end(), keyLess))
            return false;
    }
    for (const auto *list : {&loaded.m_generic, &loaded.m_genericExceptions}) {
        for (const uint32_t index : *list) {
            if (index >= loaded.m_entries.size())
                return false;
        }
    }
    *this = std::move(loaded);
    return true;
}

size_t ScriptletIndex::memoryBytes() const
{
    // Counts capacities rather than sizes, which is why build() trims them.
    return m_pool.capacity() + m_entries.capacity() * sizeof(Entry)
        + m_excludes.capacity() * sizeof(TextRef)
        + (m_specific.capacity() + m_specificExceptions.capacity()) * sizeof(KeyedEntry)
        + (m_generic.capacity() + m_genericExceptions.capacity()) * sizeof(uint32_t);
}

} // namespace orv::core
