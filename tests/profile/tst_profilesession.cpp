/*
 * Tests ProfileSession, which unpacks a profile's encrypted container into a working folder and
 * guards that folder with a ".sperre" lock and a ".offen" marker. The session saves the folder
 * back into the container and switches the profile between a password and an account key. Cases
 * that need a crash, a folder the process really cannot write to, or a keyring run PROFILE_HELPER
 * in a process of its own. Exit code 77 then means no user namespace and 78 means no Secret
 * Service, and both skip the case. The helpers in the namespace list profiles, turn thrown vault
 * errors into comparable text, unpack containers and record deletions with inotify. initTestCase
 * expects VEILPORT_NO_KEYRING=1, so sessions in this process run without a keyring.
 */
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
#include <QSemaphore>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <thread>
#include <vector>

#include <csignal>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace orv::core;
using orv::app::ProfileSession;

// Registering the step type lets it serve as a QTest data column, as in killBetweenSteps_data.
Q_DECLARE_METATYPE(ProfileSession::ChangeStep)

namespace {

// Reads the store's list afresh on each call, so it reflects what is on disk. A profile that is
// not listed yields a default ProfileInfo with an empty id, which
// removeTakesCrashedWorkdirUnderLock relies on.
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
    // Only these two error types become strings; any other exception passes through to the caller.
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
    // The QTemporaryDir deletes the unpacked files when the function returns.
    QTemporaryDir dir;
    openVault(ProfileStore().containerPath(id), key, dir.path());
    QStringList names;
    // Hidden is included so dot files such as ".sperre" would show up if a save had kept them.
    // Sorting makes the result independent of directory order.
    QDirIterator it(dir.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        names.append(QDir(dir.path()).relativeFilePath(it.next()));
    names.sort();
    return names;
}

// One file of the container, by unpacking it.
QByteArray fileInContainer(const QString &id, const QByteArray &key, const QString &relativePath)
{
    QTemporaryDir dir;
    openVault(ProfileStore().containerPath(id), key, dir.path());
    return readFile(dir.filePath(relativePath));
}

// The error a session gets when another process holds the profile's lock; the kill tests compare
// against it.
const QString inUse = QStringLiteral(
    "VaultError: Dieses Profil ist bereits in einem anderen Veilport-Fenster geöffnet.");

// Names deleted directly inside `folder` while `action` runs, in order.
QStringList deletionsDuring(const QString &folder, const std::function<void()> &action)
{
    // Non-blocking, so the read loop below stops with -1 once the queue is drained instead of
    // waiting. The watch is not recursive, so only names directly in folder are reported.
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0 || ::inotify_add_watch(fd, QFile::encodeName(folder).constData(), IN_DELETE) < 0)
        return {QStringLiteral("(inotify unavailable)")};
    // The action runs to completion first, and its events wait in the kernel queue until the loop
    // below reads them.
    action();
    QStringList deleted;
    // The buffer is aligned for inotify_event, because the loop reads the records in place through
    // a cast.
    alignas(inotify_event) char buffer[16384];
    ssize_t length = 0;
    while ((length = ::read(fd, buffer, sizeof buffer)) > 0) {
        for (char *p = buffer; p < buffer + length;) {
            const auto *event = reinterpret_cast<const inotify_event *>(p);
            if ((event->mask & IN_DELETE) && event->len > 0)
                deleted.append(QFile::decodeName(event->name));
            // Each record is a fixed header followed by len bytes of name padding, so this steps
            // to the next record.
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
    // The helper opens the profile and writes content into file inside the working folder, then
    // prints "offen" and keeps the profile open.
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

using Step = ProfileSession::ChangeStep;

// A profile's secret in the tables below: a password, or "" for the account key.
QString protectionName(const QString &secret)
{
    return secret.isEmpty() ? QStringLiteral("LinuxAccount") : QStringLiteral("Password");
}

ProfileProtection protectionOf(const QString &secret)
{
    return secret.isEmpty() ? ProfileProtection::LinuxAccount : ProfileProtection::Password;
}

// A closed profile with that secret whose container holds "veilport/stand.txt".
QString closedProfile(const QString &name, const QString &secret)
{
    // The second argument chooses account protection, so an empty secret creates an account
    // profile and any other secret a password profile.
    auto session = ProfileSession::create(name, secret.isEmpty(), secret);
    const QString id = session->info().id;
    orv::test::writeFile(session->workdir() + QStringLiteral("/veilport/stand.txt"), "vorher");
    session->close();
    return id;
}

struct HelperRun
{
    int code = -1; // -1: killed or did not finish
    bool killed = false;
    QByteArray output;
};

// Runs the helper in a process of its own. With `shellSetup` it runs on a private session bus
// (dbus-run-session) after those shell commands.
HelperRun runHelper(const QString &mode, const QStringList &args, bool readOnly = false,
    const QString &shellSetup = QString())
{
    QStringList command = {QStringLiteral(PROFILE_HELPER)};
    // "readonly" goes before the mode word so the helper sees it first.
    if (readOnly)
        command.append(QStringLiteral("readonly"));
    command.append(mode);
    command.append(args);
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (shellSetup.isEmpty()) {
        // takeFirst separates the program from its arguments.
        process.start(command.takeFirst(), command);
    } else {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Removing these lets the helper use a keyring, and makes it reach only the private bus
        // that dbus-run-session starts, never the desktop's bus or display.
        env.remove(QStringLiteral("VEILPORT_NO_KEYRING"));
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        process.setProcessEnvironment(env);
        QString script = shellSetup + QStringLiteral("\nexec");
        // Each word is single-quoted so empty secrets survive. For example, {helper, change, id,
        // "", x} becomes "exec 'helper' 'change' 'id' '' 'x'".
        for (const QString &word : command)
            script += QStringLiteral(" '%1'").arg(word);
        // With exec the shell is replaced by the helper, so the exit code or signal that comes
        // back is the helper's own.
        process.start(QStandardPaths::findExecutable(QStringLiteral("dbus-run-session")),
            {QStringLiteral("--"), QStringLiteral("sh"), QStringLiteral("-c"), script});
    }
    HelperRun run;
    // After 120 s the process is killed. The result then keeps its output but has code -1 and
    // killed false, so callers checking for a kill or a code fail.
    if (!process.waitForStarted() || !process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished(5000);
        run.output = process.readAll();
        return run;
    }
    // Trimming removes the final newline, so split('\n').last() in the callers is the helper's
    // last message.
    run.output = process.readAll().trimmed();
    // SIGKILL shows up as CrashExit. The exit code counts only for a normal exit, so a killed run
    // keeps code -1.
    run.killed = process.exitStatus() == QProcess::CrashExit;
    if (!run.killed)
        run.code = process.exitCode();
    return run;
}

// Runs the helper that changes a profile's protection.
HelperRun runChange(
    const QStringList &args, bool readOnly = false, const QString &shellSetup = QString())
{
    return runHelper(QStringLiteral("change"), args, readOnly, shellSetup);
}

// Runs the helper steps one after another on a private session bus with a keyring of their
// own, each step in the data folder its first word names ("a" or "b") or, after a "!", a shell
// command; one line of output per step. Empty when no keyring could be started here.
QStringList runOnKeyring(const QStringList &steps)
{
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon"));
    const QString session = QStandardPaths::findExecutable(QStringLiteral("dbus-run-session"));
    // Without either program the empty result makes the caller skip.
    if (daemon.isEmpty() || session.isEmpty())
        return {};
    QTemporaryDir home;
    // The script unlocks a fresh keyring with the password fed on stdin, or exits 78. step() runs
    // the helper with XDG_DATA_HOME set to $HOME/<folder> and a cache of its own, and echoes
    // "(Ende N)" when the helper exits with N, so a failed step still gives one line. For example,
    // "a reopen privat" runs the helper as "reopen privat" in $HOME/a.
    QString script =
        QStringLiteral("printf kennwort | '%1' --unlock --components=secrets >/dev/null 2>&1 "
                       "|| exit 78\n"
                       "step() { folder=$1; shift; XDG_DATA_HOME=\"$HOME/$folder\" "
                       "XDG_CACHE_HOME=\"$HOME/$folder-cache\" '%2' \"$@\" 2>/dev/null "
                       "|| echo \"(Ende $?)\"; }\n")
            .arg(daemon, QStringLiteral(PROFILE_HELPER));
    for (const QString &step : steps) {
        // "!" marks a shell command of its own.
        script += step.startsWith(u'!') ? step.mid(1) : QStringLiteral("step ") + step;
        script += QLatin1Char('\n');
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name :
        {"VEILPORT_NO_KEYRING", "DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY"})
        env.remove(QString::fromLatin1(name));
    // Home and runtime folder both point into the temporary folder, so the keyring's files exist
    // only for this run and are removed with it.
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(
        session, {QStringLiteral("--"), QStringLiteral("sh"), QStringLiteral("-c"), script});
    if (!process.waitForStarted() || !process.waitForFinished(180000)) {
        process.kill();
        process.waitForFinished(5000);
        return {QStringLiteral("(nicht fertig)")};
    }
    // 78 comes from the unlock line, which means no keyring could be started; the empty result
    // makes the caller skip.
    if (process.exitCode() == 78)
        return {};
    // Only stdout is read, because step() sends the helper's stderr to /dev/null. Empty lines are
    // dropped, so each step gives one entry.
    return QString::fromUtf8(process.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
}

// What a profile looks like from outside after it opened with `secret`, was checked and
// closed: the protection of that secret, the data kept, no new container left beside the old
// one, a key file only for an account profile.
void opensWith(const QString &id, const QString &secret)
{
    const ProfileStore store;
    auto session = ProfileSession::open(listed(id), secret);
    QCOMPARE(session->info().protection, protectionOf(secret));
    QCOMPARE(
        readFile(session->workdir() + QStringLiteral("/veilport/stand.txt")), QByteArray("vorher"));
    // Opening must settle any half-done protection change: no pending container may be left once
    // the session is open.
    QVERIFY(!QFileInfo::exists(store.pendingContainerPath(id)));
    session->close();
    // The session is released before listing, so the protection is read from profil.json as
    // written by close.
    session.reset();
    QCOMPARE(listed(id).protection, protectionOf(secret));
    // A key file in the profile folder must exist for an account profile and must be absent for a
    // password profile.
    QCOMPARE(QFileInfo::exists(store.keyFilePath(id)), secret.isEmpty());
    // Settled: it opens again the same way.
    session = ProfileSession::open(listed(id), secret);
    QCOMPARE(session->info().protection, protectionOf(secret));
    session->close();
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
    void changeBothWays_data();
    void changeBothWays();
    void killBetweenSteps_data();
    void killBetweenSteps();
    void failedChangeKeepsTheOld_data();
    void failedChangeKeepsTheOld();
    void refusingKeyringDoesNotLockOut();
    void keyringOfTwoDataFolders_data();
    void keyringOfTwoDataFolders();
    void readersDoNotWaitForSave();
    void missingContainerOpensEmpty();
    void refusedProfiles();
    void failedCreateLeavesNothing();
    void secondProcessAndRecovery();
    void killedWithoutUserFolderIsNotRecovered();
    void failedOpenKeepsCrashedWorkdir_data();
    void failedOpenKeepsCrashedWorkdir();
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
    // The in-process sessions below rely on having no keyring. The keyring cases remove this
    // variable only in their child processes.
    QCOMPARE(qgetenv("VEILPORT_NO_KEYRING"), QByteArray("1"));
}

void TestProfileSession::accountProfileLifecycle()
{
    auto session = ProfileSession::create(QStringLiteral("Arbeit"), true, QString());
    const ProfileInfo info = session->info();
    // The id is derived from the display name; "Arbeit" becomes "arbeit".
    QCOMPARE(info.id, QStringLiteral("arbeit"));
    QCOMPARE(info.protection, ProfileProtection::LinuxAccount);
    const ProfileStore store;
    QVERIFY(QFile::exists(store.containerPath(info.id)));
    // A new account profile gets both a container and a key file of exactly 44 bytes.
    QCOMPARE(readFile(store.keyFilePath(info.id)).size(), 44);
    QVERIFY(session->lastSaved().isValid());
    QVERIFY(!session->recovered());

    const QString workdir = session->workdir();
    QCOMPARE(workdir, sessionDir(info.id));
    QVERIFY(QFileInfo(workdir + QStringLiteral("/qtwebengine")).isDir());
    QVERIFY(QFileInfo(workdir + QStringLiteral("/veilport")).isDir());
    // ".sperre" is the lock file, and ".offen" holds the time of opening in ISO format. That time
    // must lie within 600 s of now.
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

    // For an account profile the password argument is ignored; the key comes from the key file.
    session = ProfileSession::open(listed(info.id), QStringLiteral("ignoriert"));
    QVERIFY(!session->recovered());
    // The reopened session unpacks into the same sessionDir path, so the old workdir string finds
    // the restored file.
    QCOMPARE(
        readFile(workdir + QStringLiteral("/veilport/lesezeichen.json")), QByteArray("[1,2,3]"));
    // Opening records the last use, both in the listed profile and in the open session's info.
    QVERIFY(listed(info.id).lastUsed.isValid());
    QVERIFY(session->info().lastUsed.isValid());
    session->close();
}

void TestProfileSession::exclusionFilter_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("excluded");
    QTest::newRow("lock") << ".sperre" << true;
    // Lock helper files, the marker and ".tmp" files are left out of saves. The ".tmp" test is
    // case-sensitive, and the marker counts only at the top level, as the next rows show.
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
    // Of these four files only b.TMP may reach the container. ".sperre-alt" is dropped as well,
    // although the table above has no row for that name.
    QVERIFY(orv::test::writeFile(workdir + QStringLiteral("/veilport/a.tmp"), "weg"));
    QVERIFY(orv::test::writeFile(workdir + QStringLiteral("/veilport/b.TMP"), "bleibt"));
    QVERIFY(orv::test::writeFile(workdir + QStringLiteral("/.sperre-alt"), "weg"));
    QVERIFY(
        orv::test::writeFile(workdir + QStringLiteral("/qtwebengine/Default/GPUCache/x"), "weg"));
    session->save();
    // The key comes from the key file, because the profile uses account protection.
    const QByteArray key =
        loadProfileKey(session->info(), ProfileStore().keyFilePath(session->info().id));
    QCOMPARE(containerFiles(session->info().id, key), QStringList {"veilport/b.TMP"});
    session->close();
}

void TestProfileSession::passwordProfile()
{
    auto session = ProfileSession::create(QStringLiteral("Geheim"), false, QStringLiteral("alt"));
    const QString id = session->info().id;
    QVERIFY(!QFile::exists(ProfileStore().keyFilePath(id)));
    // Password containers record 600000 derivation iterations in their header.
    QCOMPARE(readVaultHeader(ProfileStore().containerPath(id)).iterations, 600000);
    QVERIFY(
        orv::test::writeFile(session->workdir() + QStringLiteral("/veilport/notiz.txt"), "vorher"));
    session->close();
    session.reset();

    const ProfileInfo info = listed(id);
    // A wrong password throws "Passwort falsch".
    QCOMPARE(failureOf([&] { ProfileSession::open(info, QStringLiteral("falsch")); }),
        QStringLiteral("VaultAuthenticationError: Passwort falsch"));
    QVERIFY(!QFileInfo::exists(sessionDir(id))); // refused before the working folder

    session = ProfileSession::open(info, QStringLiteral("alt"));
    QCOMPARE(
        readFile(session->workdir() + QStringLiteral("/veilport/notiz.txt")), QByteArray("vorher"));
    const QDateTime before = session->lastSaved();
    // Changing the password saves the profile, so lastSaved must be valid and no earlier than
    // before the change.
    session->changePassword(QStringLiteral("neu"));
    QVERIFY(session->lastSaved().isValid() && session->lastSaved() >= before);
    session->close();
    session.reset();

    // After the change only the new password opens the profile.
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
    // Switching to a password removes the key file and writes "Password" into profil.json.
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

void TestProfileSession::changeBothWays_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    QTest::newRow("account to password") << ""
                                         << "neues-passwort";
    QTest::newRow("password to account") << "altes-passwort"
                                         << "";
    QTest::newRow("password to password") << "altes-passwort"
                                          << "neues-passwort";
}

// The change succeeds in both directions, and afterwards only the new secret opens the
// container.
void TestProfileSession::changeBothWays()
{
    QFETCH(QString, before);
    QFETCH(QString, after);
    const QString id = closedProfile(QStringLiteral("Richtung"), before);
    const ProfileStore store;
    auto session = ProfileSession::open(listed(id), before);
    // The old account key is read before the change, because the change may remove the key file it
    // comes from.
    const QByteArray oldKey =
        before.isEmpty() ? loadProfileKey(listed(id), store.keyFilePath(id)) : QByteArray();
    if (after.isEmpty())
        session->protectWithAccount();
    else
        session->changePassword(after);
    QCOMPARE(session->info().protection, protectionOf(after));
    QVERIFY(!QFileInfo::exists(store.pendingContainerPath(id)));
    const QJsonObject json =
        QJsonDocument::fromJson(readFile(store.profileDir(id) + QStringLiteral("/profil.json")))
            .object();
    QCOMPARE(json.value(QLatin1String("Protection")).toString(), protectionName(after));
    session->close();
    session.reset();

    const QString container = store.containerPath(id);
    // For a former password profile the old password is run through the new header's salt. A
    // derived key of 32 bytes that still fails to open shows the container was re-keyed.
    const QByteArray stale = before.isEmpty()
        ? oldKey
        : deriveVaultKey(before, readVaultHeader(container)); // new salt, so a new key
    QCOMPARE(stale.size(), 32);
    QVERIFY(!keyOpensVault(container, stale));
    if (before.isEmpty())
        QCOMPARE(failureOf([&] { ProfileSession::open(listed(id), QString()); }),
            QStringLiteral("VaultAuthenticationError: Passwort falsch"));
    opensWith(id, after);
    // Every row uses the same name, so the profile is removed before the next row creates it
    // again.
    ProfileSession::remove(id);
}

void TestProfileSession::killBetweenSteps_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    QTest::addColumn<Step>("step");
    QTest::addColumn<bool>("newOpens"); // else the old secret opens
    const QString password = QStringLiteral("neues-passwort");
    const QString old = QStringLiteral("altes-passwort");
    QTest::newRow("to password, container written")
        << "" << password << Step::ContainerWritten << false;
    QTest::newRow("to password, description written")
        << "" << password << Step::DescriptionWritten << true;
    QTest::newRow("to password, container replaced")
        << "" << password << Step::ContainerReplaced << true;
    QTest::newRow("to password, old key removed") << "" << password << Step::OldKeyRemoved << true;
    // Moving to the account key, the old password still opens after the key is stored and after
    // the new container is written.
    QTest::newRow("to account, key stored") << old << "" << Step::KeyStored << false;
    QTest::newRow("to account, container written") << old << "" << Step::ContainerWritten << false;
    QTest::newRow("to account, description written")
        << old << "" << Step::DescriptionWritten << true;
    QTest::newRow("to account, container replaced") << old << "" << Step::ContainerReplaced << true;
    // These two rows differ only in newOpens: killed after the new container is written, the
    // password profile must open with either the old or the new password.
    QTest::newRow("new password, container written, old one typed")
        << old << password << Step::ContainerWritten << false;
    QTest::newRow("new password, container written, new one typed")
        << old << password << Step::ContainerWritten << true;
    QTest::newRow("new password, container replaced")
        << old << password << Step::ContainerReplaced << true;
}

// A second process is killed right after one step of the change; the profile then opens with
// the old or the new secret, and the opening completes or discards what the change left.
void TestProfileSession::killBetweenSteps()
{
    QFETCH(QString, before);
    QFETCH(QString, after);
    QFETCH(Step, step);
    QFETCH(bool, newOpens);
    const QString id = closedProfile(QStringLiteral("Abbruch"), before);
    // The helper changes the protection and is told to die with SIGKILL right after the given
    // step.
    const HelperRun run =
        runChange({id, before, after, QStringLiteral("kill"), QString::number(int(step))});
    QVERIFY2(run.killed, run.output.constData());
    // Between writing the new container and replacing the old one, both lie side by side.
    QCOMPARE(QFileInfo::exists(ProfileStore().pendingContainerPath(id)),
        step == Step::ContainerWritten || step == Step::DescriptionWritten);
    // opensWith also checks that opening leaves no pending container, whichever secret opened it.
    opensWith(id, newOpens ? after : before);
    ProfileSession::remove(id);
}

void TestProfileSession::failedChangeKeepsTheOld_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    QTest::addColumn<QString>("action"); // "readonly": folder read-only from the start
    QTest::addColumn<QString>("message");
    const QString password = QStringLiteral("neues-passwort");
    const QString old = QStringLiteral("altes-passwort");
    // The rows that are not "readonly" pass "lock" and this step number to the helper; their names
    // say that profil.json becomes unwritable at that point.
    const QString lock = QString::number(int(Step::ContainerWritten));
    const QString notStored = QStringLiteral("Profil konnte nicht gespeichert werden: ");
    const QString noDescription =
        QStringLiteral("Der Schutz des Profils konnte nicht geändert werden: „profil.json“ ließ "
                       "sich nicht schreiben. Das Profil bleibt wie es war.");
    QTest::newRow("read-only folder, to password") << "" << password << "readonly" << notStored;
    QTest::newRow("read-only folder, to account") << old << ""
                                                  << "readonly"
                                                  << "Schlüssel konnte nicht gespeichert werden: ";
    QTest::newRow("read-only folder, new password") << old << password << "readonly" << notStored;
    QTest::newRow("profil.json unwritable, to password") << "" << password << lock << noDescription;
    QTest::newRow("profil.json unwritable, to account") << old << "" << lock << noDescription;
}

// A change that fails reports it in German and leaves the profile opening with the old secret
// alone, whatever it had written before the failure.
void TestProfileSession::failedChangeKeepsTheOld()
{
    QFETCH(QString, before);
    QFETCH(QString, after);
    QFETCH(QString, action);
    QFETCH(QString, message);
    const QString id = closedProfile(QStringLiteral("Fehlschlag"), before);
    const QString folder = ProfileStore().profileDir(id);
    const QByteArray description = readFile(folder + QStringLiteral("/profil.json"));
    QStringList args = {id, before, after};
    if (action == QLatin1String("readonly")) {
        // The profile folder becomes read and execute only for its owner. The helper gets "none",
        // so the permissions alone make the change fail.
        QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        args.append(QStringLiteral("none"));
    } else {
        args.append({QStringLiteral("lock"), action});
    }
    // readOnly is true: the helper runs as a process that obeys these permissions, and returns 77
    // where it cannot.
    const HelperRun run = runChange(args, true);
    // Permissions are restored before any assertion, so a failure leaves no read-only folder for
    // later cases.
    QVERIFY(QFile::setPermissions(
        folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    if (run.code == 77)
        QSKIP("no user namespace for a process that obeys permissions");
    QVERIFY2(run.code == 1, run.output.constData());
    // Only the start of the last output line is compared, because some messages end with system
    // details.
    QVERIFY2(QString::fromUtf8(run.output.split('\n').last()).startsWith(message),
        run.output.constData());
    // The opening in the helper wrote its time of use, or could not; only that may differ.
    QCOMPARE(listed(id).protection, protectionOf(before));
    // profil.json is compared byte for byte only in the read-only case. In the other rows the
    // helper's opening may have written its time of use.
    if (action == QLatin1String("readonly"))
        QCOMPARE(readFile(folder + QStringLiteral("/profil.json")), description);
    opensWith(id, before);
    ProfileSession::remove(id);
}

// A keyring that takes the key but does not keep it (its collection locked) leaves the key in
// the key file; the profile then opens with it.
void TestProfileSession::refusingKeyringDoesNotLockOut()
{
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon"));
    // dbus-send is required as well, because the setup script uses it to lock the keyring.
    if (QStandardPaths::findExecutable(QStringLiteral("dbus-run-session")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("dbus-send")).isEmpty()
        || daemon.isEmpty())
        QSKIP("no dbus-run-session, dbus-send or gnome-keyring-daemon (Debian packages dbus, "
              "gnome-keyring)");
    const QString id = closedProfile(QStringLiteral("Schluesselbund"), QStringLiteral("passwort"));
    QTemporaryDir keyringHome;
    // The setup unlocks a fresh keyring and then locks its login collection through the Secret
    // Service, exiting 78 if either step fails.
    const QString setup =
        QStringLiteral("export HOME='%1' XDG_RUNTIME_DIR='%1'\n"
                       "printf kennwort | '%2' --unlock --components=secrets >/dev/null 2>&1 "
                       "|| exit 78\n"
                       "dbus-send --session --print-reply --dest=org.freedesktop.secrets "
                       "/org/freedesktop/secrets org.freedesktop.Secret.Service.Lock "
                       "array:objpath:/org/freedesktop/secrets/collection/login >/dev/null "
                       "|| exit 78")
            .arg(keyringHome.path(), daemon);
    // The change goes from password to account with "none", so the keyring's refusal is the only
    // thing that goes wrong.
    const HelperRun run = runChange(
        {id, QStringLiteral("passwort"), QString(), QStringLiteral("none")}, false, setup);
    if (run.code == 78)
        QSKIP("no Secret Service could be started here");
    QVERIFY2(run.code == 0, run.output.constData());
    // An empty secret opens the profile, so the key must have stayed in the key file.
    opensWith(id, QString());
    ProfileSession::remove(id);
}

void TestProfileSession::keyringOfTwoDataFolders_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("outputs");
    const QString inKeyring = QStringLiteral("ok privat Schlüsselbund");
    // In this row both data folders create "Privat" with the id "privat", and each reopen must
    // report its own word: "eins" in a, "zwei" in b.
    QTest::newRow("same name, own keys") << QStringList {"a account Privat eins",
        "b account Privat zwei", "a reopen privat",
        "b reopen privat"} << QStringList {inKeyring, inKeyring, "ok eins", "ok zwei"};
    QTest::newRow("removing one keeps the other") << QStringList {"a account Privat eins",
        "b account Privat zwei", "b remove privat",
        "a reopen privat"} << QStringList {inKeyring, inKeyring, "ok", "ok eins"};
    QTest::newRow("older item found and kept under the identity") << QStringList {
        "a account Privat eins", "a older privat", "a reopen privat", "a dropolder privat",
        "a reopen privat"} << QStringList {inKeyring, "ok", "ok eins", "ok", "ok eins"};
    QTest::newRow("older item of another folder survives a removal")
        << QStringList {"a account Privat eins", "a older privat", "b account Privat zwei",
               "b reopen privat", "b remove privat", "a olderleft privat", "a reopen privat"}
        << QStringList {inKeyring, "ok", inKeyring, "ok zwei", "ok", "ja", "ok eins"};
    // The "!" step copies folder a to b with all attributes, and its echo gives the step's line of
    // output.
    const QString copy = QStringLiteral("!cp -a \"$HOME/a\" \"$HOME/b\" && echo kopiert");
    QTest::newRow("a copy keeps its key when the original goes") << QStringList {
        "a account Privat eins", copy, "b reopen privat", "a remove privat",
        "b reopen privat"} << QStringList {inKeyring, "kopiert", "ok eins", "ok", "ok eins"};
    QTest::newRow("a copy's new key leaves the original's")
        << QStringList {"a account Privat eins", copy, "b change privat '' neues-passwort none",
               "b change privat neues-passwort '' none", "a reopen privat", "b reopen privat"}
        << QStringList {inKeyring, "kopiert", "ok", "ok", "ok eins", "ok eins"};
    QTest::newRow("removal takes the own older item") << QStringList {"a account Privat eins",
        "a older privat", "a reopen privat", "a remove privat",
        "a olderleft privat"} << QStringList {inKeyring, "ok", "ok eins", "ok", "nein"};
}

// Two data folders (another XDG_DATA_HOME, a restored copy) with a profile of the same name
// share one keyring. Each keeps its own key there, and neither's removal touches the other's;
// keys stored by older versions under the id alone are still found.
void TestProfileSession::keyringOfTwoDataFolders()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, outputs);
    // One entry per step, compared in order. An empty result means no keyring could be started
    // here.
    const QStringList seen = runOnKeyring(steps);
    if (seen.isEmpty())
        QSKIP("no Secret Service could be started here (Debian packages dbus, gnome-keyring)");
    // On a mismatch the actual lines are shown joined by " | ".
    QVERIFY2(seen == outputs, qPrintable(seen.join(QStringLiteral(" | "))));
}

