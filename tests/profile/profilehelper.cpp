// A second process for the profile tests: writes a container until it is killed, holds a
// profile open like a running browser, or talks to a real keyring.
//
//   tst_profile_helper write SOURCE TARGET KEYHEX
//   tst_profile_helper hold PROFILE-ID FILE CONTENT
//   tst_profile_helper keyring KEYFILE
//   tst_profile_helper refused KEYFILE
//   tst_profile_helper nobus KEYFILE
//   tst_profile_helper change PROFILE-ID OLD NEW ACTION [STEP]
//   tst_profile_helper open PROFILE-ID SECRET
//
// change opens the profile with the secret OLD and gives it the secret NEW ("" stands for the
// account key). ACTION "none" lets the change run, "kill" ends the process with SIGKILL once
// step STEP (a ProfileSession::ChangeStep) is done, "lock" makes the profile folder read-only
// then. "readonly" as the first word runs the process as the owner of its files but without
// root's right to ignore permissions, so that read-only folders refuse it too.
//
// open opens the profile with SECRET ("" for the account key) and ends without closing it.
//
// For the keyring of two data folders (each step a process of its own, XDG_DATA_HOME naming
// the data folder):
//   tst_profile_helper account NAME CONTENT   account profile holding CONTENT; prints its id
//                                             and where its key went
//   tst_profile_helper reopen PROFILE-ID      opens with the account key, prints the content,
//                                             closes
//   tst_profile_helper remove PROFILE-ID
//   tst_profile_helper older PROFILE-ID       makes the profile one of an older version: no
//                                             identity, its key in an item named by the id
//   tst_profile_helper olderleft PROFILE-ID   whether an item of the older form is left
//   tst_profile_helper dropolder PROFILE-ID   deletes the item of the older form
#include "app/paths.h"
#include "olderkeyitem.h"
#include "profile/profilekey.h"
#include "profile/profilesession.h"
#include "profile/profilestore.h"
#include "profile/vault.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <cstdio>
#include <optional>
#include <string_view>

#include <csignal>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace orv::core;

