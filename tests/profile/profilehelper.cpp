// A second process for the profile tests: writes a container until it is killed, holds a
// profile open like a running browser, or talks to a real keyring.
//
//   tst_profile_helper write SOURCE TARGET KEYHEX
//   tst_profile_helper hold PROFILE-ID FILE CONTENT
//   tst_profile_helper keyring KEYFILE
#include "profile/profilekey.h"
#include "profile/profilesession.h"
#include "profile/profilestore.h"
#include "profile/vault.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QThread>

#include <cstdio>

using namespace orv::core;

namespace {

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
    const QString id = QStringLiteral("schluesselbund-test");
    const QByteArray key =
        QByteArray::fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    storeProfileKey(id, args.at(0), key);
    if (QFile::exists(args.at(0))) {
        std::printf("Schlüsseldatei statt Schlüsselbund\n");
        return 4;
    }
    if (loadProfileKey(id, args.at(0)) != key) {
        std::printf("nicht wiedergefunden\n");
        return 5;
    }
    removeProfileKey(id, args.at(0));
    if (!loadProfileKey(id, args.at(0)).isEmpty()) {
        std::printf("nicht entfernt\n");
        return 6;
    }
    // The switch sends the key to the key file even with a keyring running.
    qputenv("VEILPORT_NO_KEYRING", "1");
    storeProfileKey(id, args.at(0), key);
    if (!QFile::exists(args.at(0)) || loadProfileKey(id, args.at(0)) != key) {
        std::printf("Schalter nicht beachtet\n");
        return 7;
    }
    std::printf("ok\n");
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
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
    } catch (const VaultError &e) {
        std::printf("%s\n", e.what());
        return 1;
    } catch (const VaultAuthenticationError &e) {
        std::printf("%s\n", e.what());
        return 1;
    }
    return 64;
}