// The start page and the settings read the profile's name and last save on the GUI thread
// while a save or a protection change may be running.
void TestProfileSession::readersDoNotWaitForSave()
{
    auto session = ProfileSession::create(QStringLiteral("Lesen"), true, QString());
    QSemaphore reached;
    QSemaphore goOn;
    // The hook runs inside the change. At ContainerWritten it signals the test, then blocks until
    // goOn is released, which keeps the change in the middle of its work.
    ProfileSession::setChangeStepHook([&](Step step) {
        if (step == Step::ContainerWritten) {
            reached.release();
            goOn.acquire();
        }
    });
    std::thread change([&] { session->changePassword(QStringLiteral("waehrenddessen")); });
    // Waits up to 120 s until the change thread has reached that step.
    QVERIFY(reached.tryAcquire(1, 120000));
    // The change holds the save lock now.
    QSemaphore answered;
    // The value starts as WindowsAccount, a value the session never has here, so a reader that
    // never ran stays visible.
    ProfileProtection seen = ProfileProtection::WindowsAccount;
    QDateTime saved;
    std::thread reader([&] {
        seen = session->info().protection;
        saved = session->lastSaved();
        answered.release();
    });
    // The reader must answer within 30 s while the change is still blocked in the hook.
    const bool returned = answered.tryAcquire(1, 30000);
    // goOn is released before the joins; otherwise the change thread would stay blocked and the
    // join would never return.
    goOn.release();
    reader.join();
    change.join();
    // The hook is cleared so that later cases run their changes without it.
    ProfileSession::setChangeStepHook({});
    QVERIFY(returned);
    // While the change is running, readers still see the old protection.
    QCOMPARE(seen, ProfileProtection::LinuxAccount);
    QVERIFY(saved.isValid() && saved <= session->lastSaved());
    QCOMPARE(session->info().protection, ProfileProtection::Password);
    session->close();
}

