#pragma once

#include "filter/enginefile.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

// Hashing and a frozen hash table of buckets, shared by the rule indexes and the cosmetic tables.
namespace orv::core::detail {

// A fast byte hash: rotate and xor per byte (two cycles of latency), then a strong final mix.
// Collisions are harmless wherever these hashes are used: every lookup verifies what it finds.
constexpr uint64_t HashSeed = 0x9e3779b97f4a7c15ull;
constexpr uint64_t hashByte(uint64_t h, unsigned char c)
{
    return ((h << 7) | (h >> 57)) ^ c;
}
constexpr uint64_t hashFinish(uint64_t h)
{
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ull;
    h ^= h >> 33;
    return h;
}
inline uint64_t hashBytes(std::string_view text)
{
    uint64_t h = HashSeed;
    for (unsigned char c : text)
        h = hashByte(h, c);
    return hashFinish(h);
}

// Tokens (runs of letters, digits and "%") are hashed eight bytes at a time. The padded form
// may read up to seven bytes past the end of the token, which the caller must have allocated.
constexpr uint64_t TokenMultiplier = 0x9fb21c651e98df25ull;
constexpr uint64_t mixTokenWord(uint64_t h, uint64_t word)
{
    h = (h ^ word) * TokenMultiplier;
    return h ^ (h >> 29);
}
inline uint64_t hashTokenPadded(const unsigned char *text, size_t length)
{
    uint64_t h = HashSeed ^ length;
    size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        uint64_t v;
        std::memcpy(&v, text + i, 8);
        h = mixTokenWord(h, v);
    }
    if (i < length) {
        uint64_t v;
        std::memcpy(&v, text + i, 8);
        h = mixTokenWord(h, v & (~uint64_t(0) >> (8 * (8 - (length - i)))));
    }
    return hashFinish(h);
}
// The same hash without reading past the token.
inline uint64_t hashToken(std::string_view token)
{
    uint64_t h = HashSeed ^ token.size();
    for (size_t i = 0; i < token.size(); i += 8) {
        uint64_t v = 0;
        std::memcpy(&v, token.data() + i, std::min<size_t>(8, token.size() - i));
        h = mixTokenWord(h, v);
    }
    return hashFinish(h);
}

// Host names and domains are hashed from their last byte backwards, so that one pass over a
// host yields the keys of all its label suffixes.
inline uint64_t hashHost(std::string_view host)
{
    uint64_t h = HashSeed;
    for (size_t i = host.size(); i-- > 0;)
        h = hashByte(h, static_cast<unsigned char>(host[i]));
    return hashFinish(h);
}

// Keys of the label suffixes of a host, longest first (a.b.c, b.c, c), with their offsets.
// A host has at most 127 labels; longer texts keep their last 128.
struct HostSuffixes
{
    uint64_t keys[128];
    uint32_t starts[128];
    size_t count = 0;

    HostSuffixes() = default;
    // Copies only the keys in use.
    HostSuffixes(const HostSuffixes &other) { *this = other; }
    HostSuffixes &operator=(const HostSuffixes &other)
    {
        count = other.count;
        std::copy(other.keys, other.keys + count, keys);
        std::copy(other.starts, other.starts + count, starts);
        return *this;
    }
    explicit HostSuffixes(std::string_view host) { assign(host); }
    void assign(std::string_view host)
    {
        uint64_t tmpKeys[128];
        uint32_t tmpStarts[128];
        size_t n = 0;
        uint64_t h = HashSeed;
        for (size_t i = host.size(); i-- > 0;) {
            h = hashByte(h, static_cast<unsigned char>(host[i]));
            if (i == 0 || host[i - 1] == '.') {
                if (n == 128)
                    break;
                tmpKeys[n] = hashFinish(h);
                tmpStarts[n] = uint32_t(i);
                ++n;
            }
        }
        count = n;
        for (size_t k = 0; k < n; ++k) {
            keys[k] = tmpKeys[n - 1 - k];
            starts[k] = tmpStarts[n - 1 - k];
        }
    }
};

