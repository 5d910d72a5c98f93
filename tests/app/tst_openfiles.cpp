/*
 * Tests openFilesBelow, which lists the canonical paths of files this process holds open below a
 * folder, and waitUntilClosedBelow, which waits up to a time limit until no such file is left. The
 * second test closes the file from another thread while the wait is running.
 */
#include "app/openfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <thread>

using namespace orv::core;

class TestOpenFiles : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void heldFilesBelowFolder();
    void waitsForTheLastOneClosed();
};

void TestOpenFiles::heldFilesBelowFolder()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    QVERIFY(QDir(root.path()).mkpath(QStringLiteral("profil/leveldb")));
    QVERIFY(QDir(root.path()).mkpath(QStringLiteral("profil-2")));
    const QString folder = root.path() + QStringLiteral("/profil");

    QVERIFY(openFilesBelow(folder).isEmpty());

    QFile store(folder + QStringLiteral("/leveldb/LOCK"));
    QVERIFY(store.open(QIODevice::WriteOnly));
    // A folder whose name only begins like it is another folder.
    QFile beside(root.path() + QStringLiteral("/profil-2/LOCK"));
    QVERIFY(beside.open(QIODevice::WriteOnly));

    // Only the file below the folder counts; profil-2 shares the name prefix but is matched as a
    // separate path.
    QCOMPARE(openFilesBelow(folder), QStringList {QFileInfo(store).canonicalFilePath()});
    // Named through a link, the folder is the same.
    QVERIFY(QFile::link(folder, root.path() + QStringLiteral("/verweis")));
    QCOMPARE(openFilesBelow(root.path() + QStringLiteral("/verweis")).size(), 1);

    store.close();
    // After close the file no longer counts, while the open file in profil-2 is still found under
    // its own folder.
    QVERIFY(openFilesBelow(folder).isEmpty());
    QCOMPARE(openFilesBelow(root.path() + QStringLiteral("/profil-2")).size(), 1);
}

void TestOpenFiles::waitsForTheLastOneClosed()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    auto store = std::make_unique<QFile>(folder.filePath(QStringLiteral("Cookies")));
    QVERIFY(store->open(QIODevice::WriteOnly));

    // While the file is open, a 100 ms wait runs out and returns false.
    QVERIFY(!waitUntilClosedBelow(folder.path(), 100));

    // Closed by another thread, as the web engine closes its databases.
    std::thread closer([&] { store->close(); });
    // The long limit only bounds the wait; the call returns true once the other thread has closed
    // the file.
    QVERIFY(waitUntilClosedBelow(folder.path(), 60000));
    // Joined after the wait, so the thread object is not destroyed while it is still joinable.
    closer.join();
}

QTEST_GUILESS_MAIN(TestOpenFiles)
#include "tst_openfiles.moc"
