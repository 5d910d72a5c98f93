/*
 * Turns URLs and host texts into the lowercase hosts the filter compares, and reduces hosts to
 * their registrable domain and entity. hostOf first tries fastHostOf, a byte scan that accepts
 * only plain LDH names with an optional numeric port. Anything else goes to QUrl through
 * parsedHostOf, which then normalises the encoded host. Address literals are recognised by local
 * IPv4 rules and by inet_pton for IPv6, so that registrableSuffix and entityOf can return them
 * whole without consulting the shared PublicSuffixTable. The detail functions work on views into
 * already normalised text and allocate nothing, while registrableDomain and isThirdParty normalise
 * first.
 */
#include "filter/hostnames.h"

#include "filter/flathash.h"
#include "filter/publicsuffixtable.h"

#include <QUrl>

#include <arpa/inet.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <cstdint>

namespace orv::core {

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool isAlpha(unsigned char c)
{
    return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
}

bool isDigit(unsigned char c)
{
    return c >= '0' && c <= '9';
}

// One number of a dotted IPv4 address: decimal, octal (leading 0) or hexadecimal (0x).
bool parseIpv4Part(std::string_view part, uint64_t &value)
{
    // An empty part covers both "1..2" and a trailing dot, and both are refused.
    if (part.empty())
        return false;
    int base = 10;
    // "0x" with nothing after it is refused. A lone "0" stays decimal, because the octal branch
    // needs a second character.
    if (part.size() > 1 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        base = 16;
        part.remove_prefix(2);
        if (part.empty())
            return false;
    } else if (part.size() > 1 && part[0] == '0') {
        // In octal the digits 8 and 9 fail the digit >= base test below, so "08" is refused.
        base = 8;
        part.remove_prefix(1);
    }
    value = 0;
    for (unsigned char c : part) {
        int digit;
        if (isDigit(c))
            digit = c - '0';
        else if (base == 16 && isAlpha(c) && (c | 0x20) <= 'f')
            digit = (c | 0x20) - 'a' + 10;
        else
            return false;
        if (digit >= base)
            return false;
        value = value * uint64_t(base) + uint64_t(digit);
        // Checked after each digit, so the value never passes 32 bits and cannot overflow the
        // 64-bit accumulator.
        if (value > 0xFFFFFFFFull)
            return false;
    }
    return true;
}

// The forms the classic resolver accepts: one to four numbers, the last filling the rest.
bool isIpv4(std::string_view text)
{
    uint64_t parts[4];
    size_t count = 0;
    size_t pos = 0;
    for (;;) {
        const size_t dot = text.find('.', pos);
        const std::string_view part =
            text.substr(pos, dot == std::string_view::npos ? std::string_view::npos : dot - pos);
        // A fifth part is refused before parts[4] would be written.
        if (count == 4 || !parseIpv4Part(part, parts[count]))
            return false;
        ++count;
        if (dot == std::string_view::npos)
            break;
        pos = dot + 1;
    }
    // Every part but the last must be one byte, and the last fills the bytes left over. For
    // "127.1", count is 2, the parts are 127 and 1, and 1 is within 0xFFFFFF.
    for (size_t i = 0; i + 1 < count; ++i) {
        if (parts[i] > 255)
            return false;
    }
    const uint64_t lastLimit = count == 1 ? 0xFFFFFFFFull
        : count == 2                      ? 0xFFFFFFull
        : count == 3                      ? 0xFFFFull
                                          : 0xFFull;
    return parts[count - 1] <= lastLimit;
}

bool isIpv6(std::string_view text)
{
    // The zone after "%" is cut off before inet_pton, which takes no zone. A "%" with nothing
    // after it is refused.
    const size_t percent = text.find('%');
    if (percent != std::string_view::npos) {
        if (percent + 1 == text.size())
            return false;
        text = text.substr(0, percent);
    }
    // At most 63 characters leave room for the terminating zero in the 64-byte buffer that
    // inet_pton reads.
    if (text.size() > 63)
        return false;
    char buffer[64];
    text.copy(buffer, text.size());
    buffer[text.size()] = 0;
    unsigned char address[16];
    return inet_pton(AF_INET6, buffer, address) == 1;
}

} // namespace

