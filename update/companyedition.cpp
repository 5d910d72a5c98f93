/*
 * Loads an optional company edition from a company directory and keeps it in one process-wide
 * Edition record that the accessors read. loadCompanyEditionFrom resets that record, reads
 * company.json for an id and an update feed, and only with an https feed picks a theme from the
 * shipped or previously downloaded archive, plus an icon. applyCompanyBranding hands the chosen
 * colours and icon to Theme. refreshCompanyTheme fetches a pointer file from the feed, downloads
 * and verifies the archive it announces, and stores it where the next load finds it.
 */
#include "update/companyedition.h"

#include "app/paths.h"
#include "profile/zipreader.h"
#include "ui/theme.h"
#include "update/updatenetwork.h"

#include <QBuffer>
#include <QColor>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFileInfo>
#include <QImageReader>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <memory>

namespace orv::app {

namespace {

// One limit for archives on disk, in parseThemeArchive and for downloads.
constexpr qint64 kMaxArchiveBytes = 41943040; // 40 MiB
constexpr quint64 kMaxThemeJsonBytes = 1048576; // 1 MiB
// Passed to updateRequest: the short one for the small pointer file, the longer one for the
// archive.
constexpr int kPointerTimeoutMs = 30000;
constexpr int kPackTimeoutMs = 60000;

struct Edition
{
    QString id;
    QString feed;
    std::optional<CompanyTheme> theme;
    QIcon icon;
};

// Function-local static created on first use; loadCompanyEditionFrom overwrites it as a whole.
Edition &edition()
{
    static Edition state;
    return state;
}

QString downloadedThemePath()
{
    return core::dataDir() + QStringLiteral("/theme.zip");
}

// A theme archive from disk; one too large to be valid is not even read.
QByteArray readArchive(const QString &path)
{
    const QFileInfo info(path);
    // An empty file is refused as well, so core::readFile only runs for sizes from 1 byte to 40
    // MiB.
    if (!info.isFile() || info.size() < 1 || info.size() > kMaxArchiveBytes)
        return {};
    return core::readFile(path);
}

std::optional<CompanyTheme> parseThemeJson(const QByteArray &json)
{
    const QJsonDocument document = QJsonDocument::fromJson(json);
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject root = document.object();
    const QJsonValue schema = root.value(QLatin1String("schema"));
    // The schema must be a JSON number equal to 1; the string "1" or the number 2 rejects the
    // whole file.
    if (!schema.isDouble() || schema.toDouble() != 1.0)
        return std::nullopt;
    CompanyTheme theme;
    // Missing or non-integer values fall back to 0 for the version and to empty strings for the
    // company fields.
    theme.version = root.value(QLatin1String("version")).toInt(0);
    const QJsonObject company = root.value(QLatin1String("company")).toObject();
    theme.companyId = company.value(QLatin1String("id")).toString();
    theme.companyName = company.value(QLatin1String("name")).toString();
    const QJsonObject colours = root.value(QLatin1String("colors")).toObject();
    // A colour that is not a string or does not parse is skipped on its own; the rest of the theme
    // still loads.
    for (auto it = colours.constBegin(); it != colours.constEnd(); ++it) {
        if (!it.value().isString())
            continue;
        if (const std::optional<quint32> argb = detail::parseThemeColour(it.value().toString()))
            theme.colors.insert(it.key(), *argb);
    }
    return theme;
}

// Only lowercase hex digits pass, which is why the caller lowercases the digest text before
// checking it.
bool isHex64(const QString &text)
{
    if (text.size() != 64)
        return false;
    for (const QChar c : text) {
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9'))
                || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))))
            return false;
    }
    return true;
}

} // namespace

namespace detail {

std::optional<quint32> parseThemeColour(const QString &text)
{
    // Surrounding whitespace and any number of leading '#' are stripped. Example: " #1a2b3c "
    // leaves six digits and becomes 0xFF1A2B3C with full alpha; eight digits are taken as given,
    // the first two being alpha.
    QString digits = text.trimmed();
    while (digits.startsWith(QLatin1Char('#')))
        digits.remove(0, 1);
    if (digits.size() != 6 && digits.size() != 8)
        return std::nullopt;
    // Checking each character before toUInt keeps signs, prefixes and inner spaces from being
    // accepted.
    for (const QChar c : digits) {
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9'))
                || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
                || (c >= QLatin1Char('A') && c <= QLatin1Char('F'))))
            return std::nullopt;
    }
    const uint value = digits.toUInt(nullptr, 16);
    return digits.size() == 6 ? (0xFF000000u | value) : quint32(value);
}

