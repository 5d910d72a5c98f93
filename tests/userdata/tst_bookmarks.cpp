/*
 * Tests how UserData loads, repairs, edits and saves the bookmark tree kept in lesezeichen.json
 * inside a temporary folder made fresh for each test. Each test writes the file first, builds a
 * UserData over the folder and compares the resulting tree through shape, which flattens it into
 * one string of titles. Edits are checked by opening a second UserData on the same folder, which
 * shows that each add and remove has already reached the file. An unusable file gives two default
 * roots and is not rewritten. A save into a folder that cannot be written fails and leaves the old
 * file as it was.
 */
#include "userdata/userdata.h"

#include "app/paths.h"
#include "support/testsupport.h"

#include "readonlyfolder.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

using namespace orv::core;

namespace {

// Titles of the tree, folders with their contents in brackets: "A,F[B,C]".
QString shape(const QList<std::shared_ptr<Bookmark>> &nodes)
{
    QStringList parts;
    for (const auto &node : nodes) {
        // Recurses into folders, so an empty folder gives "F[]" and a link inside two folders
        // gives "A[B[C]]"; a link with an empty title adds an empty part.
        parts.append(
            node->isFolder ? node->title + u'[' + shape(node->children) + u']' : node->title);
    }
    return parts.join(u',');
}

} // namespace

class TestBookmarks : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void defaultsForUnusableFile_data();
    void defaultsForUnusableFile();
    void emptyArrayIsEmptyTree();
    void lenientNodes_data();
    void lenientNodes();
    void repairsIdAndTime();
    void roundTrip();
    void addAndRemove();
    void addBelowALinkGoesToTopLevel();
    void removeUnknownNode();
    void findIgnoresTrailingSlashes_data();
    void findIgnoresTrailingSlashes();
    void allBookmarksDepthFirst();
    void failedSaveKeepsOldFile();

private:
    // Recreated by init before every test function, so each one starts with an empty folder; the
    // previous folder is removed when its QTemporaryDir is replaced.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString path(const char *name) const { return m_dir->filePath(QLatin1String(name)); }
};

