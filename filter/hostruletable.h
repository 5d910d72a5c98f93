#pragma once

#include "filter/flathash.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace orv::core {

struct MatchRequest;
struct NetworkRule;

// The blocking rules that name nothing but a host ("||ads.example^", the lines of hosts files),
// perhaps limited to request types or a party ("$third-party", "$script"): most rules of the
// common lists. Each is kept as its text and host in one block of characters and found by the
// hash of the host, a few bytes per rule instead of a parsed rule.
class HostRuleTable
{
public:
    // Whether the rule can live in the table: a host rule with no option but types and party.
    static bool canHold(const NetworkRule &rule);

    // Room for about this many characters and rules, before adding them.
    void reserve(size_t chars, size_t rules)
    {
        m_text.reserve(chars);
        m_pending.reserve(rules);
    }
    // Adds a rule that canHold() before build(). Returns the rule's place, for widen().
    size_t add(const NetworkRule &rule);
    // Adds "||host^" as the parser keeps it, a rule of the host alone.
    size_t addPlain(std::string_view text);
    // A rule without a type option stops page loads as well (from a list of harmful sites).
    void widen(size_t place);
    void build();

    // The table's section of a stored engine, and back.
    void store(EngineFileWriter &out) const;
    bool load(EngineFileReader &in);

    // The text of a rule whose host is the request host or one of its parent domains and that
    // applies to the request's type; empty when there is none.
    std::string_view find(const MatchRequest &request) const;

    // Starts loading what find() will read for the request.
    void prefetch(const MatchRequest &request) const;

    bool empty() const { return m_pending.empty() && m_byHost.empty(); }
    size_t memoryBytes() const;

private:
    struct Entry
    {
        uint32_t text;
        uint32_t host;
        uint16_t textLength;
        uint8_t hostLength;
        uint8_t party; // 0 any, 1 first party only, 2 third party only
        uint16_t types; // ResourceType bits
    };
    std::string_view textOf(uint32_t at, uint32_t length) const
    {
        return std::string_view(m_chars.data() + at, length);
    }

    std::string m_text; // the characters while adding
    detail::FlatArray<char> m_chars;
    std::vector<Entry> m_pending;
    detail::FlatBuckets<Entry> m_byHost;
};

} // namespace orv::core