std::optional<CompanyTheme> parseThemeArchive(const QByteArray &archive, const QString &companyId)
{
    // Checked again here because downloaded bodies reach this function without passing
    // readArchive.
    if (archive.isEmpty() || archive.size() > kMaxArchiveBytes)
        return std::nullopt;
    QBuffer source;
    source.setData(archive);
    if (!source.open(QIODevice::ReadOnly))
        return std::nullopt;
    core::ZipReader reader(&source);
    if (!reader.readDirectory())
        return std::nullopt;
    // Entries named theme.json that declare more than 1 MiB uncompressed are passed over; the
    // first acceptable one alone decides the result, and an archive with none yields nothing.
    for (const core::ZipEntry &entry : reader.entries()) {
        if (entry.name != QLatin1String("theme.json")
            || entry.uncompressedSize > kMaxThemeJsonBytes)
            continue;
        QBuffer json;
        json.open(QIODevice::WriteOnly);
        if (!reader.extract(entry, &json))
            return std::nullopt;
        std::optional<CompanyTheme> theme = parseThemeJson(json.data());
        // A theme for another company id is refused even when it parses, so one company's archive
        // never brands another.
        if (!theme || theme->companyId != companyId)
            return std::nullopt;
        return theme;
    }
    return std::nullopt;
}

} // namespace detail

void loadCompanyEdition()
{
    // The company directory is looked for beside the directory that holds the executable.
    loadCompanyEditionFrom(QCoreApplication::applicationDirPath() + QStringLiteral("/../company"));
}

void loadCompanyEditionFrom(const QString &companyDir)
{
    Edition &state = edition();
    // Reset first, so a repeated call with a missing or broken description leaves no earlier id,
    // feed, theme or icon behind.
    state = Edition();
    const QString descriptionPath = companyDir + QStringLiteral("/company.json");
    if (!QFileInfo::exists(descriptionPath))
        return;
    QJsonParseError error {};
    const QJsonDocument description =
        QJsonDocument::fromJson(core::readFile(descriptionPath), &error);
    if (!description.isObject()) {
        qWarning("Firmenbeschreibung %s ist ungültig und wird nicht verwendet.",
            qPrintable(descriptionPath));
        return;
    }
    const QJsonObject root = description.object();
    state.id = root.value(QLatin1String("id")).toString().trimmed();
    state.feed = root.value(QLatin1String("feed")).toString().trimmed();
    // Without an https feed nothing more is loaded, and the accessors report no theme and no icon.
    if (!companyActive())
        return;

    std::optional<CompanyTheme> shipped =
        detail::parseThemeArchive(readArchive(companyDir + QStringLiteral("/theme.zip")), state.id);
    std::optional<CompanyTheme> downloaded =
        detail::parseThemeArchive(readArchive(downloadedThemePath()), state.id);
    // The download wins only when strictly newer: shipped 3 against downloaded 4 picks the
    // download, 3 against 3 keeps the shipped one; either stands alone when the other fails to
    // parse.
    if (downloaded && (!shipped || shipped->version < downloaded->version))
        state.theme = std::move(downloaded);
    else
        state.theme = std::move(shipped);

    const QString iconPath = companyDir + QStringLiteral("/icon.png");
    // An icon only when the file is a readable picture; a broken file keeps the built-in icon.
    if (QFileInfo::exists(iconPath) && QImageReader(iconPath).canRead())
        state.icon = QIcon(iconPath);
}

bool companyActive()
{
    // Case-sensitive prefix test; an empty or plain http feed leaves the edition inactive.
    return edition().feed.startsWith(QLatin1String("https://"));
}

QString companyUpdateUrl()
{
    // The suffix is appended directly; no separator is inserted after the feed text.
    return companyActive() ? edition().feed + QStringLiteral("download/latest.json") : QString();
}

std::optional<CompanyTheme> companyTheme()
{
    return edition().theme;
}