void TestProfileSession::missingContainerOpensEmpty()
{
    // The store creates a profile entry without a container, and opening it gives an empty
    // session.
    const ProfileInfo info = ProfileStore().createProfile(
        QStringLiteral("Nie gespeichert"), ProfileProtection::Password);
    auto session = ProfileSession::open(info, QStringLiteral("beliebig"));
    QVERIFY(!session->recovered());
    QVERIFY(QFileInfo(session->workdir() + QStringLiteral("/veilport")).isDir());
    session->close();
    // Closing writes the container that was missing.
    QVERIFY(QFile::exists(ProfileStore().containerPath(info.id)));
}

void TestProfileSession::refusedProfiles()
{
    const ProfileStore store;
    ProfileInfo windows =
        store.createProfile(QStringLiteral("Fenster"), ProfileProtection::WindowsAccount);
    // The WindowsAccount profile is refused on Linux.
    QCOMPARE(failureOf([&] { ProfileSession::open(windows, QString()); }),
        QStringLiteral("VaultError: Dieses Profil ist an ein Windows-Konto gebunden und lässt "
                       "sich unter Linux nicht öffnen. Profile mit Passwort funktionieren auf "
                       "beiden Systemen."));
    ProfileInfo keyless =
        store.createProfile(QStringLiteral("Ohne Schlüssel"), ProfileProtection::LinuxAccount);
    // The LinuxAccount profile has neither a keyring entry nor a key file here.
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
    // A plain file takes the place of the working folder, so create fails at that folder.
    QVERIFY(orv::test::writeFile(sessionDir(id), "kein Ordner"));
    QCOMPARE(
        failureOf([] { ProfileSession::create(QStringLiteral("Blockiert"), true, QString()); }),
        QStringLiteral("VaultError: Der Arbeitsordner „%1“ konnte nicht angelegt werden.")
            .arg(sessionDir(id)));
    // After the failure neither a profile folder nor a key file may remain. The blocking file
    // stays untouched and is removed by the test itself.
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
        // While the helper holds the profile, it counts as in use and a second open gets the
        // in-use error.
        QVERIFY(ProfileSession::isInUse(id));
        QCOMPARE(failureOf([&] { ProfileSession::open(listed(id), QString()); }), inUse);
    });
    // A failed QVERIFY inside holdThenKill only returns from that helper, so the case checks here
    // and stops.
    if (QTest::currentTestFailed())
        return;
    // The killed helper's lock no longer counts once its process is gone.
    QVERIFY(!ProfileSession::isInUse(id));

    session = ProfileSession::open(listed(id), QString());
    // The leftover working folder is taken over, so the helper's unsaved "neuer" replaces the
    // saved "gespeichert".
    QVERIFY(session->recovered());
    QCOMPARE(
        readFile(session->workdir() + QStringLiteral("/veilport/stand.txt")), QByteArray("neuer"));
    // The recovered state is in the container before any periodic save.
    QVERIFY(session->lastSaved().isValid());
    const QByteArray key = loadProfileKey(listed(id), ProfileStore().keyFilePath(id));
    // The container is unpacked separately to confirm that opening has already saved the recovered
    // state.
    QCOMPARE(fileInContainer(id, key, QStringLiteral("veilport/stand.txt")), QByteArray("neuer"));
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

    // The helper writes rest.txt at the top of the working folder, outside the user folder
    // "veilport".
    holdThenKill(id, QStringLiteral("rest.txt"), QStringLiteral("übrig"));
    if (QTest::currentTestFailed())
        return;
    // Without the user folder, the leftover is not recovered: rest.txt is discarded and the
    // container's state is used.
    QVERIFY(QDir(sessionDir(id) + QStringLiteral("/veilport")).removeRecursively());

    session = ProfileSession::open(listed(id), QString());
    QVERIFY(!session->recovered());
    QVERIFY(!QFile::exists(session->workdir() + QStringLiteral("/rest.txt")));
    QCOMPARE(readFile(session->workdir() + QStringLiteral("/veilport/stand.txt")),
        QByteArray("gespeichert"));
    session->close();
}

