#include "engine/downloadname.h"

#include <QFileInfo>
#include <QLocale>

namespace orv::core {

namespace {

int utf8Size(const QString &text)
{
    return int(text.toUtf8().size());
}

// The text cut at the end, never inside a surrogate pair, until its UTF-8 form takes at most
// maxBytes.
QString cutToBytes(QString text, int maxBytes)
{
    while (!text.isEmpty() && utf8Size(text) > maxBytes) {
        text.chop(1);
        if (!text.isEmpty() && text.back().isHighSurrogate())
            text.chop(1);
    }
    return text;
}

// base + middle + extension within maxDownloadNameBytes: the base gives way first; an extension
// too long to leave room for any of the base is cut too.
QString fitName(const QString &base, const QString &middle, const QString &extension)
{
    const QString whole = base + middle + extension;
    if (utf8Size(whole) <= maxDownloadNameBytes)
        return whole;
    const int fixed = utf8Size(middle + extension);
    if (fixed < maxDownloadNameBytes && !base.isEmpty()) {
        const QString cutBase = cutToBytes(base, maxDownloadNameBytes - fixed);
        if (!cutBase.isEmpty())
            return cutBase + middle + extension;
    }
    return cutToBytes(whole, maxDownloadNameBytes);
}

void splitName(const QString &name, QString *base, QString *extension)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0) {
        *base = name;
        extension->clear();
        return;
    }
    *base = name.left(dot);
    *extension = name.mid(dot);
}

} // namespace

QString cleanDownloadName(const QString &suggested)
{
    static const QString forbidden = QStringLiteral("/\\:*?\"<>|");
    QString name;
    name.reserve(suggested.size());
    // By code point: format characters beyond the BMP (tag characters) go as well.
    for (qsizetype i = 0; i < suggested.size(); ++i) {
        const QChar c = suggested.at(i);
        if (forbidden.contains(c)) {
            name.append(QLatin1Char('_'));
            continue;
        }
        const bool pair =
            c.isHighSurrogate() && i + 1 < suggested.size() && suggested.at(i + 1).isLowSurrogate();
        const char32_t code = pair ? QChar::surrogateToUcs4(c, suggested.at(i + 1)) : c.unicode();
        // Format characters (bidirectional overrides and isolates, zero-width characters) would
        // show a name other than the one stored: "rechnung\u202Efdp.sh" reads "rechnunghs.pdf".
        const QChar::Category category = QChar::category(code);
        if (category != QChar::Other_Control && category != QChar::Other_Format) {
            name.append(c);
            if (pair)
                name.append(suggested.at(i + 1));
        }
        if (pair)
            ++i;
    }
    // Trimming can bare dots and removing dots can bare white space: repeat until neither.
    for (;;) {
        const qsizetype before = name.size();
        name = name.trimmed();
        while (name.endsWith(QLatin1Char('.')))
            name.chop(1);
        while (name.startsWith(QLatin1Char('.')))
            name.remove(0, 1);
        if (name.size() == before)
            break;
    }
    if (name.isEmpty())
        return QStringLiteral("download");
    QString base;
    QString extension;
    splitName(name, &base, &extension);
    return fitName(base, QString(), extension);
}

bool pathInUse(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

QString uniqueDownloadPath(
    const QString &folder, const QString &name, const std::function<bool(const QString &)> &taken)
{
    const QString candidate = folder + QLatin1Char('/') + name;
    if (!taken(candidate))
        return candidate;
    const QFileInfo info(candidate);
    const QString directory = info.absolutePath();
    QString base;
    QString extension;
    splitName(info.fileName(), &base, &extension);
    for (qint64 n = 2;; ++n) {
        const QString next =
            directory + QLatin1Char('/') + fitName(base, QStringLiteral(" (%1)").arg(n), extension);
        if (!taken(next))
            return next;
    }
}

QString formatDownloadSize(qint64 bytes)
{
    const QLocale german(QLocale::German, QLocale::Germany);
    if (bytes < 1024)
        return QStringLiteral("%1 B").arg(bytes);
    if (bytes < 1048576)
        return german.toString(double(bytes) / 1024.0, 'f', 1) + QStringLiteral(" KB");
    if (bytes < 1073741824)
        return german.toString(double(bytes) / 1048576.0, 'f', 1) + QStringLiteral(" MB");
    return german.toString(double(bytes) / 1073741824.0, 'f', 2) + QStringLiteral(" GB");
}

} // namespace orv::core
