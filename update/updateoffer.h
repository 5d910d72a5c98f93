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

// -1 when a is older than b, 0 when equal, 1 when newer, in semantic-versioning order:
// numbers compared numerically ("1.2" equals "1.2.0"; up to four numbers), a pre-release below
// its release ("1.2.0-beta" is older than "1.2.0" and newer than "1.1.9"), pre-release
// identifiers numerically when they are numbers ("beta.9" before "beta.10"), numbers before
// words, words by their ASCII text, fewer identifiers first; build metadata after "+" does not
// count. Nothing when either does not parse (a "v" in front, leading zeros, empty parts,
// characters outside [0-9A-Za-z-.]).
std::optional<int> compareVersions(const QString &a, const QString &b);

// The "built_at" time of the update list's entry for this browser; invalid when there is none.
QDateTime updateListBuiltAt(const QByteArray &json);
// Whether a signed update list built at builtAt may be taken after one built at lastAccepted
// was (invalid: none yet). An older list is an old one played back; a list without a time is
// taken only while no time is known.
bool isUpdateListCurrent(const QDateTime &builtAt, const QDateTime &lastAccepted);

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