void TestBookmarks::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestBookmarks::defaultsForUnusableFile_data()
{
    QTest::addColumn<QByteArray>("content"); // null: no file at all

    QTest::newRow("missing") << QByteArray();
    QTest::newRow("empty") << QByteArray("");
    QTest::newRow("not json") << QByteArray("Lesezeichen");
    // Valid JSON, but an object rather than an array, so it is treated like any other unusable
    // file.
    QTest::newRow("object") << QByteArray(R"({"Id":"a","Title":"x","Url":"https://a.test/"})");
    QTest::newRow("truncated") << QByteArray(R"([{"Title":"x","Url":"https://a.)");
}

void TestBookmarks::defaultsForUnusableFile()
{
    QFETCH(QByteArray, content);
    // Only the null row leaves the file absent; the empty row still creates a file of zero bytes.
    if (!content.isNull())
        QVERIFY(orv::test::writeFile(path("lesezeichen.json"), content));

    UserData data(m_dir->path());
    const auto roots = data.roots();
    // Both defaults are top-level links, and each must have a 12-character id and a valid added
    // time, as checked below.
    QCOMPARE(shape(roots), QStringLiteral("Tessmark,ORV-Office"));
    for (const auto &node : roots) {
        QVERIFY(node->url.startsWith(QLatin1String("https://")));
        QCOMPARE(node->id.size(), 12);
        QVERIFY(node->added.isValid());
    }
    // Loading writes nothing.
    QCOMPARE(readFile(path("lesezeichen.json")), content);
}

void TestBookmarks::emptyArrayIsEmptyTree()
{
    // An empty array is a usable file, so no defaults are added, unlike the missing and empty file
    // cases.
    QVERIFY(orv::test::writeFile(path("lesezeichen.json"), "[]"));
    UserData data(m_dir->path());
    QVERIFY(data.roots().isEmpty());
    QVERIFY(data.allBookmarks().isEmpty());
}

void TestBookmarks::lenientNodes_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("shape");

    // A node is a link only when Url is a string; a missing or non-string Url makes it a folder,
    // and its Children are read when present.
    QTest::newRow("no url no children is empty folder")
        << QByteArray(R"([{"Title":"F"}])") << "F[]";
    QTest::newRow("null url is folder") << QByteArray(R"([{"Title":"F","Url":null}])") << "F[]";
    QTest::newRow("number url is folder") << QByteArray(R"([{"Title":"F","Url":5}])") << "F[]";
    // Once Url is a string the node is a link, and its Children are ignored.
    QTest::newRow("url wins over children")
        << QByteArray(R"([{"Title":"L","Url":"https://a.test/","Children":[{"Title":"x"}]}])")
        << "L";
    QTest::newRow("non-objects skipped")
        << QByteArray(R"([1,"x",null,[],{"Title":"L","Url":"https://a.test/"}])") << "L";
    QTest::newRow("non-object children skipped")
        << QByteArray(R"([{"Title":"F","Children":[7,{"Title":"L","Url":"https://a.test/"},"y"]}])")
        << "F[L]";
    QTest::newRow("children not an array")
        << QByteArray(R"([{"Title":"F","Children":{}}])") << "F[]";
    // A title that is not a string gives an empty title, so the single link shows as an empty
    // shape.
    QTest::newRow("title not a string")
        << QByteArray(R"([{"Title":3,"Url":"https://a.test/"}])") << "";
    // Url "" and "x" are still strings, so C and D are links even though neither is a web address.
    QTest::newRow("nested") << QByteArray(
        R"([{"Title":"A","Children":[{"Title":"B","Children":[{"Title":"C","Url":""}]}]},{"Title":"D","Url":"x"}])")
                            << "A[B[C]],D";
}

void TestBookmarks::lenientNodes()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, shape);
    QVERIFY(orv::test::writeFile(path("lesezeichen.json"), content));
    UserData data(m_dir->path());
    QCOMPARE(::shape(data.roots()), shape);
}

void TestBookmarks::repairsIdAndTime()
{
    const QByteArray storedFile = R"([{"Title":"a","Url":"https://a.test/","AddedUtc":"gestern"},
                          {"Id":"","Title":"b","Url":"https://b.test/","AddedUtc":"2024-05-01T08:00:00.000Z"},
                          {"Id":"keep-me","Title":"c","Url":"https://c.test/"}])";
    QVERIFY(orv::test::writeFile(path("lesezeichen.json"), storedFile));
    // Bounds for the time given to the node whose AddedUtc cannot be parsed, each widened by one
    // millisecond.
    const QDateTime before = QDateTime::currentDateTimeUtc().addMSecs(-1);
    UserData data(m_dir->path());
    const QDateTime after = QDateTime::currentDateTimeUtc().addMSecs(1);
    const auto roots = data.roots();
    QCOMPARE(roots.size(), 3);
    // A missing id and an empty id both get a new 12-character id, and the two new ids must
    // differ.
    QCOMPARE(roots[0]->id.size(), 12);
    QVERIFY(roots[0]->added >= before && roots[0]->added <= after);
    QCOMPARE(roots[1]->id.size(), 12);
    QCOMPARE(roots[1]->added, QDateTime(QDate(2024, 5, 1), QTime(8, 0), QTimeZone::utc()));
    // An id that is present and not empty is kept as stored.
    QCOMPARE(roots[2]->id, QStringLiteral("keep-me"));
    QVERIFY(roots[0]->id != roots[1]->id);
}

void TestBookmarks::roundTrip()
{
    // Holds a millisecond fraction, an empty Children array and a non-ASCII URL, and all of them
    // must survive a load and a save unchanged.
    const QByteArray stored = R"([
        {"Id":"f1","Title":"Ordner","AddedUtc":"2024-05-01T08:00:00.000Z","Children":[
            {"Id":"l1","Title":"Eins","AddedUtc":"2024-05-02T08:00:00.123Z","Url":"https://eins.test/"},
            {"Id":"f2","Title":"Leer","AddedUtc":"2024-05-03T08:00:00.000Z","Children":[]}]},
        {"Id":"l2","Title":"Zwei","AddedUtc":"2024-05-04T08:00:00.000Z","Url":"https://zwei.test/ä"}])";
    QVERIFY(orv::test::writeFile(path("lesezeichen.json"), stored));
    {
        UserData data(m_dir->path());
        QVERIFY(data.saveBookmarks());
    }
    // Compared as parsed JSON, so key order and spacing do not matter here; the next check covers
    // the layout.
    QCOMPARE(QJsonDocument::fromJson(readFile(path("lesezeichen.json"))),
        QJsonDocument::fromJson(stored));
    // Written indented, as a person can read it.
    QVERIFY(readFile(path("lesezeichen.json")).contains("\n    {"));
}

void TestBookmarks::addAndRemove()
{
    QVERIFY(orv::test::writeFile(path("lesezeichen.json"), "[]"));
    UserData data(m_dir->path());
    // Each add saves at once: the fresh UserData objects below read the file, not this object's
    // memory.
    const auto folder = data.addFolder(QStringLiteral("Reisen"));
    const auto inner = data.addFolder(QStringLiteral("Bahn"), folder);
    // An empty title falls back to the URL, as the check below shows.
    const auto link = data.addBookmark(QString(), QStringLiteral("https://bahn.test/"), inner);
    data.addBookmark(QStringLiteral("Karte"), QStringLiteral("https://karte.test/"));
    QCOMPARE(link->title, QStringLiteral("https://bahn.test/"));
    QVERIFY(!link->isFolder);
    QVERIFY(folder->isFolder);
    // Four nodes, because allBookmarks counts the two folders as well as the two links.
    QCOMPARE(UserData(m_dir->path()).allBookmarks().size(), 4);
    QCOMPARE(shape(UserData(m_dir->path()).roots()),
        QStringLiteral("Reisen[Bahn[https://bahn.test/]],Karte"));

    QVERIFY(data.removeBookmark(link));
    QCOMPARE(shape(UserData(m_dir->path()).roots()), QStringLiteral("Reisen[Bahn[]],Karte"));
    // Removing a folder removes its whole subtree, Bahn included.
    QVERIFY(data.removeBookmark(folder));
    QCOMPARE(shape(UserData(m_dir->path()).roots()), QStringLiteral("Karte"));
}

