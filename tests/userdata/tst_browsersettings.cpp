/*
 * Tests the browser settings kept in einstellungen.json, the table of search engines, and reading
 * the sendGpc flag from another thread. Each loading row writes a file, builds a UserData over the
 * folder and compares settingsToJson with the defaults object, with defaultsWith supplying the
 * keys that the row expects to change. The rows show that each key is read on its own: a value of
 * the wrong JSON type keeps that key's default while the other keys are still taken. Saving writes
 * all twelve keys, and loading them again gives the same object.
 */
#include "userdata/userdata.h"

#include "userdata/searchengineinfo.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <thread>

using namespace orv::core;

namespace {

bool writeText(const QString &path, const QByteArray &content)
{
    QFile file(path);
    // True only if the file opened and every byte was written, so a short write fails the test.
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

QJsonObject fileObject(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened, or that does not hold a JSON object, gives an empty object,
    // which then fails any comparison with the twelve keys.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

// What settingsToJson is expected to return when the file is missing or unusable; also the base
// that defaultsWith starts from.
const QJsonObject defaults {
    {"SearchEngine", "duckduckgo"},
    {"HomePage", "orv://start"},
    {"RestoreTabs", true},
    {"LastTabs", QJsonArray()},
    {"ShowBookmarksBar", true},
    {"SendGpc", true},
    {"TrimReferrer", true},
    {"DownloadFolder", ""},
    {"AskWhereToSave", false},
    {"DefaultZoom", 0},
    {"ClearHistoryOnExit", false},
    {"AutoSaveMinutes", 10},
};

// The defaults with some keys replaced.
QJsonObject defaultsWith(const QJsonObject &changes)
{
    // Each key in changes replaces the same key in the defaults; a key not already in the defaults
    // would be added.
    QJsonObject object = defaults;
    for (auto it = changes.begin(); it != changes.end(); ++it)
        object.insert(it.key(), it.value());
    return object;
}

} // namespace

class TestBrowserSettings : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void loading_data();
    void loading();
    void saveWritesAllKeys();
    void searchEngineTable();
    void searchEngineById_data();
    void searchEngineById();
    void sendGpcAcrossThreads();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString path(const char *name) const { return m_dir->filePath(QLatin1String(name)); }
};

void TestBrowserSettings::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestBrowserSettings::loading_data()
{
    QTest::addColumn<QByteArray>("content"); // null: no file
    QTest::addColumn<QJsonObject>("expected");

    QTest::newRow("missing") << QByteArray() << defaults;
    // Valid JSON that is not an object counts the same as no file, and so does text that is not
    // JSON.
    QTest::newRow("array") << QByteArray("[]") << defaults;
    QTest::newRow("plain text") << QByteArray("RestoreTabs=false") << defaults;
    QTest::newRow("empty object") << QByteArray("{}") << defaults;
    QTest::newRow("all set") << QByteArray(
        R"({"SearchEngine":"google","HomePage":"https://heim.test/","RestoreTabs":false,
                         "LastTabs":["https://a.test/","https://b.test/"],"ShowBookmarksBar":false,
                         "SendGpc":false,"TrimReferrer":false,"DownloadFolder":"/tmp/dl",
                         "AskWhereToSave":true,"DefaultZoom":2,"ClearHistoryOnExit":true,
                         "AutoSaveMinutes":30})")
                             << QJsonObject {{"SearchEngine", "google"},
                                    {"HomePage", "https://heim.test/"}, {"RestoreTabs", false},
                                    {"LastTabs", QJsonArray {"https://a.test/", "https://b.test/"}},
                                    {"ShowBookmarksBar", false}, {"SendGpc", false},
                                    {"TrimReferrer", false}, {"DownloadFolder", "/tmp/dl"},
                                    {"AskWhereToSave", true}, {"DefaultZoom", 2},
                                    {"ClearHistoryOnExit", true}, {"AutoSaveMinutes", 30}};
    // A boolean key takes only a real JSON bool; the string "false" and the number 0 both leave
    // the default true.
    QTest::newRow("bool as string keeps default")
        << QByteArray(R"({"RestoreTabs":"false","SendGpc":0,"AskWhereToSave":"true"})") << defaults;
    QTest::newRow("bool false") << QByteArray(R"({"RestoreTabs":false})")
                                << defaultsWith({{"RestoreTabs", false}});
    QTest::newRow("strings of wrong type")
        << QByteArray(R"({"SearchEngine":3,"HomePage":null,"DownloadFolder":["x"]})") << defaults;
    // An empty string is still a string, so it replaces the default.
    QTest::newRow("empty strings taken") << QByteArray(R"({"SearchEngine":"","HomePage":""})")
                                         << defaultsWith({{"SearchEngine", ""}, {"HomePage", ""}});
    // The stored engine id is kept as written, even when no engine in the table has it.
    QTest::newRow("unknown engine kept") << QByteArray(R"({"SearchEngine":"altavista"})")
                                         << defaultsWith({{"SearchEngine", "altavista"}});
    // Elements that are not strings become empty strings, so the list keeps its length of three.
    QTest::newRow("tabs with non-strings") << QByteArray(
        R"({"LastTabs":["a",3,null]})") << defaultsWith({{"LastTabs", QJsonArray {"a", "", ""}}});
    QTest::newRow("tabs not an array") << QByteArray(R"({"LastTabs":"a"})") << defaults;
    QTest::newRow("minutes 7") << QByteArray(R"({"AutoSaveMinutes":7})")
                               << defaultsWith({{"AutoSaveMinutes", 7}});
    QTest::newRow("minutes as string") << QByteArray(R"({"AutoSaveMinutes":"7"})") << defaults;
    // A number that is not a whole int, or lies beyond the int range, gives 0 rather than the
    // default 10, while the string "7" keeps 10.
    QTest::newRow("minutes 7.5") << QByteArray(R"({"AutoSaveMinutes":7.5})")
                                 << defaultsWith({{"AutoSaveMinutes", 0}});
    QTest::newRow("minutes beyond int") << QByteArray(R"({"AutoSaveMinutes":3000000000})")
                                        << defaultsWith({{"AutoSaveMinutes", 0}});
    QTest::newRow("minutes negative")
        << QByteArray(R"({"AutoSaveMinutes":-5})") << defaultsWith({{"AutoSaveMinutes", -5}});
    // 5.0 is a whole number, so it reads as 5.
    QTest::newRow("minutes 5.0") << QByteArray(R"({"AutoSaveMinutes":5.0})")
                                 << defaultsWith({{"AutoSaveMinutes", 5}});
    // DefaultZoom is kept as a double, with its fraction and sign.
    QTest::newRow("zoom fraction kept")
        << QByteArray(R"({"DefaultZoom":-7.5})") << defaultsWith({{"DefaultZoom", -7.5}});
    QTest::newRow("zoom as string") << QByteArray(R"({"DefaultZoom":"2"})") << defaults;
    QTest::newRow("one bad key leaves the others")
        << QByteArray(R"({"RestoreTabs":"nein","HomePage":"https://x.test/","DefaultZoom":1})")
        << defaultsWith({{"HomePage", "https://x.test/"}, {"DefaultZoom", 1}});
}

void TestBrowserSettings::loading()
{
    QFETCH(QByteArray, content);
    QFETCH(QJsonObject, expected);
    if (!content.isNull())
        QVERIFY(writeText(path("einstellungen.json"), content));
    UserData data(m_dir->path());
    QCOMPARE(data.settingsToJson(), expected);
    // sendGpc must agree with the SendGpc value of the expected object.
    QCOMPARE(bool(data.sendGpc), expected.value("SendGpc").toBool());
    // Reading never writes.
    QCOMPARE(QFile::exists(path("einstellungen.json")), !content.isNull());
}

void TestBrowserSettings::saveWritesAllKeys()
{
    {
        UserData data(m_dir->path());
        data.trimReferrer = false;
        data.sendGpc = false;
        data.lastTabs = QStringList {"https://a.test/"};
        data.defaultZoom = 1.5;
        QVERIFY(data.save());
    }
    const QJsonObject written = fileObject(path("einstellungen.json"));
    // All twelve keys are written, the unchanged defaults too, not only the four set above.
    QCOMPARE(written.size(), 12);
    QCOMPARE(written,
        defaultsWith({{"TrimReferrer", false}, {"SendGpc", false},
            {"LastTabs", QJsonArray {"https://a.test/"}}, {"DefaultZoom", 1.5}}));
    // A fresh load of the written file must give back exactly the object that was written.
    UserData again(m_dir->path());
    QCOMPARE(again.settingsToJson(), written);
    QVERIFY(!again.sendGpc);
}

void TestBrowserSettings::searchEngineTable()
{
    // The table order is fixed, and duckduckgo comes first; searchEngineById below falls back to
    // it.
    const QStringList ids {
        "duckduckgo", "startpage", "brave", "ecosia", "qwant", "mojeek", "bing", "google"};
    const auto &engines = searchEngines();
    QCOMPARE(engines.size(), ids.size());
    for (qsizetype i = 0; i < engines.size(); ++i) {
        const SearchEngineInfo &engine = engines[i];
        QCOMPARE(engine.id, ids[i]);
        QVERIFY(!engine.name.isEmpty());
        // https://host + path + "?" + key + "={0}", nothing after the placeholder.
        QVERIFY2(engine.queryTemplate.startsWith(QLatin1String("https://")), qPrintable(engine.id));
        QVERIFY2(engine.queryTemplate.endsWith(QLatin1String("={0}")), qPrintable(engine.id));
        QCOMPARE(engine.queryTemplate.count(QLatin1String("{0}")), 1);
        // Putting x in place of the placeholder must give a valid URL with a dotted host, whose
        // whole query is key=x.
        const QUrl url(
            QString(engine.queryTemplate).replace(QLatin1String("{0}"), QLatin1String("x")));
        QVERIFY2(url.isValid() && url.host().contains(u'.'), qPrintable(engine.id));
        // startpage names its query parameter query; every other engine in the table uses q.
        const QString key = engine.id == QLatin1String("startpage") ? "query" : "q";
        QCOMPARE(url.query(), key + QStringLiteral("=x"));
    }
    // A second call returns the same address, so searchEngines hands out one shared table rather
    // than a new list each time.
    QCOMPARE(&searchEngines(), &engines);
}

void TestBrowserSettings::searchEngineById_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("expected");