// A read-only array that either owns its items or uses them where they lie in a stored engine
// file (which must outlive it).
template<typename T>
class FlatArray
{
public:
    FlatArray() = default;
    FlatArray(std::vector<T> items) { assign(std::move(items)); }
    FlatArray(FlatArray &&other) noexcept { *this = std::move(other); }
    FlatArray &operator=(FlatArray &&other) noexcept
    {
        const bool owned = other.m_data == other.m_owned.data();
        m_owned = std::move(other.m_owned);
        m_data = owned ? m_owned.data() : other.m_data;
        m_size = other.m_size;
        other.m_data = nullptr;
        other.m_size = 0;
        return *this;
    }
    FlatArray(const FlatArray &other) { *this = other; }
    FlatArray &operator=(const FlatArray &other)
    {
        if (this != &other) {
            m_owned.assign(other.begin(), other.end());
            m_data = m_owned.data();
            m_size = m_owned.size();
        }
        return *this;
    }

    void assign(std::vector<T> items)
    {
        m_owned = std::move(items);
        m_owned.shrink_to_fit();
        m_data = m_owned.data();
        m_size = m_owned.size();
    }
    void view(std::span<const T> items)
    {
        std::vector<T>().swap(m_owned);
        m_data = items.data();
        m_size = items.size();
    }

    const T *data() const { return m_data; }
    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    const T &operator[](size_t i) const { return m_data[i]; }
    const T &front() const { return m_data[0]; }
    const T *begin() const { return m_data; }
    const T *end() const { return m_data + m_size; }
    operator std::span<const T>() const { return {m_data, m_size}; }
    // Heap bytes only; the mapped ones belong to the file.
    size_t memoryBytes() const { return m_owned.capacity() * sizeof(T); }

    void store(EngineFileWriter &out) const { out.array(std::span<const T>(m_data, m_size)); }
    bool load(EngineFileReader &in)
    {
        view(in.array<T>());
        return in.ok();
    }

private:
    std::vector<T> m_owned;
    const T *m_data = nullptr;
    size_t m_size = 0;
};

// Maps a 64-bit key to a run of items. Filled with add(), frozen with build(); afterwards
// read-only. Items of one key keep the order in which they were added.
template<typename T>
class FlatBuckets
{
public:
    void add(uint64_t key, T item) { m_pending.emplace_back(uint32_t(key >> 32), std::move(item)); }
    bool empty() const { return m_items.empty() && m_pending.empty(); }
    size_t size() const { return m_items.size(); }

    void build()
    {
        std::stable_sort(m_pending.begin(), m_pending.end(),
            [](const auto &a, const auto &b) { return a.first < b.first; });
        size_t keys = 0;
        for (size_t i = 0; i < m_pending.size(); ++i)
            keys += (i == 0 || m_pending[i].first != m_pending[i - 1].first);
        // At most seven keys in ten slots: the bit filter in front turns most absent keys away
        // before they probe, so a fuller table costs little time and saves memory.
        const size_t capacity = std::max<size_t>(16, keys * 10 / 7 + 1);
        std::vector<Slot> slots(capacity, Slot {});
        std::vector<T> items;
        items.reserve(m_pending.size());
        for (size_t i = 0; i < m_pending.size();) {
            const uint32_t key = m_pending[i].first;
            const uint32_t begin = uint32_t(items.size());
            for (; i < m_pending.size() && m_pending[i].first == key; ++i)
                items.push_back(std::move(m_pending[i].second));
            size_t at = size_t((uint64_t(key) * capacity) >> 32);
            while (slots[at].end)
                at = at + 1 == capacity ? 0 : at + 1;
            slots[at] = Slot {key, begin, uint32_t(items.size())};
        }
        std::vector<std::pair<uint32_t, T>>().swap(m_pending);
        // A bit per key (16 bits of room each) in front of the table: most lookups are for
        // keys that are absent, and the bit set stays in the cache where the table does not.
        size_t bits = 1024;
        while (bits < keys * 16)
            bits *= 2;
        std::vector<uint64_t> filter(bits / 64, 0);
        m_filterMask = bits - 1;
        for (const Slot &slot : slots) {
            if (slot.end) {
                const size_t bit = slot.key & m_filterMask;
                filter[bit / 64] |= uint64_t(1) << (bit % 64);
            }
        }
        m_slots.assign(std::move(slots));
        m_items.assign(std::move(items));
        m_filter.assign(std::move(filter));
    }

