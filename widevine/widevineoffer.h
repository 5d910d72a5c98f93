#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>

// The component update service's side of the Widevine installation: the request body and the
// parsing of its answer. No state, no network.
namespace orv::core {

// Google's component id of the Widevine module.
inline constexpr char widevineComponentId[] = "oimompecagnajdejgnnjijobebaeigek";

// The package an update answer offers.
struct WidevineOffer
{
    QString version;
    QUrl url;
    QString sha256; // 64 lower-case hexadecimal digits
    qint64 size = 0; // 0 when the answer gives none
};

// The compact JSON update request (protocol 3.1) for the Linux x64 package; the app version is
// always 0.0.0.0, so the service offers its current package. An empty prodVersion becomes
// "140.0.0.0"; the ids are UUIDs in braces.
QByteArray widevineUpdateRequest(
    const QString &prodVersion, const QString &requestId, const QString &sessionId);

// Reads the service's answer. Package addresses must be HTTPS; a non-empty insecurePrefix (tests
// against a local stand-in only) also admits codebases starting with it. Failures give nothing
// and a German message.
std::optional<WidevineOffer> parseWidevineResponse(
    const QByteArray &body, QString *error = nullptr, const QString &insecurePrefix = QString());

} // namespace orv::core
