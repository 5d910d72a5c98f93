#include "app/paths.h"
#include "profile/profilekey.h"
#include "profile/profilesession.h"
#include "profile/profilestore.h"
#include "profile/vault.h"
#include "support/testsupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <vector>

#include <csignal>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace orv::core;
using orv::app::ProfileSession;

namespace {

ProfileInfo listed(const QString &id)
{
    for (const ProfileInfo &info : ProfileStore().listProfiles()) {
        if (info.id == id)
            return info;
    }
    return {};
}

// The German message of whatever the call throws; empty when it does not throw.
template<typename F>
QString failureOf(F call)
{
    try {
        call();
    } catch (const VaultError &e) {
        return QStringLiteral("VaultError: ") + e.message();
    } catch (const VaultAuthenticationError &e) {
        return QStringLiteral("VaultAuthenticationError: ") + e.message();
    }
    return {};
}

// Names inside the container, by unpacking it.
QStringList containerFiles(const QString &id, const QByteArray &key)
{
    QTemporaryDir dir;
    openVault(ProfileStore().containerPath(id), key, dir.path());
    QStringList names;
    QDirIterator it(dir.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        names.append(QDir(dir.path()).relativeFilePath(it.next()));
    names.sort();
    return names;
}

const QString inUse = QStringLiteral(
    "VaultError: Dieses Profil ist bereits in einem anderen Veilport-Fenster geöffnet.");

// Names deleted directly inside `folder` while `action` runs, in order.
QStringList deletionsDuring(const QString &folder, const std::function<void()> &action)
{
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0 || ::inotify_add_watch(fd, QFile::encodeName(folder).constData(), IN_DELETE) < 0)
        return {QStringLiteral("(inotify unavailable)")};
    action();
    QStringList deleted;
    alignas(inotify_event) char buffer[16384];
    ssize_t length = 0;
    while ((length = ::read(fd, buffer, sizeof buffer)) > 0) {
        for (char *p = buffer; p < buffer + length;) {
            const auto *event = reinterpret_cast<const inotify_event *>(p);
            if ((event->mask & IN_DELETE) && event->len > 0)
                deleted.append(QFile::decodeName(event->name));
            p += sizeof(inotify_event) + event->len;
        }
    }
    ::close(fd);
    return deleted;
}

// Runs the helper process that opens the profile and writes `file` into its working folder,
// calls `whileHeld` while that process holds the profile, then kills it with SIGKILL.
void holdThenKill(const QString &id, const QString &file, const QString &content,
    const std::function<void()> &whileHeld = {})
{
    QProcess holder;
    holder.start(QStringLiteral(PROFILE_HELPER), {QStringLiteral("hold"), id, file, content});
    QVERIFY(holder.waitForStarted());
    QByteArray output;
    QTRY_VERIFY_WITH_TIMEOUT((output += holder.readAllStandardOutput()).contains("offen")
            || holder.state() == QProcess::NotRunning,
        30000);
    QCOMPARE(holder.state(), QProcess::Running);
    if (whileHeld)
        whileHeld();
    ::kill(pid_t(holder.processId()), SIGKILL);
    QVERIFY(holder.waitForFinished(10000));
}

} // namespace

class TestProfileSession : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void accountProfileLifecycle();
    void exclusionFilter_data();
    void exclusionFilter();
    void savedFilesFollowTheFilter();
    void passwordProfile();
    void accountProfileToPassword();
    void missingContainerOpensEmpty();
    void refusedProfiles();
    void failedCreateLeavesNothing();
    void secondProcessAndRecovery();
    void killedWithoutUserFolderIsNotRecovered();
    void failedCloseKeepsWorkdir();
    void lateOrFolderlessSaveKeepsContainer();
    void closeDeletesBeforeReleasing();
    void removeTakesCrashedWorkdirUnderLock();
    void lockFailureIsNotInUse();
    void unwritableMarkerRefusesOpening();
    void foreignWorkdirIsRefused_data();
    void foreignWorkdirIsRefused();
};