namespace {

// A profile as the key functions see it: its id and a fresh identity.
ProfileInfo keyOwner(const QString &id)
{
    ProfileInfo profile;
    profile.id = id;
    profile.identity = ProfileStore::newIdentity();
    return profile;
}

int write(const QStringList &args)
{
    const QByteArray key = QByteArray::fromHex(args.at(2).toLatin1());
    const VaultHeader header = readVaultHeader(args.at(1));
    std::printf("schreibe\n");
    std::fflush(stdout);
    writeVault(args.at(0), args.at(1), key, header);
    return 0;
}

int hold(const QStringList &args)
{
    for (const ProfileInfo &info : ProfileStore().listProfiles()) {
        if (info.id != args.at(0))
            continue;
        auto session = orv::app::ProfileSession::open(info, QString());
        QFile file(session->workdir() + QLatin1Char('/') + args.at(1));
        if (!file.open(QIODevice::WriteOnly) || file.write(args.at(2).toUtf8()) < 0)
            return 2;
        file.close();
        std::printf("offen\n");
        std::fflush(stdout);
        for (;;)
            QThread::sleep(60);
    }
    return 3;
}

// Exit 0: stored in the keyring (no key file), found again, removed. Exit 77: no keyring here.
int keyring(const QStringList &args)
{
    if (!keyringAvailable()) {
        std::printf("kein Schlüsselbund\n");
        return 77;
    }
    const ProfileInfo profile = keyOwner(QStringLiteral("schluesselbund-test"));
    const QByteArray key =
        QByteArray::fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    storeProfileKey(profile, args.at(0), key);
    if (QFile::exists(args.at(0))) {
        std::printf("Schlüsseldatei statt Schlüsselbund\n");
        return 4;
    }
    if (loadProfileKey(profile, args.at(0)) != key) {
        std::printf("nicht wiedergefunden\n");
        return 5;
    }
    removeProfileKey(profile, args.at(0));
    if (!loadProfileKey(profile, args.at(0)).isEmpty()) {
        std::printf("nicht entfernt\n");
        return 6;
    }
    // The switch sends the key to the key file even with a keyring running.
    qputenv("VEILPORT_NO_KEYRING", "1");
    storeProfileKey(profile, args.at(0), key);
    if (!QFile::exists(args.at(0)) || loadProfileKey(profile, args.at(0)) != key) {
        std::printf("Schalter nicht beachtet\n");
        return 7;
    }
    std::printf("ok\n");
    return 0;
}

// Exit 0: a keyring runs but refuses the key (locked or missing collection), so the key lands
// in the key file, loads from there and is removed again. Exit 77: no keyring here.
int refused(const QStringList &args)
{
    if (!keyringAvailable()) {
        std::printf("kein Schlüsselbund\n");
        return 77;
    }
    const ProfileInfo profile = keyOwner(QStringLiteral("verweigert"));
    const QByteArray key =
        QByteArray::fromHex("1f1e1d1c1b1a191817161514131211100f0e0d0c0b0a09080706050403020100");
    storeProfileKey(profile, args.at(0), key);
    QFile file(args.at(0));
    if (!file.open(QIODevice::ReadOnly)) {
        std::printf("keine Schlüsseldatei\n");
        return 4;
    }
    if (file.readAll() != key.toBase64() || file.permissions() & QFileDevice::ReadOther) {
        std::printf("Schlüsseldatei falsch\n");
        return 5;
    }
    if (loadProfileKey(profile, args.at(0)) != key) {
        std::printf("nicht wiedergefunden\n");
        return 6;
    }
    removeProfileKey(profile, args.at(0));
    if (QFile::exists(args.at(0)) || !loadProfileKey(profile, args.at(0)).isEmpty()) {
        std::printf("nicht entfernt\n");
        return 7;
    }
    std::printf("ok\n");
    return 0;
}

// The names of the other processes whose environment holds VEILPORT_TEST_MARK as this one's.
QStringList markedProcesses()
{
    const QByteArray mark = "VEILPORT_TEST_MARK=" + qgetenv("VEILPORT_TEST_MARK");
    QStringList names;
    const QString own = QString::number(QCoreApplication::applicationPid());
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        if (entry == own || entry.toLongLong() <= 0)
            continue;
        QFile environ(QStringLiteral("/proc/%1/environ").arg(entry));
        if (!environ.open(QIODevice::ReadOnly) || !environ.readAll().split('\0').contains(mark))
            continue;
        QFile comm(QStringLiteral("/proc/%1/comm").arg(entry));
        if (comm.open(QIODevice::ReadOnly))
            names.append(QString::fromLatin1(comm.readAll().trimmed()));
    }
    return names;
}

// Exit 0: without a session bus the keyring counts as missing, the key goes to the key file,
// and no bus was launched on the way (checked while the display still runs).
int nobus(const QStringList &args)
{
    if (keyringAvailable()) {
        std::printf("Schlüsselbund ohne Sitzungsbus\n");
        return 4;
    }
    const QByteArray key(32, 'b');
    const ProfileInfo profile = keyOwner(QStringLiteral("ohne-bus"));
    storeProfileKey(profile, args.at(0), key);
    if (loadProfileKey(profile, args.at(0)) != key) {
        std::printf("nicht wiedergefunden\n");
        return 5;
    }
    removeProfileKey(profile, args.at(0));
    const QStringList launched = markedProcesses().filter(QStringLiteral("dbus"));
    if (!launched.isEmpty()) {
        std::printf("Bus gestartet: %s\n", qPrintable(launched.join(QLatin1Char(' '))));
        return 8;
    }
    std::printf("ok\n");
    return 0;
}

int change(const QStringList &args)
{
    using orv::app::ProfileSession;
    const QString id = args.at(0);
    const QString action = args.at(3);
    const int step = args.value(4).toInt();
    const QString folder = ProfileStore().profileDir(id);
    ProfileSession::setChangeStepHook([action, step, folder](ProfileSession::ChangeStep reached) {
        if (int(reached) != step)
            return;
        if (action == QLatin1String("kill"))
            ::raise(SIGKILL);
        if (action == QLatin1String("lock"))
            ::chmod(QFile::encodeName(folder).constData(), 0500);
    });
    const std::optional<ProfileInfo> info = ProfileStore().readProfileInfo(id);
    if (!info)
        return 3;
    auto session = ProfileSession::open(*info, args.at(1));
    if (args.at(2).isEmpty())
        session->protectWithAccount();
    else
        session->changePassword(args.at(2));
    std::printf("ok\n");
    return 0;
}