void TestProfileSession::failedOpenKeepsCrashedWorkdir_data()
{
    QTest::addColumn<Step>("step");
    QTest::addColumn<QString>("secret"); // the one that opens after the kill
    QTest::addColumn<QString>("message");
    const QString password = QStringLiteral("neues-passwort");
    QTest::newRow("new container cannot be removed")
        << Step::ContainerWritten << QString()
        << QStringLiteral("Das Profil konnte nicht geöffnet werden: Die abgebrochene Umstellung "
                          "„{wechsel}“ ließ sich nicht entfernen.");
    QTest::newRow("new container cannot replace the old")
        << Step::DescriptionWritten << password
        << QStringLiteral("Profil konnte nicht ersetzt werden");
}

// A run that crashed during a protection change leaves its working folder with changes the
// container lacks. An opening that then fails while settling the change (the profile folder
// read-only) keeps that folder for the next attempt.
void TestProfileSession::failedOpenKeepsCrashedWorkdir()
{
    QFETCH(Step, step);
    QFETCH(QString, secret);
    QFETCH(QString, message);
    const QString id = closedProfile(QStringLiteral("Uebernahme"), QString());
    // Each row starts from an account profile whose change to "neues-passwort" is killed after the
    // row's step.
    const HelperRun killed = runChange({id, QString(), QStringLiteral("neues-passwort"),
        QStringLiteral("kill"), QString::number(int(step))});
    QVERIFY2(killed.killed, killed.output.constData());
    const QString unsaved = sessionDir(id) + QStringLiteral("/veilport/ungespeichert.txt");
    // This file lands in the crashed working folder after the kill, so the container does not hold
    // it.
    QVERIFY(orv::test::writeFile(unsaved, "seit dem letzten Sichern"));

    const ProfileStore store;
    const QString folder = store.profileDir(id);
    // The profile folder is made read-only so that settling the change fails inside the helper's
    // opening.
    QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    const HelperRun run = runHelper(QStringLiteral("open"), {id, secret}, true);
    QVERIFY(QFile::setPermissions(
        folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    if (run.code == 77)
        QSKIP("no user namespace for a process that obeys permissions");
    // The last line must equal the message exactly; in the first row, {wechsel} stands for the
    // pending container's path.
    QCOMPARE(QString::fromUtf8(run.output.split('\n').last()),
        message.replace(QStringLiteral("{wechsel}"), store.pendingContainerPath(id)));

    // After the failed opening the unsaved file and the marker remain, and the lock is released.
    QCOMPARE(readFile(unsaved), QByteArray("seit dem letzten Sichern"));
    QVERIFY(QFileInfo::exists(sessionDir(id) + QStringLiteral("/.offen")));
    QVERIFY(!ProfileSession::isInUse(id));
    // With permissions restored, the same secret opens, and the session recovers the kept folder
    // together with the unsaved file.
    auto session = ProfileSession::open(listed(id), secret);
    QVERIFY(session->recovered());
    QCOMPARE(readFile(unsaved), QByteArray("seit dem letzten Sichern"));
    session->close();
    session.reset();
    ProfileSession::remove(id);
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
    // The directory takes the path of the temporary container ".neu", so the save in close cannot
    // write it.
    QVERIFY(QDir().mkpath(blocker));
    QVERIFY(failureOf([&] {
        session->close();
    }).startsWith(QStringLiteral("VaultError: Profil konnte nicht gespeichert werden: ")));
    // A failed close keeps the marker, so the next opening treats the folder as left by a crash.
    QVERIFY(QFile::exists(workdir + QStringLiteral("/.offen")));
    session.reset(); // the process ends without a successful close
    QVERIFY(QDir(blocker).removeRecursively());

    session = ProfileSession::open(listed(id), QString());
    // The next opening recovers the unsaved file from the kept working folder.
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
    // A save without a working folder throws without any details and leaves the container byte for
    // byte as it was.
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
    // After close, save changes nothing, and changePassword throws without touching the container.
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
    // Records the names deleted directly in the working folder during close.
    const QStringList deleted = deletionsDuring(workdir, [&] { session->close(); });
    QVERIFY2(deleted.contains(QStringLiteral("veilport")), qPrintable(deleted.join(' ')));
    // ".sperre" must be the last name deleted.
    QCOMPARE(deleted.value(deleted.size() - 1), QStringLiteral(".sperre"));
    // The working folder itself is gone after close.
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

    // While the helper holds the profile, remove is refused with the in-use error and the
    // container, key file and decrypted data all stay.
    holdThenKill(id, QStringLiteral("veilport/logins.json"), QStringLiteral("geheim"), [&] {
        QCOMPARE(failureOf([&] { ProfileSession::remove(id); }), inUse);
        QVERIFY(QFileInfo::exists(store.containerPath(id)));
        QVERIFY(QFileInfo::exists(store.keyFilePath(id)));
        QVERIFY(QFileInfo::exists(sessionDir(id) + QStringLiteral("/veilport/logins.json")));
    });
    if (QTest::currentTestFailed())
        return;
    // After the kill the decrypted file is still there, until remove runs.
    QVERIFY(QFileInfo::exists(sessionDir(id) + QStringLiteral("/veilport/logins.json")));

    ProfileSession::remove(id);
    QVERIFY(!QFileInfo::exists(sessionDir(id)));
    QVERIFY(!QFileInfo::exists(store.profileDir(id)));
    // The profile no longer appears in the list; listed returns an empty id.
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
        // spareBase is a descriptor to duplicate. Duplicating needs no file system, so filling the
        // table cannot fail for another reason.
        const int spareBase = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        QVERIFY(spareBase >= 0);
        rlimit lowered = old;
        // The soft limit is set 64 above spareBase. For example, with spareBase 5 the limit is 69,
        // and the loop takes every free number below 69.
        lowered.rlim_cur = rlim_t(spareBase) + 64;
        QVERIFY(::setrlimit(RLIMIT_NOFILE, &lowered) == 0);
        std::vector<int> taken;
        // F_DUPFD returns the lowest free number and fails once none is left below the limit,
        // which leaves no descriptor for the lock file.
        for (int fd; (fd = ::fcntl(spareBase, F_DUPFD_CLOEXEC, 0)) >= 0;)
            taken.push_back(fd);
        failure = failureOf([&] { ProfileSession::open(info, QStringLiteral("egal")); });
        // The descriptors are closed and the old limit restored before the comparison, so a
        // failure does not leave the process short of descriptors.
        for (int fd : taken)
            ::close(fd);
        ::close(spareBase);
        QVERIFY(::setrlimit(RLIMIT_NOFILE, &old) == 0);
    }
    QCOMPARE(failure,
        QStringLiteral("VaultError: Das Profil kann nicht gesperrt werden: Im Arbeitsordner „%1“ "
                       "lässt sich nichts anlegen (Datenträger voll oder schreibgeschützt?).")
            .arg(sessionDir(info.id)));
    // The failed lock leaves the profile not in use, and it opens normally afterwards.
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
    const QByteArray key = loadProfileKey(listed(id), store.keyFilePath(id));
    QCOMPARE(key.size(), 32);

    // A container whose folder named like the marker lands where the marker goes.
    QTemporaryDir source;
    // The source folder holds a directory named ".offen", so unpacking puts a directory where the
    // marker file goes.
    QVERIFY(orv::test::writeFile(source.filePath(QStringLiteral("veilport/logins.json")), "x"));
    QVERIFY(orv::test::writeFile(source.filePath(QStringLiteral(".offen/inhalt")), "y"));
    // The container is rewritten with the same key and header, so the account key still opens it.
    writeVault(
        source.path(), store.containerPath(id), key, readVaultHeader(store.containerPath(id)));

    QCOMPARE(failureOf([&] { ProfileSession::open(listed(id), QString()); }),
        QStringLiteral("VaultError: Das Profil konnte nicht geöffnet werden: Die Markierung "
                       "„.offen“ im Arbeitsordner ließ sich nicht schreiben. Ohne sie gingen die "
                       "Änderungen dieser Sitzung nach einem Absturz verloren."));
    // The refused opening removes its working folder and releases the lock.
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
    // Changing the owner with chown needs root.
    if (::geteuid() != 0)
        QSKIP("giving a folder to another user needs root");
    auto session = ProfileSession::create(QStringLiteral("Fremd"), true, QString());
    const QString id = session->info().id;
    session->close();
    session.reset();
    const QString workdir = sessionDir(id);
    const QString foreign = base ? sessionBaseDir() : workdir;
    // The working folder exists in both rows, so in the "base" row it is the base folder's owner
    // that causes the refusal.
    QVERIFY(QDir().mkpath(workdir));
    const auto owner = [](const QString &path, uid_t uid) {
        return ::chown(QFile::encodeName(path).constData(), uid, uid) == 0;
    };
    // Both uid and gid are set to 65534, an id other than the test's own.
    QVERIFY(owner(foreign, 65534));
    const QString failure = failureOf([&] { ProfileSession::open(listed(id), QString()); });
    // Ownership is restored before the comparison, so a failure does not leave a folder this user
    // cannot reclaim.
    QVERIFY(owner(foreign, ::geteuid()));
    QCOMPARE(failure,
        QStringLiteral("VaultError: Der Arbeitsordner „%1“ gehört einem anderen Benutzer oder "
                       "ist für andere zugänglich. Das Profil wird dort nicht entschlüsselt.")
            .arg(foreign));
    // Nothing was decrypted into the working folder before the refusal.
    QVERIFY(QDir(workdir).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    QVERIFY(QDir(workdir).removeRecursively());
}

QTEST_GUILESS_MAIN(TestProfileSession)
#include "tst_profilesession.moc"