void TestProfileSession::initTestCase()
{
    // Start from no profiles and no working folders, whatever an earlier run left.
    QVERIFY(QDir(profilesDir()).removeRecursively());
    QVERIFY(QDir(sessionBaseDir()).removeRecursively());
    QCOMPARE(qgetenv("VEILPORT_NO_KEYRING"), QByteArray("1"));
}

void TestProfileSession::accountProfileLifecycle()
{
    auto session = ProfileSession::create(QStringLiteral("Arbeit"), true, QString());
    const ProfileInfo info = session->info();
    QCOMPARE(info.id, QStringLiteral("arbeit"));
    QCOMPARE(info.protection, ProfileProtection::LinuxAccount);
    const ProfileStore store;
    QVERIFY(QFile::exists(store.containerPath(info.id)));
    QCOMPARE(readFile(store.keyFilePath(info.id)).size(), 44);
    QVERIFY(session->lastSaved().isValid());
    QVERIFY(!session->recovered());

    const QString workdir = session->workdir();
    QCOMPARE(workdir, sessionDir(info.id));
    QVERIFY(QFileInfo(workdir + QStringLiteral("/qtwebengine")).isDir());
    QVERIFY(QFileInfo(workdir + QStringLiteral("/veilport")).isDir());
    QVERIFY(QFile::exists(workdir + QStringLiteral("/.sperre")));
    const QDateTime opened = QDateTime::fromString(
        QString::fromUtf8(readFile(workdir + QStringLiteral("/.offen"))), Qt::ISODate);
    QVERIFY(opened.isValid());
    QVERIFY(qAbs(opened.secsTo(QDateTime::currentDateTimeUtc())) < 600);
    QVERIFY(ProfileSession::isInUse(info.id));

    QVERIFY(
        orv::test::writeFile(workdir + QStringLiteral("/veilport/lesezeichen.json"), "[1,2,3]"));
    session->close();
    session->close(); // a second close does nothing
    QVERIFY(!QFileInfo::exists(workdir));
    QVERIFY(!ProfileSession::isInUse(info.id));
    session.reset();

    session = ProfileSession::open(listed(info.id), QStringLiteral("ignoriert"));
    QVERIFY(!session->recovered());
    QCOMPARE(
        readFile(workdir + QStringLiteral("/veilport/lesezeichen.json")), QByteArray("[1,2,3]"));
    QVERIFY(listed(info.id).lastUsed.isValid());
    QVERIFY(session->info().lastUsed.isValid());
    session->close();
}

void TestProfileSession::exclusionFilter_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("excluded");
    QTest::newRow("lock") << ".sperre" << true;
    QTest::newRow("lock helper") << ".sperre.rmlock" << true;
    QTest::newRow("marker") << ".offen" << true;
    QTest::newRow("tmp") << "veilport/x.json.tmp" << true;
    QTest::newRow("upper-case TMP") << "veilport/x.TMP" << false;
    QTest::newRow("marker below") << "veilport/.offen" << false;
    QTest::newRow("engine cache") << "qtwebengine/Default/Cache/x" << true;
    QTest::newRow("bookmarks") << "veilport/lesezeichen.json" << false;
}

void TestProfileSession::exclusionFilter()
{
    QFETCH(QString, path);
    QFETCH(bool, excluded);
    QCOMPARE(ProfileSession::excluded(path), excluded);
}

void TestProfileSession::savedFilesFollowTheFilter()
{
    auto session = ProfileSession::create(QStringLiteral("Filter"), true, QString());
    const QString workdir = session->workdir();
    QVERIFY(orv::test::writeFile(workdir + QStringLiteral("/veilport/a.tmp"), "weg"));
    QVERIFY(orv::test::writeFile(workdir + QStringLiteral("/veilport/b.TMP"), "bleibt"));
    QVERIFY(orv::test::writeFile(workdir + QStringLiteral("/.sperre-alt"), "weg"));
    QVERIFY(
        orv::test::writeFile(workdir + QStringLiteral("/qtwebengine/Default/GPUCache/x"), "weg"));
    session->save();
    const QByteArray key =
        loadProfileKey(session->info().id, ProfileStore().keyFilePath(session->info().id));
    QCOMPARE(containerFiles(session->info().id, key), QStringList {"veilport/b.TMP"});
    session->close();
}

