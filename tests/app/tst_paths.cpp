/*
 * Tests the folder helpers: where the data, profile, filter, session and download folders go, how
 * base folders are taken from the environment, when a runtime folder is roomy enough for session
 * data, and how private folders and atomic writes behave. initTestCase sets up the earlier product
 * folder first, so the test of taking it over sees it on dataDir's first call. The detail
 * functions take their inputs as arguments, so those rows run without touching the real
 * environment. Some rows need root or a particular mount and are skipped when that is missing.
 */
#include "app/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace orv::core;

namespace {

// Hands a folder to the user "nobody" (65534); only root can.
bool giveAway(const QString &path)
{
    return ::chown(QFile::encodeName(path).constData(), 65534, 65534) == 0;
}

// Returns the permission bits of path, including the setuid, setgid and sticky bits; if stat
// fails, the zeroed struct yields 0.
mode_t modeOf(const QString &path)
{
    struct stat status
    { };
    ::stat(QFile::encodeName(path).constData(), &status);
    return status.st_mode & 07777;
}

} // namespace

class TestPaths : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void earlierDataFolderIsTakenOver();
    void base_data();
    void base();
    void runtimeDir_data();
    void runtimeDir();
    void sessionOnDisk();
    void memoryFileSystem_data();
    void memoryFileSystem();
    void ensurePrivateDir_data();
    void ensurePrivateDir();
    void foreignRuntimeFolderFallsBackToDisk();
    void writeFileAtomicKeepsOldFileOnFailure();
    void downloadDirIgnoresHomeAnswer();

private:
    // The XDG data base the test runs with, read once in initTestCase.
    QString m_dataHome;
};

void TestPaths::initTestCase()
{
    // The data folder of the earlier product name exists before dataDir() is first asked.
    m_dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    // The environment must give an absolute data base, since the helpers ignore relative ones, as
    // the base rows show.
    QVERIFY(QDir::isAbsolutePath(m_dataHome));
    // Both folders are cleared first, so leftovers from an earlier test run cannot decide the
    // result.
    QDir(m_dataHome + QStringLiteral("/Veilport")).removeRecursively();
    QDir(m_dataHome + QStringLiteral("/Orvane")).removeRecursively();
    QVERIFY(QDir().mkpath(m_dataHome + QStringLiteral("/Orvane/profile")));
    QVERIFY(writeFileAtomic(m_dataHome + QStringLiteral("/Orvane/settings.json"), "{}"));
}

void TestPaths::earlierDataFolderIsTakenOver()
{
    // The first call moves the earlier folder, together with its content, to the new name.
    QCOMPARE(dataDir(), m_dataHome + QStringLiteral("/Veilport"));
    QVERIFY(!QFileInfo::exists(m_dataHome + QStringLiteral("/Orvane")));
    QVERIFY(QFileInfo::exists(dataDir() + QStringLiteral("/settings.json")));
    // 0x0077 covers the group and other flags of QFileDevice::Permissions, and none of them may be
    // set.
    QCOMPARE(QFileInfo(dataDir()).permissions() & 0x0077, QFileDevice::Permissions());
    QCOMPARE(profilesDir(), dataDir() + QStringLiteral("/profile"));
    QCOMPARE(filterDir(), dataDir() + QStringLiteral("/filter"));
    QVERIFY(QFileInfo(filterDir()).isDir());
}

void TestPaths::base_data()
{
    // Only an absolute value replaces the default; relative, empty and unset values all fall back
    // to it.
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("expected");

    QTest::newRow("absolute") << QByteArray("/x/data") << "/x/data";
    QTest::newRow("relative is ignored") << QByteArray("rel/data") << "/home/u/.local/share";
    QTest::newRow("empty") << QByteArray("") << "/home/u/.local/share";
    // QByteArray() is the unset case, kept apart from the empty value in the row above.
    QTest::newRow("unset") << QByteArray() << "/home/u/.local/share";
}

void TestPaths::base()
{
    QFETCH(QByteArray, value);
    QFETCH(QString, expected);
    QCOMPARE(detail::baseFromEnvironment(value, QStringLiteral("/home/u/.local/share")), expected);
}