std::string toLowerAscii(std::string_view text)
{
    std::string out(text);
    char *p = out.data();
    const size_t n = out.size();
    size_t i = 0;
#ifdef __SSE2__
    // Sixteen bytes at a time: add 0x20 where the byte lies in A-Z.
    const __m128i shift = _mm_set1_epi8(char(0x80 - 'A'));
    // Adding 0x80 - 'A' moves 'A'..'Z' to the signed bytes -128..-103, the only ones below -128 +
    // 26. One signed compare therefore selects exactly the capitals and leaves bytes of 0x80 and
    // above alone.
    const __m128i limit = _mm_set1_epi8(char(-128 + 26));
    const __m128i bit = _mm_set1_epi8(0x20);
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
        const __m128i upper = _mm_cmplt_epi8(_mm_add_epi8(v, shift), limit);
        _mm_storeu_si128(
            reinterpret_cast<__m128i *>(p + i), _mm_add_epi8(v, _mm_and_si128(upper, bit)));
    }
#endif
    // The remaining bytes, or all of them without SSE2, use the same test: c - 'A' wraps to a
    // large unsigned value for anything below 'A'.
    for (; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(p[i]);
        if (unsigned(c - 'A') < 26u)
            p[i] = char(c + 32);
    }
    return out;
}