void TestProfileSession::passwordProfile()
{
    auto session = ProfileSession::create(QStringLiteral("Geheim"), false, QStringLiteral("alt"));
    const QString id = session->info().id;
    QVERIFY(!QFile::exists(ProfileStore().keyFilePath(id)));
    QCOMPARE(readVaultHeader(ProfileStore().containerPath(id)).iterations, 600000);
    QVERIFY(
        orv::test::writeFile(session->workdir() + QStringLiteral("/veilport/notiz.txt"), "vorher"));
    session->close();
    session.reset();

    const ProfileInfo info = listed(id);
    QCOMPARE(failureOf([&] { ProfileSession::open(info, QStringLiteral("falsch")); }),
        QStringLiteral("VaultAuthenticationError: Passwort falsch"));
    QVERIFY(!QFileInfo::exists(sessionDir(id))); // refused before the working folder

    session = ProfileSession::open(info, QStringLiteral("alt"));
    QCOMPARE(
        readFile(session->workdir() + QStringLiteral("/veilport/notiz.txt")), QByteArray("vorher"));
    const QDateTime before = session->lastSaved();
    session->changePassword(QStringLiteral("neu"));
    QVERIFY(session->lastSaved().isValid() && session->lastSaved() >= before);
    session->close();
    session.reset();

    QCOMPARE(failureOf([&] { ProfileSession::open(info, QStringLiteral("alt")); }),
        QStringLiteral("VaultAuthenticationError: Passwort falsch"));
    session = ProfileSession::open(info, QStringLiteral("neu"));
    QCOMPARE(
        readFile(session->workdir() + QStringLiteral("/veilport/notiz.txt")), QByteArray("vorher"));
    session->close();
}

void TestProfileSession::accountProfileToPassword()
{
    auto session = ProfileSession::create(QStringLiteral("Wechsel"), true, QString());
    const QString id = session->info().id;
    QVERIFY(QFile::exists(ProfileStore().keyFilePath(id)));
    session->changePassword(QStringLiteral("passwort"));
    QVERIFY(!QFile::exists(ProfileStore().keyFilePath(id)));
    QCOMPARE(session->info().protection, ProfileProtection::Password);
    const QJsonObject json = QJsonDocument::fromJson(
        readFile(ProfileStore().profileDir(id) + QStringLiteral("/profil.json")))
                                 .object();
    QCOMPARE(json.value(QLatin1String("Protection")).toString(), QStringLiteral("Password"));
    session->close();
    session.reset();
    session = ProfileSession::open(listed(id), QStringLiteral("passwort"));
    session->close();
}

void TestProfileSession::missingContainerOpensEmpty()
{
    const ProfileInfo info = ProfileStore().createProfile(
        QStringLiteral("Nie gespeichert"), ProfileProtection::Password);
    auto session = ProfileSession::open(info, QStringLiteral("beliebig"));
    QVERIFY(!session->recovered());
    QVERIFY(QFileInfo(session->workdir() + QStringLiteral("/veilport")).isDir());
    session->close();
    QVERIFY(QFile::exists(ProfileStore().containerPath(info.id)));
}

void TestProfileSession::refusedProfiles()
{
    const ProfileStore store;
    ProfileInfo windows =
        store.createProfile(QStringLiteral("Fenster"), ProfileProtection::WindowsAccount);
    QCOMPARE(failureOf([&] { ProfileSession::open(windows, QString()); }),
        QStringLiteral("VaultError: Dieses Profil ist an ein Windows-Konto gebunden und lässt "
                       "sich unter Linux nicht öffnen. Profile mit Passwort funktionieren auf "
                       "beiden Systemen."));
    ProfileInfo keyless =
        store.createProfile(QStringLiteral("Ohne Schlüssel"), ProfileProtection::LinuxAccount);
    QCOMPARE(failureOf([&] { ProfileSession::open(keyless, QString()); }),
        QStringLiteral("VaultError: Der Schlüssel dieses Profils wurde nicht gefunden – "
                       "weder im Schlüsselbund noch im Profilordner. Ist der Schlüsselbund "
                       "gesperrt oder wurde das Profil von einem anderen Benutzer kopiert?"));
}

