/*
 * Reads and writes the per-profile description file below one base folder, turns display names
 * into free folder names, and lists the profiles newest first. The base path is the only state,
 * and every path is built from it by plain string joining, so nothing checks that a folder exists
 * until a file is read or written. createProfile chains makeProfileId, listProfiles (for the
 * colour), ensurePrivateDir and writeProfileInfo. readProfileInfo and writeProfileInfo use the
 * same JSON keys, and on reading the folder name, not the stored "Id", becomes the id.
 */
#include "profile/profilestore.h"

#include "app/isotime.h"
#include "app/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

#include <algorithm>

namespace orv::core {

namespace {

const QString infoFileName = QStringLiteral("profil.json");
const QString defaultColor = QStringLiteral("#00E5FF");
constexpr int maxIdLength = 24;

// Only the two exact account names select an account protection; any other string, a missing value
// or another JSON type falls back to Password, apart from the number 1 handled below.
ProfileProtection protectionFromJson(const QJsonValue &value)
{
    if (value.isString()) {
        const QString text = value.toString();
        if (text == QLatin1String("LinuxAccount"))
            return ProfileProtection::LinuxAccount;
        if (text == QLatin1String("WindowsAccount"))
            return ProfileProtection::WindowsAccount;
        return ProfileProtection::Password;
    }
    // Files of the Windows edition store the number 1 for a Windows account.
    if (value.isDouble() && value.toDouble() == 1.0)
        return ProfileProtection::WindowsAccount;
    return ProfileProtection::Password;
}

QString protectionName(ProfileProtection protection)
{
    // Password breaks out to the final return, which also catches a value outside the enum, so the
    // result is always one of the three names protectionFromJson reads back.
    switch (protection) {
    case ProfileProtection::LinuxAccount:
        return QStringLiteral("LinuxAccount");
    case ProfileProtection::WindowsAccount:
        return QStringLiteral("WindowsAccount");
    case ProfileProtection::Password:
        break;
    }
    return QStringLiteral("Password");
}

// The null that writeProfileInfo stores for an invalid date is not a string, so it reads back as
// an invalid QDateTime and "no date" survives a write and read.
QDateTime dateFromJson(const QJsonValue &value)
{
    return value.isString() ? parseIsoUtc(value.toString()) : QDateTime();
}

QDateTime sortTime(const ProfileInfo &info)
{
    // A profile never used sorts by its creation time instead.
    return info.lastUsed.isValid() ? info.lastUsed : info.created;
}

} // namespace

ProfileStore::ProfileStore()
    : m_base(profilesDir())
{ }

ProfileStore::ProfileStore(const QString &baseDir)
    : m_base(baseDir)
{ }

QString ProfileStore::profileDir(const QString &id) const
{
    return m_base + QLatin1Char('/') + id;
}

QString ProfileStore::containerPath(const QString &id) const
{
    return profileDir(id) + QStringLiteral("/daten.orvane");
}

QString ProfileStore::pendingContainerPath(const QString &id) const
{
    return containerPath(id) + QStringLiteral(".wechsel");
}

QString ProfileStore::keyFilePath(const QString &id) const
{
    return profileDir(id) + QStringLiteral("/schluessel.linux");
}

QString ProfileStore::newIdentity()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QStringList ProfileStore::accentColors()
{
    return {QStringLiteral("#00E5FF"), QStringLiteral("#FF2BD6"), QStringLiteral("#7C4DFF"),
        QStringLiteral("#39FF88"), QStringLiteral("#FFB000"), QStringLiteral("#FF5A5A")};
}

bool ProfileStore::isValidId(const QString &id)
{
    return !id.isEmpty() && !id.contains(QLatin1Char('/')) && id != QLatin1String(".")
        && id != QLatin1String("..");
}

std::optional<ProfileInfo> ProfileStore::readProfileInfo(const QString &id) const
{
    // Content that does not parse, a top-level array and an empty object all give an empty object
    // here, so such folders are not treated as profiles.
    const QJsonObject object =
        QJsonDocument::fromJson(readFile(profileDir(id) + QLatin1Char('/') + infoFileName))
            .object();
    if (object.isEmpty())
        return std::nullopt;
    ProfileInfo info;
    // The id is the folder name; the "Id" key in the file is not read.
    info.id = id;
    info.identity = object.value(QLatin1String("Identity")).toString().trimmed();
    info.name = object.value(QLatin1String("Name")).toString();
    // A missing or non-string "Color" takes the default accent colour.
    info.color = object.value(QLatin1String("Color")).toString(defaultColor);
    info.protection = protectionFromJson(object.value(QLatin1String("Protection")));
    info.created = dateFromJson(object.value(QLatin1String("CreatedUtc")));
    info.lastUsed = dateFromJson(object.value(QLatin1String("LastUsedUtc")));
    return info;
}

QList<ProfileInfo> ProfileStore::listProfiles() const
{
    QList<ProfileInfo> profiles;
    // The folder order from the file system is left unsorted; stable_sort below keeps that order
    // among profiles with equal times.
    const QStringList folders =
        QDir(m_base).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QString &folder : folders) {
        if (std::optional<ProfileInfo> info = readProfileInfo(folder))
            profiles.append(*info);
    }
    // Invalid times compare lowest, so profiles without any date sort last.
    std::stable_sort(profiles.begin(), profiles.end(),
        [](const ProfileInfo &a, const ProfileInfo &b) { return sortTime(a) > sortTime(b); });
    return profiles;
}

