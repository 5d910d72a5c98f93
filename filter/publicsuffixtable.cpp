/*
 * Loads the public suffix list from a gzip-compressed Qt resource into a hash table of rules, and
 * answers which part of a host name is registrable. instance() inflates the resource once,
 * fromText() turns each line into a rule with a Normal, Wildcard or Exception flag, and insert()
 * keeps all rule text in one pool that slots point into by offset and length. Lookups reuse the
 * suffix hashes from detail::HostSuffixes, so no suffix is hashed twice, and registrableSuffix()
 * turns the flags it finds into a count of public labels.
 */
#include "filter/publicsuffixtable.h"

#include "filter/flathash.h"
#include "filter/hostnames.h"

#include <QFile>
#include <QLoggingCategory>
#include <QUrl>

#include <mutex>
#include <zlib.h>

static void initCoreResources()
{
    Q_INIT_RESOURCE(orv_core_resources);
}

namespace orv::core {

namespace {

Q_LOGGING_CATEGORY(lcPsl, "orv.filter.psl")

std::string gunzip(const QByteArray &data)
{
    std::string out;
    z_stream stream {};
    // Window bits 31 (15 + 16) make zlib expect a gzip header and trailer, not a raw zlib stream.
    if (inflateInit2(&stream, 31) != Z_OK)
        return out;
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    stream.avail_in = uInt(data.size());
    constexpr size_t Step = 64 * 1024;
    int status = Z_OK;
    while (status == Z_OK) {
        const size_t done = out.size();
        out.resize(done + Step);
        stream.next_out = reinterpret_cast<Bytef *>(out.data() + done);
        stream.avail_out = uInt(Step);
        status = inflate(&stream, Z_NO_FLUSH);
        out.resize(done + Step - stream.avail_out);
        // Z_BUF_ERROR with no input left means the data stopped before the stream end; breaking
        // here avoids looping forever, and the status check below turns it into an empty result.
        if (status == Z_BUF_ERROR && stream.avail_in == 0)
            break;
    }
    inflateEnd(&stream);
    if (status != Z_STREAM_END) {
        qCWarning(lcPsl) << "public suffix list does not decompress";
        return {};
    }
    return out;
}

std::string_view trimmed(std::string_view s)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    return s;
}

// The rule in ACE form, lowercase; empty when it does not convert.
std::string toAceRule(std::string_view rule)
{
    bool plain = true;
    for (unsigned char c : rule) {
        if (c >= 0x80)
            plain = false;
    }
    // ASCII rules without "xn--" only need lowercasing, which skips the Qt string round trip for
    // most lines of the list.
    if (plain && rule.find("xn--") == std::string_view::npos
        && rule.find_first_not_of(
               "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-.")
            == std::string_view::npos)
        return toLowerAscii(rule);
    const QByteArray ace = QUrl::toAce(QString::fromUtf8(rule.data(), qsizetype(rule.size())));
    return toLowerAscii(std::string_view(ace.constData(), size_t(ace.size())));
}

} // namespace

PublicSuffixTable PublicSuffixTable::fromText(std::string_view text)
{
    PublicSuffixTable table;
    // The slot count must stay a power of two, because m_mask replaces a modulo when probing.
    table.m_slots.assign(32768, Slot {});
    table.m_mask = table.m_slots.size() - 1;
    size_t pos = 0;
    // The loop runs up to and including pos == size, so a last line without a newline is still
    // read; a trailing newline only adds an empty line, which is skipped.
    while (pos <= text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = trimmed(text.substr(pos, end - pos));
        pos = end + 1;
        // Only the text before the first space counts as the rule.
        const size_t space = line.find(' ');
        if (space != std::string_view::npos)
            line = line.substr(0, space);
        if (line.empty() || line.starts_with("//"))
            continue;
        Flag flag = Normal;
        if (line.starts_with('!')) {
            flag = Exception;
            line.remove_prefix(1);
        } else if (line.starts_with("*.")) {
            flag = Wildcard;
            line.remove_prefix(2);
        }
        const std::string rule = toAceRule(line);
        if (!rule.empty())
            table.insert(rule, flag);
    }
    return table;
}

