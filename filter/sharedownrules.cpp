/*
 * Moves a shared rules file from the filter folder into each profile's own rules, and deletes it
 * once every existing profile has them. takeSharedOwnRules merges the file into one profile's
 * rules and returns the SHA-256 hex digest of what it took. The caller passes that digest to
 * recordSharedOwnRulesTaken once the profile's container holds the rules, and that call adds the
 * profile key to a JSON note tied to the digest. removeWhenAllTook deletes the file and the note
 * when every listed profile is in the note; dropSharedOwnRulesIfTaken runs the same check without
 * a profile.
 */
#include "filter/sharedownrules.h"

#include "app/paths.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QSet>

Q_LOGGING_CATEGORY(lcSharedRules, "orv.filter.ownrules")

namespace orv::core {

namespace {

const QString ownRulesName = QStringLiteral("eigene-regeln.txt");

// Which profiles hold the shared file's content in their containers, and which content that is
// (a later edit by an earlier version makes every profile take it again).
QString recordPath(const QString &filterDir)
{
    return filterDir + QStringLiteral("/eigene-regeln-uebernommen.json");
}

// The digest ties the note to exact content. Any change to the shared file gives a new digest,
// takenBy then finds no profiles, and every profile takes the file again.
QString digestOf(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// The profiles noted for this content; none when the note is for other content or unreadable.
QStringList takenBy(const QString &filterDir, const QString &digest)
{
    // A missing or unparsable note gives an empty object with no "Sha256", which never equals a
    // hex digest, so no profile is returned. Entries that are not strings are skipped.
    const QJsonObject record = QJsonDocument::fromJson(readFile(recordPath(filterDir))).object();
    if (record.value(QLatin1String("Sha256")).toString() != digest)
        return {};
    QStringList keys;
    for (const QJsonValue &value : record.value(QLatin1String("Profiles")).toArray()) {
        if (value.isString())
            keys.append(value.toString());
    }
    return keys;
}

// Lines are compared after trimming, so a rule that differs only in surrounding blanks is not
// added twice. Example: own "a\nb" and shared "b\nc\n" give "a\nb\nc\n". The own text is kept as
// it is.
QByteArray withMissingLines(const QByteArray &own, const QByteArray &shared)
{
    QSet<QByteArray> present;
    for (const QByteArray &line : own.split('\n'))
        present.insert(line.trimmed());
    QByteArray merged = own;
    for (const QByteArray &line : shared.split('\n')) {
        const QByteArray rule = line.trimmed();
        if (rule.isEmpty() || present.contains(rule))
            continue;
        if (!merged.isEmpty() && !merged.endsWith('\n'))
            merged.append('\n');
        merged.append(rule).append('\n');
        present.insert(rule);
    }
    return merged;
}

// Once every profile has the shared rules in its container, the unencrypted copy goes. True
// when it is gone.
bool removeWhenAllTook(
    const QString &filterDir, const QStringList &taken, const QStringList &existingProfiles)
{
    // An empty existingProfiles list passes this loop, so the shared file is removed.
    for (const QString &profile : existingProfiles) {
        if (!taken.contains(profile))
            return false;
    }
    const QString sharedPath = sharedOwnRulesPath(filterDir);
    if (!QFile::remove(sharedPath)) {
        qCWarning(lcSharedRules) << "shared own rules cannot be removed:" << sharedPath;
        return false;
    }
    // The note goes only after the file. A note left behind is removed by takeSharedOwnRules once
    // it finds the file gone.
    QFile::remove(recordPath(filterDir));
    return true;
}

} // namespace

QString sharedOwnRulesPath(const QString &filterDir)
{
    return filterDir + QLatin1Char('/') + ownRulesName;
}

QString takeSharedOwnRules(
    const QString &filterDir, const QString &profileRulesDir, const QString &profileKey)
{
    const QString sharedPath = sharedOwnRulesPath(filterDir);
    if (!QFileInfo::exists(sharedPath)) {
        QFile::remove(recordPath(filterDir)); // left by an interrupted clean-up
        return {};
    }
    QFile sharedFile(sharedPath);
    if (!sharedFile.open(QIODevice::ReadOnly)) {
        qCWarning(lcSharedRules) << "shared own rules cannot be read:" << sharedPath;
        return {};
    }
    const QByteArray shared = sharedFile.readAll();
    const QString digest = digestOf(shared);
    // A profile already in the note gets an empty result, so its caller records nothing.
    if (takenBy(filterDir, digest).contains(profileKey))
        return {};

    const QString ownPath = profileRulesDir + QLatin1Char('/') + ownRulesName;
    const QByteArray own = readFile(ownPath);
    // A profile with no own rules gets the shared bytes whole, blank lines included.
    const QByteArray merged = own.isEmpty() ? shared : withMissingLines(own, shared);
    // Nothing is written when the merge adds nothing, but the digest is still returned so the
    // profile gets recorded.
    if (merged != own && !writeFileAtomic(ownPath, merged)) {
        // The shared file stays; the next opening tries again.
        qCWarning(lcSharedRules) << "own rules cannot be written:" << ownPath;
        return {};
    }
    return digest;
}

void recordSharedOwnRulesTaken(const QString &filterDir, const QString &profileKey,
    const QString &takenDigest, const QStringList &existingProfiles)
{
    const QString sharedPath = sharedOwnRulesPath(filterDir);
    if (!QFileInfo::exists(sharedPath))
        return;
    const QString digest = digestOf(readFile(sharedPath));
    if (digest != takenDigest)
        return; // changed meanwhile: this profile takes the new content at its next opening
    QStringList keys = takenBy(filterDir, digest);
    if (!keys.contains(profileKey))
        keys.append(profileKey);
    // The note is written only when the shared file stays; once the file is deleted, the note is
    // deleted with it.
    if (!removeWhenAllTook(filterDir, keys, existingProfiles)) {
        const QJsonObject record {{QStringLiteral("Sha256"), digest},
            {QStringLiteral("Profiles"), QJsonArray::fromStringList(keys)}};
        if (!writeFileAtomic(
                recordPath(filterDir), QJsonDocument(record).toJson(QJsonDocument::Indented)))
            qCWarning(lcSharedRules) << "cannot note which profiles took the shared rules";
    }
}

void dropSharedOwnRulesIfTaken(const QString &filterDir, const QStringList &existingProfiles)
{
    const QString sharedPath = sharedOwnRulesPath(filterDir);
    if (!QFileInfo::exists(sharedPath))
        return;
    removeWhenAllTook(
        filterDir, takenBy(filterDir, digestOf(readFile(sharedPath))), existingProfiles);
}

} // namespace orv::core
