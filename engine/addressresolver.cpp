/*
 * Turns what the user typed into a URL to load: an existing local file becomes a file URL, text
 * shaped like an address becomes a normalized URL, and anything else becomes a search built from
 * the engine's query template. resolveInput checks the file system first and then hands the text
 * to resolveAddress, which trims it and tries parseAsAddress before falling back to the search.
 * parseAsAddress passes a few schemes through unchanged and accepts http, https and ftp URLs that
 * have a host. It also accepts absolute or home-relative paths that exist, and bare
 * host[:port][rest] text whose host is local or ends in an alphabetic label.
 */
#include "engine/addressresolver.h"

#include "filter/hostnames.h"

#include <QDir>
#include <QFileInfo>

#include <array>

namespace orv::core {

namespace {

// An address literal as typed: IPv6, or IPv4 written with all four parts. The shorthand forms
// that address parsers also take ("2024", "127.1") stay text: a typed number is a search, not a
// visit to 0.0.7.232.
bool isIpLiteral(const QString &host)
{
    // A cheap pre-check before parsing: "127.1" has one dot and no colon, so it is rejected
    // without calling isIpAddress.
    if (!host.contains(u':') && host.count(u'.') != 3)
        return false;
    const QByteArray ascii = host.toUtf8();
    return isIpAddress(std::string_view(ascii.constData(), size_t(ascii.size())));
}

bool isLocalHost(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    // Brackets are stripped so "[::1]" is checked as "::1"; the size test keeps "[]" from becoming
    // an empty host.
    if (host.size() > 2 && host.startsWith(u'[') && host.endsWith(u']'))
        return isIpLiteral(host.mid(1, host.size() - 2));
    return isIpLiteral(host);
}

// A port as typed: decimal digits only, within int.
bool isPortNumber(QStringView text)
{
    if (text.isEmpty())
        return false;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return false;
    }
    bool ok = false;
    // toInt fails on digit strings too large for int, such as "99999999999", so those are not
    // ports.
    [[maybe_unused]] const int port = text.toInt(&ok);
    return ok;
}

// The last dot-separated label has two or more ASCII letters and nothing else.
bool hasAlphabeticTopLabel(const QString &host)
{
    // lastIndexOf gives -1 when there is no dot, so the whole host is the label; for "example.com"
    // the label is "com".
    const QStringView label = QStringView(host).mid(host.lastIndexOf(u'.') + 1);
    if (label.size() < 2)
        return false;
    for (const QChar c : label) {
        if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')))
            return false;
    }
    return true;
}

bool containsBlank(const QString &text)
{
    for (const QChar c : text) {
        if (c.isSpace())
            return true;
    }
    return false;
}

std::optional<QString> acceptStrict(const QString &candidate)
{
    // Only results with a non-empty host are accepted, so a prefixed scheme with nothing usable
    // after it yields no address.
    const QUrl url(candidate, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;
    return normalizeUrl(url);
}

} // namespace

QString resolveInput(const QString &text, const SearchEngineInfo &engine)
{
    const QString path =
        text.startsWith(QLatin1String("file://")) ? QUrl(text).toLocalFile() : text;
    if (!path.isEmpty() && !path.startsWith(QLatin1String("http"))) {
        const QFileInfo file(path);
        if (file.exists())
            return QUrl::fromLocalFile(file.absoluteFilePath()).toString();
    }
    return resolveAddress(text, engine);
}

QString resolveAddress(const QString &text, const SearchEngineInfo &engine)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return {};
    if (const std::optional<QString> address = parseAsAddress(trimmed))
        return *address;
    // The first "{0}" in the template gets the percent-encoded query, e.g. "a&b" becomes "a%26b".
    QString search = engine.queryTemplate;
    return search.replace(
        QLatin1String("{0}"), QString::fromLatin1(QUrl::toPercentEncoding(trimmed)));
}

std::optional<QString> parseAsAddress(const QString &text)
{
    // Any whitespace makes the text a search, even when the rest would parse as an address.
    if (containsBlank(text))
        return std::nullopt;

    static const std::array<QLatin1String, 5> passThrough {QLatin1String("orv:"),
        QLatin1String("about:"), QLatin1String("view-source:"), QLatin1String("data:"),
        QLatin1String("file:")};
    for (const QLatin1String prefix : passThrough) {
        if (text.startsWith(prefix, Qt::CaseInsensitive))
            return text;
    }

    const QUrl strict(text, QUrl::StrictMode);
    // Requiring "://" stops "localhost:8080" from being read as the scheme "localhost"; such text
    // falls through to the host checks below.
    if (strict.isValid() && text.contains(QLatin1String("://"))) {
        const QString scheme = strict.scheme().toLower();
        if ((scheme == QLatin1String("http") || scheme == QLatin1String("https")
                || scheme == QLatin1String("ftp"))
            && !strict.host().isEmpty())
            return normalizeUrl(strict);
    }

    // "/" alone is too short to count as a path. A path that does not exist gives no address, so
    // resolveAddress searches for it.
    if (text.size() >= 2 && (text.startsWith(u'/') || text.startsWith(QLatin1String("~/")))) {
        const QString path = text.startsWith(u'~') ? QDir::homePath() + text.mid(1) : text;
        const QFileInfo file(path);
        if (!file.exists())
            return std::nullopt;
        return QUrl::fromLocalFile(file.absoluteFilePath()).toString(QUrl::FullyEncoded);
    }

    qsizetype hostEnd = text.size();
    // The host part ends at the first of / ? #, e.g. "example.com:8080/a?b" gives
    // "example.com:8080".
    for (const QChar stop : {u'/', u'?', u'#'}) {
        const qsizetype at = text.indexOf(stop);
        if (at >= 0 && at < hostEnd)
            hostEnd = at;
    }
    const QString hostPart = text.left(hostEnd);
    QString host = hostPart;
    const qsizetype colon = hostPart.lastIndexOf(u':');
    // "example.com:80" gives host "example.com", and "[::1]:8080" keeps the brackets as "[::1]". A
    // non-numeric tail such as "a:b" makes the text a search.
    if (colon >= 0) {
        // An IPv6 literal keeps its colons, but still needs a port after the last one: "[::1]"
        // alone reads as a search, "[::1]:8080" as an address.
        if (!isPortNumber(QStringView(hostPart).mid(colon + 1)))
            return std::nullopt;
        if (!hostPart.startsWith(u'['))
            host = hostPart.left(colon);
        else
            host = hostPart.left(hostPart.lastIndexOf(u']') + 1);
    }
    if (host.isEmpty())
        return std::nullopt;

    const bool local = isLocalHost(host);
    const QString scheme = local ? QStringLiteral("http://") : QStringLiteral("https://");
    if (host.contains(u'.') && !host.endsWith(u'.') && hasAlphabeticTopLabel(host))
        return acceptStrict(scheme + text);
    if (local)
        return acceptStrict(scheme + text);
    return std::nullopt;
}

QString normalizeUrl(QUrl url)
{
    if (url.path().isEmpty() && !url.host().isEmpty())
        url.setPath(QStringLiteral("/"));
    return url.toString(QUrl::FullyEncoded);
}

} // namespace orv::core
