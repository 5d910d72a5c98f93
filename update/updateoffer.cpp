#include "update/updateoffer.h"

#include "app/isotime.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QUrl>

#include <cmath>

namespace orv::core {

namespace {

// Numeric part and suffix of a version: "1.2.0-beta" gives "1.2.0" and "beta".
std::pair<QString, QString> splitSuffix(const QString &version)
{
    const qsizetype dash = version.indexOf(QLatin1Char('-'));
    if (dash < 0)
        return {version, QString()};
    return {version.left(dash), version.mid(dash + 1)};
}

bool isHex64(const QString &text)
{
    if (text.size() != 64)
        return false;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f')))
            return false;
    }
    return true;
}

QJsonObject findProgram(const QJsonValue &programs)
{
    const QString name = QString::fromLatin1(kUpdateProgramName);
    if (programs.isArray()) {
        for (const QJsonValue &element : programs.toArray()) {
            const QJsonObject entry = element.toObject();
            const QJsonValue entryName = entry.value(QLatin1String("name"));
            if (entryName.isString()
                && entryName.toString().compare(name, Qt::CaseInsensitive) == 0)
                return entry;
        }
        return {};
    }
    return programs.toObject().value(name).toObject();
}

QString stringOf(const QJsonObject &object, const char *key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isString() ? value.toString() : QString();
}

QString beforeDot(const QString &text)
{
    const qsizetype dot = text.indexOf(QLatin1Char('.'));
    return dot < 0 ? text : text.left(dot);
}

} // namespace

QString UpdateOffer::skipKey() const
{
    return version + QLatin1Char('-') + commit.left(7);
}

int compareVersions(const QString &a, const QString &b)
{
    const auto [numberA, suffixA] = splitSuffix(a.trimmed());
    const auto [numberB, suffixB] = splitSuffix(b.trimmed());
    const QStringList piecesA = numberA.split(QLatin1Char('.'));
    const QStringList piecesB = numberB.split(QLatin1Char('.'));
    const qsizetype count = std::max(piecesA.size(), piecesB.size());
    for (qsizetype i = 0; i < count; ++i) {
        // toLongLong gives 0 for anything that is not a number, as a missing piece does.
        const qlonglong x = i < piecesA.size() ? piecesA.at(i).toLongLong() : 0;
        const qlonglong y = i < piecesB.size() ? piecesB.at(i).toLongLong() : 0;
        if (x != y)
            return x < y ? -1 : 1;
    }
    if (suffixA.isEmpty() != suffixB.isEmpty())
        return suffixA.isEmpty() ? 1 : -1;
    const int bySuffix = suffixA.compare(suffixB, Qt::CaseSensitive);
    return bySuffix < 0 ? -1 : (bySuffix > 0 ? 1 : 0);
}

QString versionPart(const QString &compiledVersion)
{
    const qsizetype plus = compiledVersion.indexOf(QLatin1Char('+'));
    return plus < 0 ? compiledVersion : compiledVersion.left(plus);
}

QString buildPart(const QString &compiledVersion)
{
    const qsizetype plus = compiledVersion.indexOf(QLatin1Char('+'));
    return plus < 0 ? QString() : compiledVersion.mid(plus + 1);
}

QString currentVersionText(const QString &compiledVersion)
{
    const QString build = buildPart(compiledVersion);
    if (build.isEmpty())
        return versionPart(compiledVersion);
    return QStringLiteral("%1 (%2)").arg(versionPart(compiledVersion), build.left(7));
}

std::optional<UpdateOffer> parseUpdateList(const QByteArray &json, const QString &compiledVersion)
{
    const QJsonDocument document = QJsonDocument::fromJson(json);
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject program = findProgram(document.object().value(QLatin1String("programs")));
    UpdateOffer offer;
    offer.version = stringOf(program, "version");
    if (offer.version.isEmpty())
        return std::nullopt;
    const QJsonObject deb =
        program.value(QLatin1String("files")).toObject().value(QLatin1String("deb")).toObject();
    if (deb.isEmpty())
        return std::nullopt;

    offer.sha256 = stringOf(deb, "sha256").toLower();
    if (!isHex64(offer.sha256))
        return std::nullopt;
    offer.url = deb.contains(QLatin1String("archive_url")) ? stringOf(deb, "archive_url")
                                                           : stringOf(deb, "url");
    const QUrl url(offer.url, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty())
        return std::nullopt;
    const QJsonValue size = deb.value(QLatin1String("size"));
    if (size.isDouble()) {
        const double bytes = size.toDouble();
        // A size the download could never have is a broken list, not "no size check".
        if (!(bytes >= 0) || bytes > 9007199254740992.0 || std::floor(bytes) != bytes)
            return std::nullopt;
        offer.size = qint64(bytes);
    }

    offer.commit = stringOf(program, "commit");
    offer.builtAt = parseIsoUtc(stringOf(program, "built_at"));

    const QString ownVersion = versionPart(compiledVersion);
    const QString ownBuild = buildPart(compiledVersion);
    const int order = compareVersions(offer.version, ownVersion);
    if (order < 0)
        return std::nullopt;
    const bool rebuild = order == 0;
    if (rebuild) {
        if (offer.commit.isEmpty() || ownBuild.isEmpty()
            || offer.commit.startsWith(ownBuild, Qt::CaseInsensitive)
            || ownBuild.startsWith(offer.commit, Qt::CaseInsensitive))
            return std::nullopt;
    }

    const QJsonValue label = program.value(QLatin1String("version_label"));
    offer.label = label.isString() ? label.toString() : offer.version;
    if (rebuild && offer.commit.size() > 6) {
        const QString commitHead = beforeDot(offer.commit);
        const bool newIcons = commitHead.size() > 6
            && commitHead.compare(beforeDot(ownBuild), Qt::CaseInsensitive) == 0;
        offer.label = (newIcons ? QStringLiteral("%1 (%2, neue Icons)") : QStringLiteral("%1 (%2)"))
                          .arg(offer.version, offer.commit.left(7));
    }
    return offer;
}

} // namespace orv::core
