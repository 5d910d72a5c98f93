/*
 * Builds the JSON update request for the Widevine component and turns the service's reply into a
 * WidevineOffer. Any reply whose version, hash, package name or download address fails the checks
 * is rejected, because the installer uses the version as a folder name and the hash to verify the
 * download.
 */
#include "widevine/widevineoffer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace orv::core {

namespace {

// Sets *error only when a pointer was given, so callers may pass nullptr.
std::optional<WidevineOffer> fail(QString *error, const QString &message)
{
    if (error)
        *error = message;
    return std::nullopt;
}

// A missing, non-array or empty value gives a null QJsonValue, whose toObject() is an empty
// object.
QJsonValue firstElement(const QJsonValue &value)
{
    const QJsonArray array = value.toArray();
    return array.isEmpty() ? QJsonValue() : array.first();
}

} // namespace

QByteArray widevineUpdateRequest(
    const QString &prodVersion, const QString &requestId, const QString &sessionId)
{
    // An empty Chromium version falls back to a fixed one, so the field is never empty.
    const QString version = prodVersion.isEmpty() ? QStringLiteral("140.0.0.0") : prodVersion;
    const QJsonObject app {
        {QStringLiteral("appid"), QString::fromLatin1(widevineComponentId)},
        {QStringLiteral("enabled"), true},
        {QStringLiteral("installsource"), QStringLiteral("ondemand")},
        {QStringLiteral("ping"), QJsonObject {{QStringLiteral("r"), -2}}},
        {QStringLiteral("updatecheck"), QJsonObject()},
        {QStringLiteral("version"), QStringLiteral("0.0.0.0")},
    };
    const QJsonObject request {
        {QStringLiteral("@os"), QStringLiteral("linux")},
        {QStringLiteral("@updater"), QStringLiteral("chromium")},
        {QStringLiteral("acceptformat"), QStringLiteral("crx3")},
        {QStringLiteral("app"), QJsonArray {app}},
        {QStringLiteral("arch"), QStringLiteral("x64")},
        {QStringLiteral("dedup"), QStringLiteral("cr")},
        {QStringLiteral("lang"), QStringLiteral("de")},
        {QStringLiteral("nacl_arch"), QStringLiteral("x86-64")},
        {QStringLiteral("os"),
            QJsonObject {
                {QStringLiteral("arch"), QStringLiteral("x86_64")},
                {QStringLiteral("platform"), QStringLiteral("Linux")},
                {QStringLiteral("version"), QStringLiteral("6")},
            }},
        {QStringLiteral("prodchannel"), QStringLiteral("stable")},
        {QStringLiteral("prodversion"), version},
        {QStringLiteral("protocol"), QStringLiteral("3.1")},
        {QStringLiteral("requestid"), requestId},
        {QStringLiteral("sessionid"), sessionId},
        {QStringLiteral("updaterchannel"), QStringLiteral("stable")},
        {QStringLiteral("updaterversion"), version},
    };
    return QJsonDocument(QJsonObject {{QStringLiteral("request"), request}})
        .toJson(QJsonDocument::Compact);
}

std::optional<WidevineOffer> parseWidevineResponse(
    const QByteArray &body, QString *error, const QString &insecurePrefix)
{
    // The service guards its JSON against inclusion as a script with a first line of its own.
    QByteArray json = body;
    // With no newline after the prefix nothing remains, and the lookup below fails with "not in
    // the response".
    if (json.startsWith(")]}'")) {
        const qsizetype lineEnd = json.indexOf('\n');
        json = lineEnd < 0 ? QByteArray() : json.mid(lineEnd + 1);
    }

    // Any missing or mistyped level along this chain yields an empty array rather than an error,
    // so all such replies end in the not-found branch.
    const QJsonArray apps = QJsonDocument::fromJson(json)
                                .object()
                                .value(QLatin1String("response"))
                                .toObject()
                                .value(QLatin1String("app"))
                                .toArray();
    QJsonObject app;
    bool found = false;
    for (const QJsonValue &candidate : apps) {
        const QJsonObject object = candidate.toObject();
        if (object.value(QLatin1String("appid")).toString() == QLatin1String(widevineComponentId)) {
            app = object;
            found = true;
            break;
        }
    }
    if (!found)
        return fail(error, QStringLiteral("Widevine nicht in der Antwort"));

    const QJsonObject updateCheck = app.value(QLatin1String("updatecheck")).toObject();
    const QString status = updateCheck.value(QLatin1String("status")).toString();
    // An empty status, e.g. from a missing updatecheck object, is reported as no answer.
    if (status != QLatin1String("ok")) {
        return fail(error,
            QStringLiteral("Update-Dienst: ")
                + (status.isEmpty() ? QStringLiteral("keine Antwort") : status));
    }

    const QJsonObject manifest = updateCheck.value(QLatin1String("manifest")).toObject();
    const QJsonObject package = firstElement(
        manifest.value(QLatin1String("packages")).toObject().value(QLatin1String("package")))
                                    .toObject();
    WidevineOffer offer;
    offer.version = manifest.value(QLatin1String("version")).toString();
    offer.sha256 = package.value(QLatin1String("hash_sha256")).toString().toLower();
    // A missing or negative size becomes 0, which the installer treats as no announced size.
    offer.size = qMax<qint64>(0, package.value(QLatin1String("size")).toInteger(0));
    const QString name = package.value(QLatin1String("name")).toString();

    // The name is appended to the codebase, so it may not add path segments or climb out of that
    // folder.
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.contains(QLatin1String("..")))
        return fail(error, QStringLiteral("Ungültiger Paketname"));

    const QJsonArray urls =
        updateCheck.value(QLatin1String("urls")).toObject().value(QLatin1String("url")).toArray();
    for (const QJsonValue &entry : urls) {
        const QString codebase = entry.toObject().value(QLatin1String("codebase")).toString();
        // The first acceptable codebase wins; when none qualifies, offer.url stays empty and the
        // check below fails.
        if (codebase.startsWith(QLatin1String("https://"))
            || (!insecurePrefix.isEmpty() && codebase.startsWith(insecurePrefix))) {
            // StrictMode makes a malformed address invalid instead of repairing it.
            offer.url = QUrl(codebase + name, QUrl::StrictMode);
            break;
        }
    }

    // The version names the folder the package goes to, so it must be a plain version number.
    static const QRegularExpression versionPattern(QStringLiteral("^[0-9]+(\\.[0-9]+){1,3}$"));
    // Same pattern as installedWidevineVersion uses, so any version accepted here can later be
    // read back from "aktuell".
    if (!offer.url.isValid() || offer.url.isEmpty() || offer.version.isEmpty()
        || offer.sha256.size() != 64 || !versionPattern.match(offer.version).hasMatch())
        return fail(error, QStringLiteral("Antwort ohne gültiges Paket"));
    static const QRegularExpression hashPattern(QStringLiteral("^[0-9a-f]{64}$"));
    // The length was checked above; this rejects 64 characters that are not all hex digits, for
    // example ones containing spaces.
    if (!hashPattern.match(offer.sha256).hasMatch())
        return fail(error, QStringLiteral("Ungültige Prüfsumme"));
    return offer;
}

} // namespace orv::core
