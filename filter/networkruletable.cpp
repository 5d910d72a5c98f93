/*
 * Turns network rules into flat byte records and back, and keeps a table of rules that either owns
 * parsed objects or holds loaded records that are decoded one at a time on demand. A record is a
 * flags word, the type mask, the rule text and pattern, then only those optional parts whose flag
 * is set, in a fixed order that encoding and decoding must share. A table built with add then
 * freeze points each slot at an owned rule. A table filled by load starts with empty slots, and
 * decode fills a slot the first time it is asked, using an atomic compare-exchange so that
 * concurrent callers agree on one object. store writes the cumulative record ends, then the bytes
 * of every record.
 */
#include "filter/networkruletable.h"

#include <cstring>

namespace orv::core {

namespace {

// Flags of a stored rule.
enum RecordFlag : uint32_t {
    // Each bit marks a boolean field or the presence of an optional part; the optional parts
    // follow in the record in the order encodeNetworkRule writes them.
    Exception = 1u << 0,
    Important = 1u << 1,
    MatchCase = 1u << 2,
    HostAnchored = 1u << 3,
    StartAnchored = 1u << 4,
    EndAnchored = 1u << 5,
    HasRegex = 1u << 6,
    HasRequiredLiteral = 1u << 7,
    HasParty = 1u << 8,
    ThirdParty = 1u << 9,
    HasInclude = 1u << 10,
    HasExclude = 1u << 11,
    Generichide = 1u << 12,
    Elemhide = 1u << 13,
    Specifichide = 1u << 14,
    Genericblock = 1u << 15,
    Popup = 1u << 16,
    HasHostName = 1u << 17,
    HasExtras = 1u << 18,
};
enum ExtrasFlag : uint32_t {
    HasToInclude = 1u << 0,
    HasToExclude = 1u << 1,
    RedirectOnly = 1u << 2,
    HasRemoveParam = 1u << 3,
    ParamNegated = 1u << 4,
    ParamRegex = 1u << 5,
};

// Writes the value's bytes in native order, so a record is read back correctly only with the same
// byte layout.
void putU32(std::string &out, uint32_t value)
{
    out.append(reinterpret_cast<const char *>(&value), sizeof value);
}
// A 4-byte length followed by the bytes, with no terminator.
void putText(std::string &out, std::string_view text)
{
    putU32(out, uint32_t(text.size()));
    out.append(text);
}
void putTexts(std::string &out, const std::vector<std::string> &texts)
{
    putU32(out, uint32_t(texts.size()));
    for (const std::string &text : texts)
        putText(out, text);
}
// Only the case flag and the source are kept, and RecordReader::regex builds a new expression from
// them.
void putRegex(std::string &out, const UrlExpression &regex)
{
    putU32(out, regex.caseInsensitive() ? 1 : 0);
    putText(out, regex.source());
}

// Reads a record; any read past its end fails the whole record.
class RecordReader
{
public:
    explicit RecordReader(std::string_view record)
        : m_text(record)
    { }
    // Trailing bytes also fail the record, not only reads past its end.
    bool ok() const { return m_ok && m_at == m_text.size(); }

