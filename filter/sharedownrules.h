#pragma once

#include <QString>
#include <QStringList>

// Own filter rules of earlier versions: one file, "eigene-regeln.txt" in the filter folder,
// shared by every profile and kept outside every container. Each profile now keeps its own
// rules in its working folder, so they are encrypted with the rest of it. The shared file is
// handed to each profile that opens while it exists; it is removed once every profile of the
// profiles folder has its copy in its container, and not before, so no rule is ever lost.
namespace orv::core {

// Adds the shared file's rules to the profile's own rules in profileRulesDir: the whole file
// when the profile has none yet, else the lines it lacks, after its own. Does nothing when the
// shared file is missing or the profile (profileKey) took this content before. When the profile
// took the rules now: the content's digest, which recordSharedOwnRulesTaken needs once the
// profile's container holds them; else empty.
QString takeSharedOwnRules(
    const QString &filterDir, const QString &profileRulesDir, const QString &profileKey);

// Notes that the container of the profile holds the shared rules of that digest (from
// takeSharedOwnRules). Once the profiles of existingProfiles (their keys) all have them, the
// shared file and the note are deleted. Nothing is noted when the shared file changed since.
void recordSharedOwnRulesTaken(const QString &filterDir, const QString &profileKey,
    const QString &takenDigest, const QStringList &existingProfiles);

// Deletes the shared file and the note when the profiles of existingProfiles all have the
// shared rules already (a profile that had not was deleted since).
void dropSharedOwnRulesIfTaken(const QString &filterDir, const QStringList &existingProfiles);

// The shared file of earlier versions in the filter folder.
QString sharedOwnRulesPath(const QString &filterDir);

} // namespace orv::core
