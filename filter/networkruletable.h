#pragma once

#include "filter/flathash.h"
#include "filter/networkrule.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace orv::core {

// The network rule objects of an engine, by number. A compiled engine owns them; an engine
// loaded from its stored file keeps each rule as a compact record in the file and makes its
// object the first time a lookup needs it (most rules are never asked for in a session).
// Lookups are lock-free from any thread.
class NetworkRuleTable
{
public:
    NetworkRuleTable();
    ~NetworkRuleTable();
    NetworkRuleTable(const NetworkRuleTable &) = delete;
    NetworkRuleTable &operator=(const NetworkRuleTable &) = delete;

    void reserve(size_t rules) { m_owned.reserve(rules); }
    // Takes a rule before freeze(); returns its number.
    uint32_t add(std::unique_ptr<NetworkRule> rule);
    // Ends the adding; the numbers can be looked up from now on.
    void freeze();

    uint32_t size() const { return m_count; }
    const NetworkRule *at(uint32_t number) const
    {
        const NetworkRule *rule = m_objects[number].load(std::memory_order_acquire);
        return rule ? rule : decode(number);
    }

    void store(EngineFileWriter &out) const;
    bool load(EngineFileReader &in);

private:
    const NetworkRule *decode(uint32_t number) const;

    std::vector<std::unique_ptr<NetworkRule>> m_owned;
    mutable std::unique_ptr<std::atomic<const NetworkRule *>[]> m_objects;
    uint32_t m_count = 0;
    // Loaded: where each record ends in m_records.
    detail::FlatArray<uint32_t> m_recordEnds;
    detail::FlatArray<char> m_records;
};

// The stored form of one rule, and back; decoding returns null for a record it cannot read.
void encodeNetworkRule(const NetworkRule &rule, std::string &out);
std::unique_ptr<NetworkRule> decodeNetworkRule(std::string_view record);

} // namespace orv::core