// A runtime folder is usable only when it is set, absolute and existing, is not forced onto disk,
// and has more than 768 MiB free. 805306368 is 768 × 1024 × 1024, so exactly that amount fails and
// one byte more passes.
void TestPaths::runtimeDir_data()
{
    QTest::addColumn<QString>("dir");
    QTest::addColumn<bool>("onDisk");
    QTest::addColumn<qint64>("available");
    QTest::addColumn<bool>("usable");

    const QString tmp = QDir::tempPath();
    QTest::newRow("room") << tmp << false << 805'306'369LL << true;
    QTest::newRow("exactly 768 MiB") << tmp << false << 805'306'368LL << false;
    QTest::newRow("forced on disk") << tmp << true << 10'000'000'000LL << false;
    QTest::newRow("unset") << QString() << false << 10'000'000'000LL << false;
    QTest::newRow("relative") << QStringLiteral("run/user") << false << 10'000'000'000LL << false;
    QTest::newRow("missing") << QStringLiteral("/nonexistent/run") << false << 10'000'000'000LL
                             << false;
}

void TestPaths::runtimeDir()
{
    QFETCH(QString, dir);
    QFETCH(bool, onDisk);
    QFETCH(qint64, available);
    QFETCH(bool, usable);
    QCOMPARE(detail::runtimeDirUsable(dir, onDisk, available), usable);
}

void TestPaths::sessionOnDisk()
{
    // The test runs with XDG_RUNTIME_DIR empty: the working folders go below the cache base.
    QCOMPARE(sessionBaseDir(),
        qEnvironmentVariable("XDG_CACHE_HOME") + QStringLiteral("/Veilport/Sitzung"));
    // Below the cache base, on whatever file system holds it (a disk on a usual machine).
    const QByteArray type = QStorageInfo(sessionBaseDir()).fileSystemType();
    // sessionInMemory is expected to follow the mount type under the base, tmpfs or ramfs.
    QCOMPARE(sessionInMemory(), type == "tmpfs" || type == "ramfs");
    // sessionDir only builds the path; the checks below show the base exists but the session
    // folder was not created.
    QCOMPARE(sessionDir(QStringLiteral("abc")), sessionBaseDir() + QStringLiteral("/abc"));
    QVERIFY(QFileInfo(sessionBaseDir()).isDir());
    QVERIFY(!QFileInfo::exists(sessionBaseDir() + QStringLiteral("/abc")));
}

void TestPaths::memoryFileSystem_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("type"); // as the mount table names the file system
    QTest::addColumn<bool>("memory");
    QTest::newRow("shared memory") << QStringLiteral("/dev/shm") << QByteArray("tmpfs") << true;
    QTest::newRow("test home") << QDir::homePath() << QByteArray() << false;
    QTest::newRow("kernel's process table")
        << QStringLiteral("/proc") << QByteArray("proc") << false;
    QTest::newRow("missing") << QStringLiteral("/nonexistent/run") << QByteArray() << false;
}

// Rows that name a type are skipped when the machine mounts something else there, and the home row
// is skipped when home lies in memory, so the expectation fits any machine.
void TestPaths::memoryFileSystem()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, type);
    QFETCH(bool, memory);
    const QByteArray actual = QStorageInfo(path).fileSystemType();
    if (!type.isEmpty() && actual != type)
        QSKIP("this machine mounts something else there");
    if (type.isEmpty() && (actual == "tmpfs" || actual == "ramfs"))
        QSKIP("the test home is in memory on this machine");
    QCOMPARE(onMemoryFileSystem(path), memory);
}

// setup says how the path is prepared before ensurePrivateDir runs; accepted says whether the path
// comes back and ends up with mode 0700.
void TestPaths::ensurePrivateDir_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("new folder with parents") << "new" << true;
    QTest::newRow("open to everybody, made private") << "open" << true;
    QTest::newRow("another user's folder") << "foreign" << false;
    QTest::newRow("mode cannot be changed") << "proc" << false;
    QTest::newRow("a file in its place") << "file" << false;
}