    QTest::newRow("known") << "ecosia"
                           << "ecosia";
    QTest::newRow("last") << "google"
                          << "google";
    // Ids are matched with case; an unknown or empty id gives duckduckgo.
    QTest::newRow("case differs") << "Google"
                                  << "duckduckgo";
    QTest::newRow("unknown") << "altavista"
                             << "duckduckgo";
    QTest::newRow("empty") << ""
                           << "duckduckgo";
}

void TestBrowserSettings::searchEngineById()
{
    QFETCH(QString, id);
    QFETCH(QString, expected);
    QCOMPARE(orv::core::searchEngineById(id).id, expected);
}

void TestBrowserSettings::sendGpcAcrossThreads()
{
    // One thread flips the flag while another reads it; both see only true or false.
    UserData data(m_dir->path());
    std::atomic<bool> stop {false};
    std::atomic<int> reads {0};
    std::thread reader([&] {
        while (!stop.load()) {
            if (data.sendGpc)
                ++reads;
        }
    });
    // The loop writes 100000 times, alternating true and false; the last write, at i = 99999, is
    // odd and stores false, which the final check expects.
    for (int i = 0; i < 100000; ++i)
        data.sendGpc = (i % 2) == 0;
    stop = true;
    reader.join();
    QVERIFY(!data.sendGpc);
}

QTEST_GUILESS_MAIN(TestBrowserSettings)
#include "tst_browsersettings.moc"