void TestProfileSession::failedCreateLeavesNothing()
{
    // A file where the working folder should be makes locking fail.
    const ProfileStore store;
    const QString id = store.makeProfileId(QStringLiteral("Blockiert"));
    QVERIFY(orv::test::writeFile(sessionDir(id), "kein Ordner"));
    QCOMPARE(
        failureOf([] { ProfileSession::create(QStringLiteral("Blockiert"), true, QString()); }),
        QStringLiteral("VaultError: Der Arbeitsordner „%1“ konnte nicht angelegt werden.")
            .arg(sessionDir(id)));
    QVERIFY(!QFileInfo::exists(store.profileDir(id)));
    QVERIFY(!QFileInfo::exists(store.keyFilePath(id)));
    QCOMPARE(readFile(sessionDir(id)), QByteArray("kein Ordner"));
    QFile::remove(sessionDir(id));
}

void TestProfileSession::secondProcessAndRecovery()
{
    auto session = ProfileSession::create(QStringLiteral("Zwei"), true, QString());
    const QString id = session->info().id;
    QVERIFY(orv::test::writeFile(
        session->workdir() + QStringLiteral("/veilport/stand.txt"), "gespeichert"));
    session->close();
    session.reset();

    holdThenKill(id, QStringLiteral("veilport/stand.txt"), QStringLiteral("neuer"), [&] {
        QVERIFY(ProfileSession::isInUse(id));
        QCOMPARE(failureOf([&] { ProfileSession::open(listed(id), QString()); }), inUse);
    });
    if (QTest::currentTestFailed())
        return;
    QVERIFY(!ProfileSession::isInUse(id));

    session = ProfileSession::open(listed(id), QString());
    QVERIFY(session->recovered());
    QCOMPARE(
        readFile(session->workdir() + QStringLiteral("/veilport/stand.txt")), QByteArray("neuer"));
    session->close();
}

void TestProfileSession::killedWithoutUserFolderIsNotRecovered()
{
    auto session = ProfileSession::create(QStringLiteral("Halb"), true, QString());
    const QString id = session->info().id;
    QVERIFY(orv::test::writeFile(
        session->workdir() + QStringLiteral("/veilport/stand.txt"), "gespeichert"));
    session->close();
    session.reset();

    holdThenKill(id, QStringLiteral("rest.txt"), QStringLiteral("übrig"));
    if (QTest::currentTestFailed())
        return;
    QVERIFY(QDir(sessionDir(id) + QStringLiteral("/veilport")).removeRecursively());

    session = ProfileSession::open(listed(id), QString());
    QVERIFY(!session->recovered());
    QVERIFY(!QFile::exists(session->workdir() + QStringLiteral("/rest.txt")));
    QCOMPARE(readFile(session->workdir() + QStringLiteral("/veilport/stand.txt")),
        QByteArray("gespeichert"));
    session->close();
}

void TestProfileSession::failedCloseKeepsWorkdir()
{
    auto session = ProfileSession::create(QStringLiteral("Bleibt"), true, QString());
    const QString id = session->info().id;
    const QString workdir = session->workdir();
    QVERIFY(orv::test::writeFile(
        workdir + QStringLiteral("/veilport/ungespeichert.txt"), "letzter Stand"));
    // A folder where the temporary container goes makes the final save fail.
    const QString blocker = ProfileStore().containerPath(id) + QStringLiteral(".neu");
    QVERIFY(QDir().mkpath(blocker));
    QVERIFY(failureOf([&] {
        session->close();
    }).startsWith(QStringLiteral("VaultError: Profil konnte nicht gespeichert werden: ")));
    QVERIFY(QFile::exists(workdir + QStringLiteral("/.offen")));
    session.reset(); // the process ends without a successful close
    QVERIFY(QDir(blocker).removeRecursively());

    session = ProfileSession::open(listed(id), QString());
    QVERIFY(session->recovered());
    QCOMPARE(readFile(workdir + QStringLiteral("/veilport/ungespeichert.txt")),
        QByteArray("letzter Stand"));
    session->close();
}