QString companyName()
{
    // The name comes from the chosen theme archive, not from company.json, so without a theme it
    // is empty.
    return edition().theme ? edition().theme->companyName : QString();
}

QIcon applicationIcon()
{
    return edition().icon;
}

void applyCompanyBranding(Theme &theme)
{
    if (const std::optional<CompanyTheme> company = companyTheme()) {
        auto colours = std::make_shared<QMap<QString, QColor>>();
        for (auto it = company->colors.cbegin(); it != company->colors.cend(); ++it)
            colours->insert(it.key(), QColor::fromRgb(it.value() & 0xFFFFFFu));
        theme.setCompanyColours(colours);
    } else {
        // Without a theme the overrides are cleared rather than kept from an earlier call.
        theme.setCompanyColours(nullptr);
    }
    // A null icon leaves whatever icon Theme already holds.
    if (const QIcon icon = applicationIcon(); !icon.isNull())
        theme.setAppIcon(icon);
}

void refreshCompanyTheme(std::function<void(int)> done)
{
    // Every path calls done exactly once: with 0 when inactive, failing or when nothing is newer,
    // otherwise with the new version.
    if (!companyActive()) {
        done(0);
        return;
    }
    const Edition &state = edition();
    // Copied before the asynchronous calls, so the callbacks compare against the state as it was
    // when the request started.
    const QString companyId = state.id;
    const int activeVersion = state.theme ? state.theme->version : 0;
    QNetworkReply *pointerReply = updateNetwork().get(
        updateRequest(QUrl(state.feed + QStringLiteral("theme/theme.json")), kPointerTimeoutMs));
    // With the reply as context object, the connection ends when the reply is deleted, which
    // deleteLater does after this handler.
    QObject::connect(pointerReply, &QNetworkReply::finished, pointerReply,
        [pointerReply, done, companyId, activeVersion] {
            pointerReply->deleteLater();
            if (pointerReply->error() != QNetworkReply::NoError) {
                done(0);
                return;
            }
            const QJsonObject pointer = QJsonDocument::fromJson(pointerReply->readAll()).object();
            const QUrl pack(pointer.value(QLatin1String("pack")).toString(), QUrl::StrictMode);
            const QString sha256 = pointer.value(QLatin1String("sha256")).toString().toLower();
            const double size = pointer.value(QLatin1String("size")).toDouble(0);
            const int version = pointer.value(QLatin1String("version")).toInt(0);
            // Example: with version 3 active, a pointer announcing 3 or less ends here with
            // done(0), as does a non-https pack, a digest that is not 64 hex digits, or a size
            // outside 1 byte to 40 MiB.
            if (!pack.isValid() || pack.scheme() != QLatin1String("https") || !isHex64(sha256)
                || !(size >= 1 && size <= double(kMaxArchiveBytes)) || version <= activeVersion) {
                done(0);
                return;
            }
            QNetworkReply *packReply = updateNetwork().get(updateRequest(pack, kPackTimeoutMs));
            // More than the pointer announced cannot be the theme: stop early.
            QObject::connect(packReply, &QNetworkReply::downloadProgress, packReply,
                [packReply, size](qint64 received, qint64) {
                    if (double(received) > size)
                        packReply->abort();
                });
            QObject::connect(packReply, &QNetworkReply::finished, packReply,
                [packReply, done, companyId, sha256, size, version] {
                    packReply->deleteLater();
                    if (packReply->error() != QNetworkReply::NoError) {
                        done(0);
                        return;
                    }
                    // At most one byte over the limit is read, so an oversized body still fails
                    // the exact size comparison below.
                    const QByteArray body = packReply->read(kMaxArchiveBytes + 1);
                    const QString digest = QString::fromLatin1(
                        QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex());
                    const std::optional<CompanyTheme> theme =
                        detail::parseThemeArchive(body, companyId);
                    // The body must match the announced size and digest, parse for the same
                    // company and carry exactly the announced version before it is written
                    // atomically; the edition state is left unchanged, so the stored file takes
                    // effect on the next load.
                    if (body.size() != qint64(size) || digest != sha256 || !theme
                        || theme->version != version
                        || !core::writeFileAtomic(downloadedThemePath(), body)) {
                        done(0);
                        return;
                    }
                    done(version);
                });
        });
}

} // namespace orv::app