void TestBookmarks::addBelowALinkGoesToTopLevel()
{
    QVERIFY(orv::test::writeFile(path("lesezeichen.json"), "[]"));
    UserData data(m_dir->path());
    const auto link = data.addBookmark(QStringLiteral("A"), QStringLiteral("https://a.test/"));
    // A link cannot hold children, so passing one as the parent puts B at top level, after A.
    data.addBookmark(QStringLiteral("B"), QStringLiteral("https://b.test/"), link);
    QCOMPARE(shape(UserData(m_dir->path()).roots()), QStringLiteral("A,B"));
}

void TestBookmarks::removeUnknownNode()
{
    QVERIFY(orv::test::writeFile(path("lesezeichen.json"), "[]"));
    UserData data(m_dir->path());
    data.addBookmark(QStringLiteral("A"), QStringLiteral("https://a.test/"));
    const QByteArray before = readFile(path("lesezeichen.json"));
    // A node that was never added to the tree and a null pointer are both refused, and the file
    // stays the same byte for byte.
    QVERIFY(!data.removeBookmark(std::make_shared<Bookmark>()));
    QVERIFY(!data.removeBookmark(nullptr));
    QCOMPARE(readFile(path("lesezeichen.json")), before);
}

void TestBookmarks::findIgnoresTrailingSlashes_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("asked");
    QTest::addColumn<bool>("found");

    // Trailing slashes are dropped on both sides, and the rest must match exactly, case included.
    QTest::newRow("same") << "https://a.test/x"
                          << "https://a.test/x" << true;
    QTest::newRow("stored with slash") << "https://a.test/"
                                       << "https://a.test" << true;
    QTest::newRow("asked with slash") << "https://a.test"
                                      << "https://a.test/" << true;
    QTest::newRow("many slashes") << "https://a.test///"
                                  << "https://a.test/" << true;
    QTest::newRow("case matters") << "https://a.test/X"
                                  << "https://a.test/x" << false;
    QTest::newRow("other") << "https://a.test/"
                           << "https://b.test/" << false;
}

void TestBookmarks::findIgnoresTrailingSlashes()
{
    QFETCH(QString, stored);
    QFETCH(QString, asked);
    QFETCH(bool, found);
    QVERIFY(orv::test::writeFile(path("lesezeichen.json"), "[]"));
    UserData data(m_dir->path());
    // The link sits inside a folder, so the lookup has to search below the top level.
    const auto folder = data.addFolder(QStringLiteral("F"));
    const auto link = data.addBookmark(QStringLiteral("L"), stored, folder);
    // On a match the same shared node that addBookmark returned is expected, compared by pointer.
    QCOMPARE(data.findBookmark(asked), found ? link : nullptr);
}

void TestBookmarks::allBookmarksDepthFirst()
{
    // Depth-first order lists each folder before its contents: A, then B and C, then D, then E.
    const QByteArray storedFile =
        R"([{"Title":"A","Children":[{"Title":"B","Children":[{"Title":"C","Url":"c"}]},
                          {"Title":"D","Url":"d"}]},{"Title":"E","Url":"e"}])";
    QVERIFY(orv::test::writeFile(path("lesezeichen.json"), storedFile));
    UserData data(m_dir->path());
    QStringList titles;
    for (const auto &node : data.allBookmarks())
        titles.append(node->title);
    QCOMPARE(titles.join(u','), QStringLiteral("A,B,C,D,E"));
    // Folders are never found by URL, not even with an empty one.
    QCOMPARE(data.findBookmark(QString()), nullptr);
}

void TestBookmarks::failedSaveKeepsOldFile()
{
    QVERIFY(orv::test::writeFile(path("lesezeichen.json"), "[]"));
    UserData data(m_dir->path());
    data.addBookmark(QStringLiteral("A"), QStringLiteral("https://a.test/"));
    const QByteArray before = readFile(path("lesezeichen.json"));
    {
        // Writes into the folder are expected to fail while this guard is active; where it cannot
        // take effect the test is skipped.
        ReadOnlyFolder readOnly(m_dir->path());
        if (!readOnly.active())
            QSKIP("cannot make a folder read-only here");
        // B stays in memory even though its own save cannot reach the file.
        data.addBookmark(QStringLiteral("B"), QStringLiteral("https://b.test/"));
        QVERIFY(!data.saveBookmarks());
    }
    QCOMPARE(readFile(path("lesezeichen.json")), before);
    // Once the guard is gone and the folder can be written again, a save writes both A and B.
    QVERIFY(data.saveBookmarks());
    QCOMPARE(shape(UserData(m_dir->path()).roots()), QStringLiteral("A,B"));
}

QTEST_GUILESS_MAIN(TestBookmarks)
#include "tst_bookmarks.moc"
