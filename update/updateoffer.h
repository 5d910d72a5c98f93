#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

// The newer package that an update list offers, and the rules that decide whether the list
// offers anything to this build at all. Plain data and functions: no network, no widgets.
namespace orv::core {

struct UpdateOffer
{
    QString version;
    QString commit;
    QString label;
    QString url; // https only
    QString sha256; // 64 lower-case hexadecimal digits
    qint64 size = 0; // 0: no size check
    QDateTime builtAt;

    // version + "-" + the first 7 characters of the commit; what "skip this version" stores.
    QString skipKey() const;
};

// The program name an update list carries this browser's packages under.
inline constexpr char kUpdateProgramName[] = "Veilport-Linux";

// Negative when a is older than b, 0 when equal, positive when newer. "1.2" equals "1.2.0";
// "1.2.0-beta" is older than "1.2.0" and newer than "1.1.9".
int compareVersions(const QString &a, const QString &b);

// The compiled-in version text split at its first "+": version and build (empty without "+").
QString versionPart(const QString &compiledVersion);
QString buildPart(const QString &compiledVersion);
// "1.1.2 (abcdef1)", or the version alone when there is no build.
QString currentVersionText(const QString &compiledVersion);

// The offer for this build in the update list's JSON bytes, or nothing: no entry for the
// program, no version, no package, a malformed checksum or a non-https address, or a version
// that is not newer than compiledVersion (a rebuild of the same version counts as newer).
// Reads outside input: never throws, never trusts a type.
std::optional<UpdateOffer> parseUpdateList(const QByteArray &json, const QString &compiledVersion);

} // namespace orv::core