    uint32_t u32()
    {
        uint32_t value = 0;
        // m_at never exceeds the size, so the subtraction cannot wrap.
        if (!m_ok || m_text.size() - m_at < sizeof value) {
            m_ok = false;
            return 0;
        }
        std::memcpy(&value, m_text.data() + m_at, sizeof value);
        m_at += sizeof value;
        return value;
    }
    std::string text()
    {
        const uint32_t length = u32();
        if (!m_ok || m_text.size() - m_at < length) {
            m_ok = false;
            return {};
        }
        std::string value(m_text.substr(m_at, length));
        m_at += length;
        return value;
    }
    std::vector<std::string> texts()
    {
        const uint32_t count = u32();
        std::vector<std::string> values;
        // Every text takes at least its length field.
        if (!m_ok || count > (m_text.size() - m_at) / sizeof(uint32_t)) {
            m_ok = false;
            return values;
        }
        // The count was bounded by the bytes left, so a corrupt count cannot force a huge
        // reservation: with 12 bytes left, at most 3 texts are allowed.
        values.reserve(count);
        // Stops at the first failed text; the partial vector is returned, but the record is
        // rejected through ok().
        for (uint32_t i = 0; i < count && m_ok; ++i)
            values.push_back(text());
        return values;
    }
    std::unique_ptr<UrlExpression> regex()
    {
        const bool caseInsensitive = u32() != 0;
        const std::string source = text();
        if (!m_ok)
            return nullptr;
        return std::make_unique<UrlExpression>(source, caseInsensitive);
    }

private:
    std::string_view m_text;
    size_t m_at = 0;
    bool m_ok = true;
};

// What a record that cannot be read turns into: a rule that matches nothing.
const NetworkRule &unreadableRule()
{
    // A single shared instance whose address the destructor recognises, so it is never deleted. A
    // type mask of 0 makes matches reject every request type.
    static const NetworkRule rule = [] {
        NetworkRule never;
        never.typeMask = 0;
        never.hostName = std::string("\x01");
        return never;
    }();
    return rule;
}

} // namespace

void encodeNetworkRule(const NetworkRule &rule, std::string &out)
{
    uint32_t flags = 0;
    const auto flag = [&flags](bool on, uint32_t bit) {
        if (on)
            flags |= bit;
    };
    flag(rule.exception, Exception);
    flag(rule.important, Important);
    flag(rule.matchCase, MatchCase);
    flag(rule.hostAnchored, HostAnchored);
    flag(rule.startAnchored, StartAnchored);
    flag(rule.endAnchored, EndAnchored);
    flag(rule.regex != nullptr, HasRegex);
    flag(rule.requiredLiteral.has_value(), HasRequiredLiteral);
    flag(rule.thirdParty.has_value(), HasParty);
    flag(rule.thirdParty.value_or(false), ThirdParty);
    flag(rule.includeDomains.has_value(), HasInclude);
    flag(rule.excludeDomains.has_value(), HasExclude);
    flag(rule.generichide, Generichide);
    flag(rule.elemhide, Elemhide);
    flag(rule.specifichide, Specifichide);
    flag(rule.genericblock, Genericblock);
    flag(rule.popup, Popup);
    flag(rule.hostName.has_value(), HasHostName);
    flag(rule.extras != nullptr, HasExtras);
    // Fixed fields first (flags, type mask, text, pattern), then the optional parts in flag order;
    // decodeNetworkRule reads in exactly this sequence.
    putU32(out, flags);
    putU32(out, rule.typeMask);
    putText(out, rule.text);
    putText(out, rule.pattern);
    if (rule.regex)
        putRegex(out, *rule.regex);
    if (rule.requiredLiteral)
        putText(out, *rule.requiredLiteral);
    if (rule.includeDomains)
        putTexts(out, *rule.includeDomains);
    if (rule.excludeDomains)
        putTexts(out, *rule.excludeDomains);
    if (rule.hostName)
        putText(out, *rule.hostName);
    // Without extras the record ends here, and HasExtras is clear.
    if (!rule.extras)
        return;
    const RuleExtras &extras = *rule.extras;
    uint32_t extraFlags = 0;
    if (extras.toInclude)
        extraFlags |= HasToInclude;
    if (extras.toExclude)
        extraFlags |= HasToExclude;
    if (extras.redirectOnly)
        extraFlags |= RedirectOnly;
    if (extras.removeParam) {
        extraFlags |= HasRemoveParam;
        if (extras.removeParam->negated)
            extraFlags |= ParamNegated;
        if (extras.removeParam->regex)
            extraFlags |= ParamRegex;
    }
    putU32(out, extraFlags);
    // A negative priority is stored as its two's-complement bits, and int() on decoding turns it
    // back into the same value.
    putU32(out, uint32_t(extras.redirectPriority));
    // The 16-bit mask is widened to a full word and narrowed again on decoding.
    putU32(out, extras.methods);
    putText(out, extras.redirect);
    if (extras.toInclude)
        putTexts(out, *extras.toInclude);
    if (extras.toExclude)
        putTexts(out, *extras.toExclude);
    if (extras.removeParam) {
        putText(out, extras.removeParam->name);
        if (extras.removeParam->regex)
            putRegex(out, *extras.removeParam->regex);
    }
}

std::unique_ptr<NetworkRule> decodeNetworkRule(std::string_view record)
{
    // After a failed read the reader keeps returning zeros and empty values, so one ok() check at
    // the end is enough.
    RecordReader in(record);
    auto rule = std::make_unique<NetworkRule>();
    const uint32_t flags = in.u32();
    rule->exception = flags & Exception;
    rule->important = flags & Important;
    rule->matchCase = flags & MatchCase;
    rule->hostAnchored = flags & HostAnchored;
    rule->startAnchored = flags & StartAnchored;
    rule->endAnchored = flags & EndAnchored;
    rule->generichide = flags & Generichide;
    rule->elemhide = flags & Elemhide;
    rule->specifichide = flags & Specifichide;
    rule->genericblock = flags & Genericblock;
    rule->popup = flags & Popup;
    if (flags & HasParty)
        rule->thirdParty = bool(flags & ThirdParty);
    rule->typeMask = in.u32();
    rule->text = in.text();
    rule->pattern = in.text();
    if (flags & HasRegex) {
        rule->regex = in.regex();
    }
    if (flags & HasRequiredLiteral)
        rule->requiredLiteral = in.text();
    if (flags & HasInclude)
        rule->includeDomains = in.texts();
    if (flags & HasExclude)
        rule->excludeDomains = in.texts();
    if (flags & HasHostName)
        rule->hostName = in.text();
    if (flags & HasExtras) {
        RuleExtras &extras = rule->ensureExtras();
        const uint32_t extraFlags = in.u32();
        extras.redirectOnly = extraFlags & RedirectOnly;
        extras.redirectPriority = int(in.u32());
        extras.methods = uint16_t(in.u32());
        extras.redirect = in.text();
        if (extraFlags & HasToInclude)
            extras.toInclude = in.texts();
        if (extraFlags & HasToExclude)
            extras.toExclude = in.texts();
        if (extraFlags & HasRemoveParam) {
            ParamFilter &filter = extras.removeParam.emplace();
            filter.name = in.text();
            filter.negated = extraFlags & ParamNegated;
            if (extraFlags & ParamRegex)
                filter.regex = in.regex();
        }
    }
    // Rejects records that are cut short and records with bytes left over.
    if (!in.ok())
        return nullptr;
    return rule;
}

NetworkRuleTable::NetworkRuleTable() = default;

// Slots of a frozen table point into m_owned. Only a loaded table, where m_owned is empty, owns
// the objects decode made.
NetworkRuleTable::~NetworkRuleTable()
{
    // The objects made from records belong to the table; owned ones are freed with m_owned.
    if (!m_objects || !m_owned.empty())
        return;
    for (uint32_t i = 0; i < m_count; ++i) {
        // Empty slots delete a null pointer, which does nothing.
        const NetworkRule *rule = m_objects[i].load(std::memory_order_acquire);
        if (rule != &unreadableRule())
            delete rule;
    }
}

// The returned number is the rule's position, and the same number indexes its slot after freeze.
uint32_t NetworkRuleTable::add(std::unique_ptr<NetworkRule> rule)
{
    m_owned.push_back(std::move(rule));
    return uint32_t(m_owned.size() - 1);
}

// The slots are sized to the rules present now, so every add must come before this call.
void NetworkRuleTable::freeze()
{
    m_owned.shrink_to_fit();
    m_count = uint32_t(m_owned.size());
    m_objects = std::make_unique<std::atomic<const NetworkRule *>[]>(m_count);
    for (uint32_t i = 0; i < m_count; ++i)
        m_objects[i].store(m_owned[i].get(), std::memory_order_relaxed);
}

// Record bytes run from the previous record's end to this one's. With ends {10, 25}, record 1 is
// bytes 10 to 24. Decoding happens outside any lock, so two threads may both decode the same
// record.
const NetworkRule *NetworkRuleTable::decode(uint32_t number) const
{
    const uint32_t begin = number ? m_recordEnds[number - 1] : 0;
    const uint32_t end = m_recordEnds[number];
    std::unique_ptr<NetworkRule> made =
        decodeNetworkRule(std::string_view(m_records.data() + begin, end - begin));
    const NetworkRule *rule = made ? made.get() : &unreadableRule();
    const NetworkRule *expected = nullptr;
    if (m_objects[number].compare_exchange_strong(
            expected, rule, std::memory_order_acq_rel, std::memory_order_acquire)) {
        // The slot now holds the object, and the destructor frees it.
        made.release();
        return rule;
    }
    // Another thread made it first; its object stays, this one goes.
    return expected;
}

// Each end is the cumulative size after that record, which is the form load checks and decode
// reads.
void NetworkRuleTable::store(EngineFileWriter &out) const
{
    std::string records;
    std::vector<uint32_t> ends;
    ends.reserve(m_count);
    for (uint32_t i = 0; i < m_count; ++i) {
        encodeNetworkRule(*at(i), records);
        ends.push_back(uint32_t(records.size()));
    }
    out.array(ends);
    out.array(std::span<const char>(records.data(), records.size()));
}

// Ends must not decrease and must stay within the bytes, so every record slice that decode takes
// is in range.
bool NetworkRuleTable::load(EngineFileReader &in)
{
    if (!m_recordEnds.load(in) || !m_records.load(in))
        return false;
    uint32_t previous = 0;
    for (const uint32_t end : m_recordEnds) {
        if (end < previous || end > m_records.size())
            return false;
        previous = end;
    }
    // The count must fit the 32-bit rule numbers.
    if (m_recordEnds.size() >= UINT32_MAX)
        return false;
    m_count = uint32_t(m_recordEnds.size());
    // All slots start empty, and each rule is decoded the first time decode is asked for it.
    m_objects = std::make_unique<std::atomic<const NetworkRule *>[]>(m_count);
    return true;
}

} // namespace orv::core