QString ProfileStore::makeProfileId(const QString &name) const
{
    // Example: "  Mein Profil! " becomes "mein profil!", then "mein-profil-" after replacing
    // non-ASCII letters and punctuation, then "mein-profil" once the dashes at both ends are cut;
    // "Über" ends up as "ber".
    QString id = name.trimmed().toLower();
    for (QChar &c : id) {
        const char16_t u = c.unicode();
        const bool plain =
            (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9');
        if (!plain)
            c = QLatin1Char('-');
    }
    qsizetype first = 0;
    while (first < id.size() && id.at(first) == QLatin1Char('-'))
        ++first;
    qsizetype last = id.size();
    while (last > first && id.at(last - 1) == QLatin1Char('-'))
        --last;
    id = id.mid(first, last - first);
    // A name made only of punctuation or non-ASCII letters leaves nothing, so it gets the fixed
    // base "profil".
    if (id.isEmpty())
        id = QStringLiteral("profil");
    // The 24-character cap applies before a numeric suffix is added, so "-2" and the like come on
    // top of it.
    id.truncate(maxIdLength);

    QString candidate = id;
    // Probes "mein-profil", "mein-profil-2", "mein-profil-3" and so on until no file or folder of
    // that name exists below the base.
    for (int n = 2; QFileInfo::exists(profileDir(candidate)); ++n)
        candidate = id + QLatin1Char('-') + QString::number(n);
    return candidate;
}

ProfileInfo ProfileStore::createProfile(
    const QString &name, ProfileProtection protection, const QString &color) const
{
    ProfileInfo info;
    info.id = makeProfileId(name);
    info.identity = newIdentity();
    info.name = name.trimmed();
    info.protection = protection;
    if (!color.isEmpty()) {
        info.color = color;
    } else {
        const QStringList colors = accentColors();
        // The colour rotates with the count of readable profiles before this one is written: with
        // 7 existing profiles, 7 % 6 = 1 picks the second accent colour.
        info.color = colors.at(listProfiles().size() % colors.size());
    }
    info.created = QDateTime::currentDateTimeUtc();
    // The owner-only folder exists before the description file is written into it.
    ensurePrivateDir(profileDir(info.id));
    writeProfileInfo(info);
    return info;
}

bool ProfileStore::writeProfileInfo(const ProfileInfo &info) const
{
    // An id that is empty, ".", ".." or contains "/" would name a path outside a single folder
    // below the base, so nothing is written.
    if (!isValidId(info.id))
        return false;
    QDir().mkpath(profileDir(info.id));
    QJsonObject object;
    object.insert(QLatin1String("Id"), info.id);
    // An empty identity is left out; readProfileInfo then reads it back as empty.
    if (!info.identity.isEmpty())
        object.insert(QLatin1String("Identity"), info.identity);
    object.insert(QLatin1String("Name"), info.name);
    object.insert(QLatin1String("Color"), info.color);
    object.insert(QLatin1String("Protection"), protectionName(info.protection));
    // Invalid dates are stored as JSON null, which dateFromJson turns back into an invalid
    // QDateTime.
    object.insert(QLatin1String("CreatedUtc"),
        info.created.isValid() ? QJsonValue(toIsoUtc(info.created)) : QJsonValue());
    object.insert(QLatin1String("LastUsedUtc"),
        info.lastUsed.isValid() ? QJsonValue(toIsoUtc(info.lastUsed)) : QJsonValue());
    // The file is written whole through writeFileAtomic, and its boolean result is returned to the
    // caller.
    return writeFileAtomic(profileDir(info.id) + QLatin1Char('/') + infoFileName,
        QJsonDocument(object).toJson(QJsonDocument::Indented));
}

void ProfileStore::removeProfile(const QString &id) const
{
    // Same id check as writeProfileInfo, so an invalid id can never make removeRecursively act on
    // the base folder or its parent.
    if (!isValidId(id))
        return;
    QDir(profileDir(id)).removeRecursively();
}

} // namespace orv::core