void TestProfileSession::lateOrFolderlessSaveKeepsContainer()
{
    auto session = ProfileSession::create(QStringLiteral("Spaet"), true, QString());
    const QString id = session->info().id;
    QVERIFY(orv::test::writeFile(
        session->workdir() + QStringLiteral("/veilport/wichtig.txt"), "wichtig"));
    session->save();

    // The working folder disappears under the running session: the container stays.
    QVERIFY(QDir(session->workdir()).removeRecursively());
    const QByteArray before = readFile(ProfileStore().containerPath(id));
    QCOMPARE(failureOf([&] { session->save(); }),
        QStringLiteral("VaultError: Profil konnte nicht gespeichert werden"));
    QCOMPARE(readFile(ProfileStore().containerPath(id)), before);
    session.reset();

    // A periodic save that arrives after close changes nothing.
    session = ProfileSession::open(listed(id), QString());
    QCOMPARE(readFile(session->workdir() + QStringLiteral("/veilport/wichtig.txt")),
        QByteArray("wichtig"));
    session->close();
    const QByteArray closed = readFile(ProfileStore().containerPath(id));
    session->save();
    QCOMPARE(readFile(ProfileStore().containerPath(id)), closed);
    QVERIFY(!failureOf([&] { session->changePassword(QStringLiteral("x")); }).isEmpty());
    QCOMPARE(readFile(ProfileStore().containerPath(id)), closed);
}

// The lock goes last: whoever takes it next finds no half-deleted decrypted folder.
void TestProfileSession::closeDeletesBeforeReleasing()
{
    auto session = ProfileSession::create(QStringLiteral("Reihenfolge"), true, QString());
    const QString workdir = session->workdir();
    QVERIFY(orv::test::writeFile(workdir + QStringLiteral("/veilport/verlauf.json"), "[]"));
    const QStringList deleted = deletionsDuring(workdir, [&] { session->close(); });
    QVERIFY2(deleted.contains(QStringLiteral("veilport")), qPrintable(deleted.join(' ')));
    QCOMPARE(deleted.value(deleted.size() - 1), QStringLiteral(".sperre"));
    QVERIFY(!QFileInfo::exists(workdir));
}

// A crash leaves the decrypted working folder behind; deleting the profile takes it too, and
// not while another process has the profile open.
void TestProfileSession::removeTakesCrashedWorkdirUnderLock()
{
    auto session = ProfileSession::create(QStringLiteral("Loeschen"), true, QString());
    const QString id = session->info().id;
    session->close();
    session.reset();
    const ProfileStore store;

    holdThenKill(id, QStringLiteral("veilport/logins.json"), QStringLiteral("geheim"), [&] {
        QCOMPARE(failureOf([&] { ProfileSession::remove(id); }), inUse);
        QVERIFY(QFileInfo::exists(store.containerPath(id)));
        QVERIFY(QFileInfo::exists(store.keyFilePath(id)));
        QVERIFY(QFileInfo::exists(sessionDir(id) + QStringLiteral("/veilport/logins.json")));
    });
    if (QTest::currentTestFailed())
        return;
    QVERIFY(QFileInfo::exists(sessionDir(id) + QStringLiteral("/veilport/logins.json")));

    ProfileSession::remove(id);
    QVERIFY(!QFileInfo::exists(sessionDir(id)));
    QVERIFY(!QFileInfo::exists(store.profileDir(id)));
    QVERIFY(listed(id).id.isEmpty());
    QVERIFY(QFileInfo(sessionBaseDir()).isDir()); // only the profile's own folder went
}

