#pragma once

#include "filter/scriptletlibrary.h"
#include "filter/scriptletrule.h"

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orv::core {

// The scriptlet rules of an engine, filled with add(), frozen with build(). Everything it
// keeps is plain data in a few arrays (a text pool, fixed-size entries, sorted key tables), so
// that a stored engine can write it as one section (serialize) and take it back (load).
class ScriptletIndex
{
public:
    void add(const ScriptletRule &rule);
    void build();

    // The calls for a frame host (normalised), leaving out the specific or the generic ones:
    // no duplicates, specific ones first; exceptions for the host taken out, and none at all
    // when an exception for every scriptlet ("#@#+js()") covers the host.
    std::vector<ScriptletCall> select(
        std::string_view host, bool skipSpecific, bool skipGeneric) const;
    // Whether there are generic calls ("##+js(…)" without domains).
    bool hasGeneric() const { return !m_generic.empty(); }
    bool empty() const { return m_entries.empty(); }

    // Appends the index to out; load() takes back what serialize() wrote (false, and the index
    // left empty, when the bytes are not such a section).
    void serialize(QByteArray &out) const;
    [[nodiscard]] bool load(QByteArrayView bytes);

    size_t memoryBytes() const;

    struct Entry
    {
        uint64_t callHash; // of the call's JSON text
        uint32_t nameOffset; // into the pool
        uint32_t nameLength;
        uint32_t jsonOffset;
        uint32_t jsonLength;
        uint32_t excludeFirst; // into the domain references
        uint32_t excludeCount;
        uint32_t flags; // bit 0: exception, bit 1: every scriptlet ("#@#+js()")
        uint32_t reserved;
    };
    struct KeyedEntry
    {
        uint64_t key; // hash of an include domain (detail::hashHost)
        uint32_t entry;
        uint32_t reserved;
    };
    struct TextRef
    {
        uint32_t offset;
        uint32_t length;
    };

private:
    std::string_view text(uint32_t offset, uint32_t length) const
    {
        return std::string_view(m_pool).substr(offset, length);
    }
    bool excludedOn(const Entry &entry, std::string_view host, std::string_view entity) const;
    template<typename F>
    void forEntriesOf(const std::vector<KeyedEntry> &table, uint64_t key, F &&f) const;

    std::string m_pool;
    std::vector<Entry> m_entries;
    std::vector<TextRef> m_excludes; // exclude domains of the entries, in the pool
    std::vector<KeyedEntry> m_specific; // hiding calls by include domain, sorted by key
    std::vector<KeyedEntry> m_specificExceptions;
    std::vector<uint32_t> m_generic; // calls without include domains
    std::vector<uint32_t> m_genericExceptions;
};

} // namespace orv::core
