#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

// Hashing and a frozen hash table of buckets, shared by the rule indexes and the cosmetic tables.
namespace orv::core::detail {

// 64-bit FNV-1a with a final mix; incremental through hashByte, finished by hashFinish.
constexpr uint64_t HashSeed = 0xcbf29ce484222325ull;
constexpr uint64_t hashByte(uint64_t h, unsigned char c)
{
    return (h ^ c) * 0x100000001b3ull;
}
constexpr uint64_t hashFinish(uint64_t h)
{
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    return h | 1; // never 0, which marks a free slot
}
inline uint64_t hashBytes(std::string_view text)
{
    uint64_t h = HashSeed;
    for (unsigned char c : text)
        h = hashByte(h, c);
    return hashFinish(h);
}

// Maps a 64-bit key to a run of items. Filled with add(), frozen with build(); afterwards
// read-only. Items of one key keep the order in which they were added.
template<typename T>
class FlatBuckets
{
public:
    void add(uint64_t key, T item) { m_pending.emplace_back(key, std::move(item)); }
    bool empty() const { return m_items.empty() && m_pending.empty(); }
    size_t size() const { return m_items.size(); }

    void build()
    {
        std::stable_sort(m_pending.begin(), m_pending.end(),
            [](const auto &a, const auto &b) { return a.first < b.first; });
        size_t keys = 0;
        for (size_t i = 0; i < m_pending.size(); ++i)
            keys += (i == 0 || m_pending[i].first != m_pending[i - 1].first);
        size_t capacity = 16;
        while (capacity < keys * 2)
            capacity *= 2;
        m_slots.assign(capacity, Slot {});
        m_mask = capacity - 1;
        m_items.clear();
        m_items.reserve(m_pending.size());
        for (size_t i = 0; i < m_pending.size();) {
            const uint64_t key = m_pending[i].first;
            const uint32_t begin = uint32_t(m_items.size());
            for (; i < m_pending.size() && m_pending[i].first == key; ++i)
                m_items.push_back(std::move(m_pending[i].second));
            size_t at = key & m_mask;
            while (m_slots[at].key != 0)
                at = (at + 1) & m_mask;
            m_slots[at] = Slot {key, begin, uint32_t(m_items.size())};
        }
        std::vector<std::pair<uint64_t, T>>().swap(m_pending);
    }

    std::span<const T> find(uint64_t key) const
    {
        if (m_items.empty())
            return {};
        size_t at = key & m_mask;
        for (;;) {
            const Slot &slot = m_slots[at];
            if (slot.key == key)
                return {m_items.data() + slot.begin, m_items.data() + slot.end};
            if (slot.key == 0)
                return {};
            at = (at + 1) & m_mask;
        }
    }

    size_t memoryBytes() const
    {
        return m_slots.capacity() * sizeof(Slot) + m_items.capacity() * sizeof(T);
    }

private:
    struct Slot
    {
        uint64_t key = 0;
        uint32_t begin = 0;
        uint32_t end = 0;
    };
    std::vector<std::pair<uint64_t, T>> m_pending;
    std::vector<Slot> m_slots;
    std::vector<T> m_items;
    size_t m_mask = 0;
};

// Token characters of URLs and patterns: ASCII letters, digits and "%".
inline bool isTokenChar(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '%' || (c >= 'A' && c <= 'Z');
}

} // namespace orv::core::detail