// A lock file that cannot be created is a system error of its own, not "already open".
void TestProfileSession::lockFailureIsNotInUse()
{
    // Without a container no file is opened before the lock, so running out of descriptors
    // hits exactly the lock file.
    const ProfileInfo info = ProfileStore().createProfile(
        QStringLiteral("Ohne Deskriptor"), ProfileProtection::Password);
    QString failure;
    {
        rlimit old {};
        QVERIFY(::getrlimit(RLIMIT_NOFILE, &old) == 0);
        const int spareBase = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        QVERIFY(spareBase >= 0);
        rlimit lowered = old;
        lowered.rlim_cur = rlim_t(spareBase) + 64;
        QVERIFY(::setrlimit(RLIMIT_NOFILE, &lowered) == 0);
        std::vector<int> taken;
        for (int fd; (fd = ::fcntl(spareBase, F_DUPFD_CLOEXEC, 0)) >= 0;)
            taken.push_back(fd);
        failure = failureOf([&] { ProfileSession::open(info, QStringLiteral("egal")); });
        for (int fd : taken)
            ::close(fd);
        ::close(spareBase);
        QVERIFY(::setrlimit(RLIMIT_NOFILE, &old) == 0);
    }
    QCOMPARE(failure,
        QStringLiteral("VaultError: Das Profil kann nicht gesperrt werden: Im Arbeitsordner „%1“ "
                       "lässt sich nichts anlegen (Datenträger voll oder schreibgeschützt?).")
            .arg(sessionDir(info.id)));
    QVERIFY(!ProfileSession::isInUse(info.id));
    auto session = ProfileSession::open(info, QStringLiteral("egal"));
    session->close();
}

// Without its ".offen" marker a session's changes would be lost after a crash: such a session
// does not open, and the decrypted files do not stay behind.
void TestProfileSession::unwritableMarkerRefusesOpening()
{
    auto session = ProfileSession::create(QStringLiteral("Markierung"), true, QString());
    const QString id = session->info().id;
    session->close();
    session.reset();
    const ProfileStore store;
    const QByteArray key = loadProfileKey(id, store.keyFilePath(id));
    QCOMPARE(key.size(), 32);

    // A container whose folder named like the marker lands where the marker goes.
    QTemporaryDir source;
    QVERIFY(orv::test::writeFile(source.filePath(QStringLiteral("veilport/logins.json")), "x"));
    QVERIFY(orv::test::writeFile(source.filePath(QStringLiteral(".offen/inhalt")), "y"));
    writeVault(
        source.path(), store.containerPath(id), key, readVaultHeader(store.containerPath(id)));

    QCOMPARE(failureOf([&] { ProfileSession::open(listed(id), QString()); }),
        QStringLiteral("VaultError: Das Profil konnte nicht geöffnet werden: Die Markierung "
                       "„.offen“ im Arbeitsordner ließ sich nicht schreiben. Ohne sie gingen die "
                       "Änderungen dieser Sitzung nach einem Absturz verloren."));
    QVERIFY(!QFileInfo::exists(sessionDir(id)));
    QVERIFY(!ProfileSession::isInUse(id));
}

void TestProfileSession::foreignWorkdirIsRefused_data()
{
    QTest::addColumn<bool>("base");
    QTest::newRow("working folder") << false;
    QTest::newRow("base of the working folders") << true;
}

// A working folder, or the base it sits in, that belongs to someone else is never used for
// decrypted data.
void TestProfileSession::foreignWorkdirIsRefused()
{
    QFETCH(bool, base);
    if (::geteuid() != 0)
        QSKIP("giving a folder to another user needs root");
    auto session = ProfileSession::create(QStringLiteral("Fremd"), true, QString());
    const QString id = session->info().id;
    session->close();
    session.reset();
    const QString workdir = sessionDir(id);
    const QString foreign = base ? sessionBaseDir() : workdir;
    QVERIFY(QDir().mkpath(workdir));
    const auto owner = [](const QString &path, uid_t uid) {
        return ::chown(QFile::encodeName(path).constData(), uid, uid) == 0;
    };
    QVERIFY(owner(foreign, 65534));
    const QString failure = failureOf([&] { ProfileSession::open(listed(id), QString()); });
    QVERIFY(owner(foreign, ::geteuid()));
    QCOMPARE(failure,
        QStringLiteral("VaultError: Der Arbeitsordner „%1“ gehört einem anderen Benutzer oder "
                       "ist für andere zugänglich. Das Profil wird dort nicht entschlüsselt.")
            .arg(foreign));
    QVERIFY(QDir(workdir).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    QVERIFY(QDir(workdir).removeRecursively());
}

QTEST_GUILESS_MAIN(TestProfileSession)
#include "tst_profilesession.moc"