// A folder for decrypted data must be ours alone afterwards; anything else is refused with an
// empty result.
void TestPaths::ensurePrivateDir()
{
    QFETCH(QString, setup);
    QFETCH(bool, accepted);
    QTemporaryDir dir;
    // The path has two missing parents, so the new case also checks that parents are created.
    QString path = dir.filePath(QStringLiteral("a/b/privat"));
    if (setup == QLatin1String("open")) {
        QVERIFY(QDir().mkpath(path));
        // chmod sets 0777 directly, because the mode mkpath gives depends on the umask.
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0777) == 0);
    } else if (setup == QLatin1String("foreign")) {
        if (::geteuid() != 0)
            QSKIP("giving a folder to another user needs root");
        QVERIFY(QDir().mkpath(path));
        QVERIFY(giveAway(path));
    } else if (setup == QLatin1String("proc")) {
        path = QStringLiteral("/proc/self"); // ours, 0555, and the kernel refuses chmod
    } else if (setup == QLatin1String("file")) {
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("a/b"))));
        QVERIFY(writeFileAtomic(path, "x"));
    }

    const QString result = orv::core::ensurePrivateDir(path);
    // A refused path returns an empty string.
    QCOMPARE(result, accepted ? path : QString());
    if (accepted)
        QCOMPARE(modeOf(path), mode_t(0700));
}

// Decrypted data goes below the cache base rather than into a runtime folder that is not ours.
void TestPaths::foreignRuntimeFolderFallsBackToDisk()
{
    QTemporaryDir runtime;
    QTemporaryDir cache;
    const qint64 room = 10'000'000'000LL;
    const QString onDisk = cache.path() + QStringLiteral("/Veilport/Sitzung");
    // With room and no forcing onto disk, the base is a veilport folder created with mode 0700
    // inside the runtime folder.
    QCOMPARE(detail::chooseSessionBase(runtime.path(), false, room, cache.path()),
        runtime.path() + QStringLiteral("/veilport"));
    QCOMPARE(modeOf(runtime.path() + QStringLiteral("/veilport")), mode_t(0700));
    // Forcing onto disk picks Veilport/Sitzung below the cache base instead.
    QCOMPARE(detail::chooseSessionBase(runtime.path(), true, room, cache.path()), onDisk);
    if (::geteuid() != 0)
        QSKIP("giving a folder to another user needs root");
    // Once the veilport folder belongs to another user, the same call falls back to the cache base
    // even though there is room.
    QVERIFY(giveAway(runtime.path() + QStringLiteral("/veilport")));
    QCOMPARE(detail::chooseSessionBase(runtime.path(), false, room, cache.path()), onDisk);
}

void TestPaths::writeFileAtomicKeepsOldFileOnFailure()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.json"));
    QVERIFY(writeFileAtomic(path, "old"));
    QCOMPARE(readFile(path), QByteArray("old"));
    QVERIFY(writeFileAtomic(path, "new"));
    QCOMPARE(readFile(path), QByteArray("new"));

    // A target that cannot be replaced: a folder in its place, a missing parent.
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("folder"))));
    QVERIFY(!writeFileAtomic(dir.filePath(QStringLiteral("folder")), "x"));
    QVERIFY(!writeFileAtomic(dir.filePath(QStringLiteral("missing/a.json")), "x"));
    // The failed write left no file behind, so reading gives an empty array.
    QCOMPARE(readFile(dir.filePath(QStringLiteral("missing/a.json"))), QByteArray());
}

void TestPaths::downloadDirIgnoresHomeAnswer()
{
    // xdg-user-dir answers the home folder when no download folder is configured.
    QTemporaryDir bin;
    const QString tool = bin.filePath(QStringLiteral("xdg-user-dir"));
    // This script, found first on PATH, prints the home folder.
    QVERIFY(writeFileAtomic(tool, "#!/bin/sh\necho \"$HOME\"\n"));
    QVERIFY(QFile::setPermissions(tool, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    const QByteArray path = qgetenv("PATH");
    // Putting the folder first on PATH makes this script shadow any installed xdg-user-dir.
    qputenv("PATH", bin.path().toLocal8Bit() + ':' + path);
    const QString downloads = QDir::homePath() + QStringLiteral("/Downloads");
    QVERIFY(QDir().mkpath(downloads));

    // The answer that equals home is ignored, and the Downloads folder below home is used instead.
    QCOMPARE(downloadDir(), downloads);
    qputenv("PATH", path);
}

QTEST_GUILESS_MAIN(TestPaths)
#include "tst_paths.moc"