void PublicSuffixTable::insert(std::string_view rule, Flag flag)
{
    // Growing once the table would be more than half full keeps probe runs short and makes sure a
    // free slot always exists. Without a free slot, the probe loops here and in flags() would
    // never end.
    if (size_t(m_used + 1) * 2 > m_slots.size()) {
        // Grow: re-insert every slot into a table twice the size.
        std::vector<Slot> old;
        old.swap(m_slots);
        m_slots.assign(old.size() * 2, Slot {});
        m_mask = m_slots.size() - 1;
        for (const Slot &slot : old) {
            if (slot.hash == 0)
                continue;
            size_t at = slot.hash & m_mask;
            while (m_slots[at].hash != 0)
                at = (at + 1) & m_mask;
            m_slots[at] = slot;
        }
    }
    const uint64_t hash = detail::hashHost(rule) | 1; // 0 marks a free slot
    size_t at = hash & m_mask;
    while (m_slots[at].hash != 0) {
        Slot &slot = m_slots[at];
        if (slot.hash == hash
            && std::string_view(m_pool).substr(slot.offset, slot.length) == rule) {
            // A rule that is listed twice adds to a per-flag count only the first time it gets
            // that flag, so m_counts counts distinct rules per flag (index 0 Normal, 1 Wildcard, 2
            // Exception).
            if (!(slot.flags & flag))
                ++m_counts[flag == Normal ? 0 : flag == Wildcard ? 1 : 2];
            slot.flags |= flag;
            return;
        }
        at = (at + 1) & m_mask;
    }
    m_slots[at] = Slot {hash, uint32_t(m_pool.size()), uint16_t(rule.size()), uint8_t(flag)};
    m_pool.append(rule);
    ++m_used;
    ++m_counts[flag == Normal ? 0 : flag == Wildcard ? 1 : 2];
}

uint8_t PublicSuffixTable::flags(std::string_view suffix) const
{
    return flags(suffix, detail::hashHost(suffix));
}

uint8_t PublicSuffixTable::flags(std::string_view suffix, uint64_t hash) const
{
    if (m_used == 0)
        return 0;
    // The same | 1 as in insert(), so a hash computed by the caller matches the stored one.
    hash |= 1;
    size_t at = hash & m_mask;
    for (;;) {
        const Slot &slot = m_slots[at];
        if (slot.hash == 0)
            return 0;
        if (slot.hash == hash && slot.length == suffix.size()
            && std::string_view(m_pool).substr(slot.offset, slot.length) == suffix)
            return slot.flags;
        at = (at + 1) & m_mask;
    }
}

const PublicSuffixTable &PublicSuffixTable::instance()
{
    static std::once_flag once;
    static PublicSuffixTable table;
    // call_once makes concurrent first callers wait for a single load; a missing resource ends the
    // process.
    std::call_once(once, [] {
        initCoreResources();
        QFile file(QStringLiteral(":/psl/public_suffix_list.dat.gz"));
        if (!file.open(QIODevice::ReadOnly))
            qFatal("Public Suffix List fehlt");
        table = fromText(gunzip(file.readAll()));
    });
    return table;
}

std::string_view PublicSuffixTable::registrableSuffix(std::string_view host) const
{
    return registrableSuffix(host, detail::HostSuffixes(host));
}

std::string_view PublicSuffixTable::registrableSuffix(
    std::string_view host, const detail::HostSuffixes &suffixes) const
{
    const size_t n = suffixes.count;
    size_t publicLabels = 0;
    bool byException = false;
    size_t best = 1; // the implicit rule "*"
    // j = 0 is the whole host and c counts the labels of suffix j, so longer suffixes are checked
    // first. Example: a.example.co.uk with rule co.uk gives best 2, and the result is
    // example.co.uk.
    for (size_t j = 0; j < n; ++j) {
        const size_t c = n - j;
        const uint8_t f = flags(host.substr(suffixes.starts[j]), suffixes.keys[j]);
        if (f & Exception) {
            publicLabels = c - 1;
            byException = true;
            break;
        }
        if (best < c && (f & Normal))
            best = c;
        if (j > 0 && best < c + 1 && (f & Wildcard))
            best = c + 1;
    }
    if (!byException)
        publicLabels = best;
    // When every label is public, the whole host is returned.
    if (publicLabels < n)
        return host.substr(suffixes.starts[n - publicLabels - 1]);
    return host;
}

std::string PublicSuffixTable::registrableDomain(std::string_view host) const
{
    std::string normal = normalizeHost(host);
    // Hosts that are empty, have a single label or are IP addresses have no public suffix to
    // strip, so they come back normalized but otherwise unchanged.
    if (normal.empty() || normal.find('.') == std::string::npos || isIpAddress(normal))
        return normal;
    return std::string(registrableSuffix(normal));
}

} // namespace orv::core