    void store(EngineFileWriter &out) const
    {
        out.u64(m_filterMask);
        m_filter.store(out);
        m_slots.store(out);
        m_items.store(out);
    }
    // Reads what store() wrote and checks that every lookup stays inside the tables: the
    // filter has the size of its mask, every slot's run lies among the items, an empty slot
    // ends every probe, and valid() accepts every item.
    template<typename Valid>
    bool load(EngineFileReader &in, Valid &&valid)
    {
        m_filterMask = size_t(in.u64());
        if (!m_filter.load(in) || !m_slots.load(in) || !m_items.load(in))
            return false;
        if (m_items.empty())
            return true;
        if (m_filterMask == 0 || m_filterMask == ~size_t(0) || (m_filterMask & (m_filterMask + 1))
            || m_filter.size() != (m_filterMask + 1) / 64 || m_filterMask + 1 < 64
            || m_slots.empty())
            return false;
        bool open = false;
        for (const Slot &slot : m_slots) {
            if (slot.begin > slot.end || slot.end > m_items.size())
                return false;
            open = open || !slot.end;
        }
        if (!open)
            return false;
        for (const T &item : m_items) {
            if (!valid(item))
                return false;
        }
        return true;
    }

    // Starts loading what find(key) reads first, so that the lookups of one request wait for
    // memory together rather than one after the other.
    void prefetch(uint64_t fullKey) const
    {
        if (m_items.empty())
            return;
        const uint32_t key = uint32_t(fullKey >> 32);
        __builtin_prefetch(&m_filter[filterBit(key) / 64]);
        __builtin_prefetch(&m_slots[slotOf(key)]);
    }

    // The items under the key (those of any key sharing its 32-bit fingerprint included).
    std::span<const T> find(uint64_t fullKey) const
    {
        if (m_items.empty())
            return {};
        const uint32_t key = uint32_t(fullKey >> 32);
        const size_t bit = filterBit(key);
        if (!(m_filter[bit / 64] & (uint64_t(1) << (bit % 64))))
            return {};
        size_t at = slotOf(key);
        for (;;) {
            const Slot &slot = m_slots[at];
            if (!slot.end)
                return {};
            if (slot.key == key)
                return {m_items.data() + slot.begin, m_items.data() + slot.end};
            at = next(at);
        }
    }

    size_t memoryBytes() const
    {
        return m_slots.memoryBytes() + m_items.memoryBytes() + m_filter.memoryBytes();
    }

private:
    // A key and where its items are, so that a lookup goes from the slot straight to them;
    // an empty slot has no items (end 0).
    struct Slot
    {
        uint32_t key = 0;
        uint32_t begin = 0;
        uint32_t end = 0;
    };
    // The slot index comes from the key's high bits (scaled to the table, whatever its size),
    // the filter bit from its low bits.
    size_t slotOf(uint32_t key) const { return size_t((uint64_t(key) * m_slots.size()) >> 32); }
    size_t next(size_t at) const { return at + 1 == m_slots.size() ? 0 : at + 1; }
    size_t filterBit(uint32_t key) const { return key & m_filterMask; }

    std::vector<std::pair<uint32_t, T>> m_pending;
    FlatArray<uint64_t> m_filter;
    size_t m_filterMask = 0;
    FlatArray<Slot> m_slots;
    FlatArray<T> m_items;
};

// How common a byte is in URLs, roughly (0 rare, 3 very common): searches and filters anchor
// on the rarest bytes of a text.
inline int byteCommonness(unsigned char c)
{
    switch (c) {
    case ':':
    case '/':
    case '.':
    case 'e':
    case 'a':
    case 'o':
    case 't':
    case 'i':
    case 's':
    case 'c':
    case 'n':
    case 'r':
    case 'm':
    case 'p':
    case 'h':
    case 'w':
        return 3;
    case '-':
    case '_':
    case '=':
    case '&':
    case '?':
    case 'l':
    case 'd':
    case 'u':
    case 'g':
    case 'b':
    case 'f':
        return 2;
    default:
        return (c >= '0' && c <= '9') ? 2 : 0;
    }
}

// Token characters of URLs and patterns: ASCII letters, digits and "%".
struct TokenCharTable
{
    bool is[256] = {};
    constexpr TokenCharTable()
    {
        for (int c = 'a'; c <= 'z'; ++c)
            is[c] = is[c - 32] = true;
        for (int c = '0'; c <= '9'; ++c)
            is[c] = true;
        is[int('%')] = true;
    }
};
inline constexpr TokenCharTable TokenChars;
inline bool isTokenChar(unsigned char c)
{
    return TokenChars.is[c];
}

} // namespace orv::core::detail
