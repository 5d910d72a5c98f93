/*
 * Stores host-only blocking rules compactly and finds them by the hashes of a request's host
 * suffixes. Rules are added into m_text and m_pending. build() then freezes the characters into
 * m_chars and files each entry in m_byHost under the hash of its host, and find() walks the
 * request's suffix keys. Entries refer to text only by offset, so build() or load() must run
 * before find() or textOf is used.
 */
#include "filter/hostruletable.h"

#include "filter/matchrequest.h"
#include "filter/networkrule.h"

namespace orv::core {

bool HostRuleTable::canHold(const NetworkRule &rule)
{
    // The size limits match the entry fields: a host of at most 255 bytes fits hostLength, and a
    // text of at most 65535 bytes fits textLength.
    return rule.hostName && !rule.exception && !rule.important && !rule.regex
        && !rule.includeDomains && !rule.excludeDomains && !rule.extras && !rule.popup
        && !rule.genericblock && !rule.hostName->empty() && rule.hostName->size() <= 0xFF
        && rule.text.size() <= 0xFFFF && rule.typeMask <= AllResourceTypes;
}

size_t HostRuleTable::add(const NetworkRule &rule)
{
    const std::string_view text = rule.text;
    const std::string_view host = *rule.hostName;
    // 0 when the rule sets no party, 1 when it is limited to first-party requests, 2 when it is
    // limited to third-party requests.
    const uint8_t party = rule.thirdParty ? (*rule.thirdParty ? 2 : 1) : 0;
    Entry entry {uint32_t(m_text.size()), 0, uint16_t(text.size()), uint8_t(host.size()), party,
        uint16_t(rule.typeMask)};
    m_text.append(text);
    // "||host^" holds its host; a host written otherwise (in Unicode) follows the text.
    const size_t inText = text.find(host);
    if (inText != std::string_view::npos) {
        entry.host = entry.text + uint32_t(inText);
    } else {
        entry.host = uint32_t(m_text.size());
        m_text.append(host);
    }
    m_pending.push_back(entry);
    return m_pending.size() - 1;
}

size_t HostRuleTable::addPlain(std::string_view text)
{
    const uint32_t at = uint32_t(m_text.size());
    m_text.append(text);
    // The host starts after "||" and is three characters shorter than the text, so "||a.example^"
    // stores the host "a.example".
    m_pending.push_back({at, at + 2, uint16_t(text.size()), uint8_t(text.size() - 3), 0,
        uint16_t(DefaultResourceTypes)});
    return m_pending.size() - 1;
}

void HostRuleTable::widen(size_t place)
{
    Entry &entry = m_pending[place];
    // An explicit type option is kept as written; only the default mask is widened.
    if (entry.types == DefaultResourceTypes)
        entry.types = AllResourceTypes;
}

void HostRuleTable::build()
{
    // m_chars must hold the characters before the loop, because textOf reads them to hash each
    // host.
    m_chars.assign(std::vector<char>(m_text.begin(), m_text.end()));
    std::string().swap(m_text);
    for (const Entry &entry : m_pending)
        m_byHost.add(detail::hashHost(textOf(entry.host, entry.hostLength)), entry);
    std::vector<Entry>().swap(m_pending);
    m_byHost.build();
}

void HostRuleTable::store(EngineFileWriter &out) const
{
    m_chars.store(out);
    m_byHost.store(out);
}

bool HostRuleTable::load(EngineFileReader &in)
{
    if (!m_chars.load(in))
        return false;
    const size_t chars = m_chars.size();
    // Each loaded entry must lie inside the loaded characters before textOf may read it.
    return m_byHost.load(in, [chars](const Entry &entry) {
        return size_t(entry.text) + entry.textLength <= chars
            && size_t(entry.host) + entry.hostLength <= chars;
    }) && in.ok();
}

std::string_view HostRuleTable::find(const MatchRequest &request) const
{
    if (m_byHost.empty())
        return {};
    const uint16_t type = uint16_t(1u << request.type);
    // A third-party request skips party 1 rules and a first-party request skips party 2 rules.
    // Party 0 never equals refused, so those rules always pass.
    const uint8_t refused = request.thirdParty ? 1 : 2;
    const std::string_view host = request.host();
    const detail::HostSuffixes &suffixes = request.hostSuffixes;
    // Suffixes run longest first, so the most specific host rule wins. The host text is compared
    // because a bucket may hold other hosts under the same key.
    for (size_t k = 0; k < suffixes.count; ++k) {
        for (const Entry &entry : m_byHost.find(suffixes.keys[k])) {
            if (!(entry.types & type) || entry.party == refused)
                continue;
            if (host.substr(suffixes.starts[k]) == textOf(entry.host, entry.hostLength))
                return textOf(entry.text, entry.textLength);
        }
    }
    return {};
}

void HostRuleTable::prefetch(const MatchRequest &request) const
{
    for (size_t k = 0; k < request.hostSuffixes.count; ++k)
        m_byHost.prefetch(request.hostSuffixes.keys[k]);
}

size_t HostRuleTable::memoryBytes() const
{
    return m_chars.memoryBytes() + m_byHost.memoryBytes();
}

} // namespace orv::core
