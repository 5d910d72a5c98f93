#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orv::core {

namespace detail {
struct HostSuffixes;
}

// The Public Suffix List: normal rules (co.uk), wildcard rules (*.ck, stored as ck) and
// exception rules (!www.ck, stored as www.ck), ASCII-lowercase and in ACE form. The three sets
// share one open-addressing table, so a suffix costs one probe however many sets it is in.
class PublicSuffixTable
{
public:
    // The process-wide table, loaded from the built-in list on first use (thread-safe).
    static const PublicSuffixTable &instance();
    // A table from list text (tests and tools).
    static PublicSuffixTable fromText(std::string_view text);

    bool isNormalRule(std::string_view suffix) const { return flags(suffix) & Normal; }
    bool isWildcardRule(std::string_view suffix) const { return flags(suffix) & Wildcard; }
    bool isExceptionRule(std::string_view suffix) const { return flags(suffix) & Exception; }
    int normalRuleCount() const { return m_counts[0]; }
    int wildcardRuleCount() const { return m_counts[1]; }
    int exceptionRuleCount() const { return m_counts[2]; }

    // Registrable domain of a host, normalised first (see registrableDomain).
    std::string registrableDomain(std::string_view host) const;
    // The registrable part of a normalised host that has a dot and is not an address.
    std::string_view registrableSuffix(std::string_view normalizedHost) const;
    // The same with the suffix keys of the host already computed.
    std::string_view registrableSuffix(
        std::string_view normalizedHost, const detail::HostSuffixes &suffixes) const;

private:
    enum Flag : uint8_t { Normal = 1, Wildcard = 2, Exception = 4 };
    struct Slot
    {
        uint64_t hash = 0; // 0: free

        uint32_t offset = 0;
        uint16_t length = 0;
        uint8_t flags = 0;
    };

    void insert(std::string_view rule, Flag flag);
    uint8_t flags(std::string_view suffix) const;
    uint8_t flags(std::string_view suffix, uint64_t hash) const;

    std::vector<Slot> m_slots;
    std::string m_pool;
    uint64_t m_mask = 0;
    int m_used = 0;
    int m_counts[3] = {0, 0, 0};
};

} // namespace orv::core