std::string_view detail::trimHost(std::string_view host)
{
    while (!host.empty() && isBlank(host.front()))
        host.remove_prefix(1);
    // Final dots go with the blanks, so "example.com. " becomes "example.com". Brackets are
    // removed only after that, and only when both are present.
    while (!host.empty() && (isBlank(host.back()) || host.back() == '.'))
        host.remove_suffix(1);
    if (host.size() > 1 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    return host;
}

std::string normalizeHost(std::string_view host)
{
    return toLowerAscii(detail::trimHost(host));
}

bool detail::fastHostOf(std::string_view url, std::string &host)
{
    const size_t n = url.size();
    // A scheme must start with a letter and continue with letters, digits, "+", "-" or ".".
    // Anything else, including a missing "://", goes to the URL parser.
    if (n == 0 || !isAlpha(url[0]))
        return false;
    size_t i = 1;
    while (i < n
        && (isAlpha(url[i]) || isDigit(url[i]) || url[i] == '+' || url[i] == '-' || url[i] == '.'))
        ++i;
    if (url.substr(i, 3) != "://")
        return false;
    const size_t start = i + 3;
    size_t end = start;
    while (end < n && url[end] != '/' && url[end] != '?' && url[end] != '#')
        ++end;
    std::string_view authority = url.substr(start, end - start);
    std::string_view name = authority;
    const size_t colon = authority.find(':');
    if (colon != std::string_view::npos) {
        name = authority.substr(0, colon);
        const std::string_view port = authority.substr(colon + 1);
        // More than five digits cannot be a port. An empty port after ":" passes with value 0.
        if (port.size() > 5)
            return false;
        uint32_t value = 0;
        for (unsigned char c : port) {
            if (!isDigit(c))
                return false;
            value = value * 10 + (c - '0');
        }
        if (value > 65535)
            return false;
    }
    // One final dot is dropped, as trimHost does, so "example.com.:80" and "example.com" give the
    // same host.
    if (!name.empty() && name.back() == '.')
        name.remove_suffix(1);
    if (name.empty() || name.size() > 253)
        return false;
    // Plain LDH labels only: no IDNA work, no address forms, nothing the parser would reject.
    size_t labelStart = 0;
    // The loop runs one past the end so that the final label is checked like the others; reaching
    // a dot or the end closes the label that began at labelStart.
    for (size_t k = 0; k <= name.size(); ++k) {
        if (k < name.size() && name[k] != '.') {
            const unsigned char c = name[k];
            if (!isAlpha(c) && !isDigit(c) && c != '-')
                return false;
            // Two hyphens in a row send the name to the parser, which handles IDNA labels written
            // with "--".
            if (c == '-' && k > 0 && name[k - 1] == '-')
                return false;
            continue;
        }
        const size_t length = k - labelStart;
        if (length == 0 || length > 63 || name[labelStart] == '-' || name[k - 1] == '-')
            return false;
        labelStart = k + 1;
    }
    const size_t lastDot = name.rfind('.');
    if (!isAlpha(name[lastDot == std::string_view::npos ? 0 : lastDot + 1]))
        return false;
    host.assign(name);
    // Only ASCII letters, digits, hyphens and dots remain here, so lowering A-Z by hand is enough.
    for (char &c : host) {
        if (c >= 'A' && c <= 'Z')
            c = char(c + 32);
    }
    return true;
}

std::string detail::parsedHostOf(std::string_view url)
{
    // A text QUrl rejects, or one without a host such as a relative path, gives an empty host.
    const QUrl parsed(QString::fromUtf8(url.data(), qsizetype(url.size())));
    if (!parsed.isValid())
        return {};
    // FullyEncoded yields ACE labels for Unicode names, which normalizeHost then trims and
    // lowercases.
    const QString host = parsed.host(QUrl::FullyEncoded);
    if (host.isEmpty())
        return {};
    const QByteArray bytes = host.toUtf8();
    return normalizeHost(std::string_view(bytes.constData(), size_t(bytes.size())));
}

std::string hostOf(std::string_view url)
{
    std::string host;
    if (detail::fastHostOf(url, host))
        return host;
    return detail::parsedHostOf(url);
}

bool isIpAddress(std::string_view host)
{
    // The address parser accepts surrounding blanks.
    while (!host.empty() && (isBlank(host.front()) || host.front() == '\n' || host.front() == '\r'))
        host.remove_prefix(1);
    while (!host.empty() && (isBlank(host.back()) || host.back() == '\n' || host.back() == '\r'))
        host.remove_suffix(1);
    if (host.empty())
        return false;
    // Any colon makes this an IPv6 test, so "host:80" is refused rather than read as IPv4.
    if (host.find(':') != std::string_view::npos)
        return isIpv6(host);
    return isIpv4(host);
}

namespace {

// Only a name whose last label starts with a digit, or one with a colon, can be an address.
bool mayBeAddress(std::string_view host)
{
    const size_t lastDot = host.rfind('.');
    return (lastDot + 1 < host.size() && isDigit(host[lastDot + 1]))
        || host.find(':') != std::string_view::npos;
}

} // namespace

std::string_view detail::registrableSuffix(std::string_view host)
{
    // A host without a dot is its own registrable domain, and so is an address. The table is asked
    // only about other dotted names.
    if (host.empty() || host.find('.') == std::string_view::npos)
        return host;
    // mayBeAddress skips the address parsers for ordinary names, whose last label starts with a
    // letter.
    if (mayBeAddress(host) && isIpAddress(host))
        return host;
    return PublicSuffixTable::instance().registrableSuffix(host);
}

std::string_view detail::registrableSuffix(std::string_view host, const HostSuffixes &suffixes)
{
    if (host.empty() || host.find('.') == std::string_view::npos)
        return host;
    if (mayBeAddress(host) && isIpAddress(host))
        return host;
    return PublicSuffixTable::instance().registrableSuffix(host, suffixes);
}

std::string_view detail::entityOf(std::string_view host, std::string_view registrable)
{
    // The registrable part is one label before the public suffix; a host that is an address,
    // has no dot or is a public suffix itself has no entity.
    if (registrable.size() != 0 && registrable.size() == host.size()
        && (host.find('.') == std::string_view::npos || isIpAddress(host)
            || PublicSuffixTable::instance().isNormalRule(host)))
        return {};
    const size_t dot = registrable.find('.');
    if (dot == std::string_view::npos)
        return {};
    return host.substr(0, host.size() - registrable.size() + dot);
}

std::string_view detail::entityOf(std::string_view host)
{
    // Computes the registrable part itself, so the host must already be normalised.
    return entityOf(host, registrableSuffix(host));
}

std::string toAceDomain(std::string_view domain)
{
    bool ascii = true;
    for (unsigned char c : domain) {
        if (c >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii)
        return toLowerAscii(domain);
    // An entity ("пример.*") converts without its wildcard label.
    const bool entity = domain.ends_with(".*");
    if (entity)
        domain.remove_suffix(2);
    // toAce returns empty for a domain it cannot convert, and that empty result is returned as is.
    const QByteArray ace = QUrl::toAce(QString::fromUtf8(domain.data(), qsizetype(domain.size())));
    if (ace.isEmpty())
        return {};
    std::string out = toLowerAscii(std::string_view(ace.constData(), size_t(ace.size())));
    // The wildcard label is put back after conversion, so "пример.*" keeps its ".*".
    if (entity)
        out.append(".*");
    return out;
}

std::string registrableDomain(std::string_view host)
{
    const std::string normal = normalizeHost(host);
    return std::string(detail::registrableSuffix(normal));
}

bool isThirdParty(std::string_view requestHost, std::string_view firstPartyHost)
{
    // An empty first party leaves no page to compare with, so nothing counts as third party.
    if (firstPartyHost.empty())
        return false;
    // Both sides are normalised, so case, blanks and a final dot do not change the answer.
    return registrableDomain(requestHost) != registrableDomain(firstPartyHost);
}

} // namespace orv::core