int open(const QStringList &args)
{
    const std::optional<ProfileInfo> info = ProfileStore().readProfileInfo(args.at(0));
    if (!info)
        return 3;
    auto session = orv::app::ProfileSession::open(*info, args.at(1));
    std::printf("ok\n");
    return 0;
}

const QString contentFile = QStringLiteral("/veilport/stand.txt");

int account(const QStringList &args)
{
    auto session = orv::app::ProfileSession::create(args.at(0), true, QString());
    const QString id = session->info().id;
    QFile file(session->workdir() + contentFile);
    if (!file.open(QIODevice::WriteOnly) || file.write(args.at(1).toUtf8()) < 0)
        return 2;
    file.close();
    session->close();
    const bool inFile = QFile::exists(ProfileStore().keyFilePath(id));
    std::printf("ok %s %s\n", qPrintable(id), inFile ? "Schlüsseldatei" : "Schlüsselbund");
    return 0;
}

int reopen(const QStringList &args)
{
    const std::optional<ProfileInfo> info = ProfileStore().readProfileInfo(args.at(0));
    if (!info)
        return 3;
    auto session = orv::app::ProfileSession::open(*info, QString());
    QFile file(session->workdir() + contentFile);
    const QByteArray content = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    session->close();
    std::printf("ok %s\n", content.constData());
    return 0;
}

int removeProfile(const QStringList &args)
{
    orv::app::ProfileSession::remove(args.at(0));
    std::printf("ok\n");
    return 0;
}

int older(const QStringList &args)
{
    const ProfileStore store;
    const QString id = args.at(0);
    const std::optional<ProfileInfo> info = store.readProfileInfo(id);
    if (!info)
        return 3;
    const QByteArray key = loadProfileKey(*info, store.keyFilePath(id));
    if (key.size() != 32) {
        std::printf("kein Schlüssel\n");
        return 4;
    }
    // Only the older item names the key afterwards.
    removeProfileKey(*info, store.keyFilePath(id));
    if (!orv::test::storeOlderKeyItem(id, key)) {
        std::printf("nicht gespeichert\n");
        return 4;
    }
    const QString path = store.profileDir(id) + QStringLiteral("/profil.json");
    QJsonObject description = QJsonDocument::fromJson(readFile(path)).object();
    description.remove(QStringLiteral("Identity"));
    if (!writeFileAtomic(path, QJsonDocument(description).toJson()))
        return 5;
    std::printf("ok\n");
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // Root ignores permissions; in a user namespace of its own it keeps owning its files but
    // loses that right. Done before anything starts a thread.
    if (argc > 1 && std::string_view(argv[1]) == "readonly") {
        if (::geteuid() == 0 && ::unshare(CLONE_NEWUSER) != 0) {
            std::printf("no user namespace\n");
            return 77;
        }
        --argc;
        ++argv;
    }
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty())
        return 64;
    const QString mode = args.takeFirst();
    try {
        if (mode == QLatin1String("write") && args.size() == 3)
            return write(args);
        if (mode == QLatin1String("hold") && args.size() == 3)
            return hold(args);
        if (mode == QLatin1String("keyring") && args.size() == 1)
            return keyring(args);
        if (mode == QLatin1String("refused") && args.size() == 1)
            return refused(args);
        if (mode == QLatin1String("nobus") && args.size() == 1)
            return nobus(args);
        if (mode == QLatin1String("change") && (args.size() == 4 || args.size() == 5))
            return change(args);
        if (mode == QLatin1String("open") && args.size() == 2)
            return open(args);
        if (mode == QLatin1String("account") && args.size() == 2)
            return account(args);
        if (mode == QLatin1String("reopen") && args.size() == 1)
            return reopen(args);
        if (mode == QLatin1String("remove") && args.size() == 1)
            return removeProfile(args);
        if (mode == QLatin1String("older") && args.size() == 1)
            return older(args);
        if (mode == QLatin1String("olderleft") && args.size() == 1) {
            std::printf("%s\n", orv::test::olderKeyItemExists(args.at(0)) ? "ja" : "nein");
            return 0;
        }
        if (mode == QLatin1String("dropolder") && args.size() == 1) {
            orv::test::clearOlderKeyItem(args.at(0));
            std::printf("ok\n");
            return 0;
        }
    } catch (const VaultError &e) {
        std::printf("%s\n", e.what());
        return 1;
    } catch (const VaultAuthenticationError &e) {
        std::printf("%s\n", e.what());
        return 1;
    }
    return 64;
}
