/*
 * Tests the browsing history held by UserData: which visits are recorded, how titles and visit
 * counts change, and how verlauf.json is loaded, trimmed, capped and saved. It also tests how
 * address-bar suggestions mix bookmarks with history. Tests that need stored history write
 * verlauf.json through entry and json before building UserData, then read the entries newest first
 * through searchHistory. The history file is written only after something changed, and a failed
 * save keeps both the old files and the pending changes. The last test reads from a second thread
 * while the main thread records, removes and saves visits.
 */
#include "userdata/userdata.h"

#include "app/paths.h"
#include "support/testsupport.h"

#include "app/isotime.h"
#include "readonlyfolder.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cmath>
#include <thread>

using namespace orv::core;

namespace {

QJsonObject entry(const QString &url, const QString &title, const QDateTime &lastVisit, int visits)
{
    // Builds one stored history element with the keys the loader reads, turning the time into text
    // with toIsoUtc.
    return {{QStringLiteral("Url"), url}, {QStringLiteral("Title"), title},
        {QStringLiteral("LastVisitUtc"), toIsoUtc(lastVisit)}, {QStringLiteral("Visits"), visits}};
}

QByteArray json(const QJsonArray &array)
{
    // QJsonDocument::toJson with no format argument gives the indented form.
    return QJsonDocument(array).toJson();
}

QStringList urls(const QList<HistoryEntry> &entries)
{
    QStringList out;
    for (const HistoryEntry &e : entries)
        out.append(e.url);
    return out;
}

QStringList urls(const QList<Suggestion> &suggestions)
{
    QStringList out;
    // Bookmark suggestions get " *" appended, so the expected lists show which source each
    // suggestion came from.
    for (const Suggestion &s : suggestions)
        out.append(s.url + (s.isBookmark ? QStringLiteral(" *") : QString()));
    return out;
}

} // namespace

class TestHistory : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void recordOnlyWebAddresses_data();
    void recordOnlyWebAddresses();
    void visitsAndTitles();
    void setHistoryTitle();
    void lenientLoading_data();
    void lenientLoading();
    void clearHistory();
    void removeHistory();
    void searchHistory_data();
    void searchHistory();
    void capKeepsNewest();
    void savedFileIsQtJson();
    void saveOnlyWhenChanged();
    void failedSaveKeepsOldFileAndChanges();
    void suggestionScores();
    void suggestionsRanking_data();
    void suggestionsRanking();
    void strongHistoryReplacesBookmark();
    void concurrentUse();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString path(const char *name) const { return m_dir->filePath(QLatin1String(name)); }
    // Reference time taken in init; stored entries are placed relative to it, so that each one's
    // age is known.
    QDateTime m_now;
};

void TestHistory::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // An empty bookmark tree keeps the two default bookmarks out of the suggestions.
    QVERIFY(orv::test::writeFile(path("lesezeichen.json"), "[]"));
    m_now = QDateTime::currentDateTimeUtc();
}

void TestHistory::recordOnlyWebAddresses_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("recorded");

    QTest::newRow("http") << "http://a.test/" << true;
    // The scheme is matched without regard to case, and only http and https addresses are
    // recorded.
    QTest::newRow("https capitals") << "HTTPS://A.test/" << true;
    QTest::newRow("ftp") << "ftp://a.test/" << false;
    // The text contains http, but the scheme is data, so nothing is recorded.
    QTest::newRow("data") << "data:text/html,http" << false;
    QTest::newRow("orv") << "orv://start" << false;
    QTest::newRow("empty") << "" << false;
}

void TestHistory::recordOnlyWebAddresses()
{
    QFETCH(QString, url);
    QFETCH(bool, recorded);
    UserData data(m_dir->path());
    data.recordVisit(url, QStringLiteral("Titel"));
    // An empty query lists every entry, so the size shows whether the visit was kept.
    QCOMPARE(data.searchHistory(QString(), 10).size(), recorded ? 1 : 0);
}

void TestHistory::visitsAndTitles()
{
    UserData data(m_dir->path());
    const QString url = QStringLiteral("https://a.test/");
    const QDateTime before = QDateTime::currentDateTimeUtc();
    data.recordVisit(url, QStringLiteral("Erster"));
    // A blank or empty title keeps the earlier title but still counts as a visit, which gives 3
    // visits.
    data.recordVisit(url, QStringLiteral("   "));
    data.recordVisit(url, QString());
    const auto entries = data.searchHistory(QString(), 10);
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries[0].visits, 3);
    QCOMPARE(entries[0].title, QStringLiteral("Erster"));
    QVERIFY(entries[0].lastVisit >= before);
    QCOMPARE(entries[0].lastVisit.timeSpec(), Qt::UTC);
    // A title with text is taken as given, spaces around it included.
    data.recordVisit(url, QStringLiteral(" Zweiter "));
    QCOMPARE(data.searchHistory(QString(), 10)[0].title, QStringLiteral(" Zweiter "));
}

void TestHistory::setHistoryTitle()
{
    UserData data(m_dir->path());
    data.recordVisit(QStringLiteral("https://a.test/"), QStringLiteral("Alt"));
    // A blank title is ignored, and a title for an address that was never visited adds no entry.
    data.setHistoryTitle(QStringLiteral("https://a.test/"), QStringLiteral("  "));
    data.setHistoryTitle(QStringLiteral("https://b.test/"), QStringLiteral("Fremd"));
    QCOMPARE(urls(data.searchHistory(QString(), 10)), QStringList {"https://a.test/"});
    QCOMPARE(data.searchHistory(QString(), 10)[0].title, QStringLiteral("Alt"));
    data.setHistoryTitle(QStringLiteral("https://a.test/"), QStringLiteral("Neu"));
    QCOMPARE(data.searchHistory(QString(), 10)[0].title, QStringLiteral("Neu"));
}

void TestHistory::lenientLoading_data()
{
    QTest::addColumn<QByteArray>("content");
    // Entries newest first as "url|title|visits|valid time".
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("object") << QByteArray(R"({"Url":"https://a.test/"})") << QStringList();
    QTest::newRow("text") << QByteArray("verlauf") << QStringList();
    QTest::newRow("empty") << QByteArray() << QStringList();
    QTest::newRow("well formed") << QByteArray(
        R"([{"Url":"https://a.test/","Title":"A","LastVisitUtc":"2024-05-02T08:00:00.000Z","Visits":3},
                          {"Url":"https://b.test/","Title":"B","LastVisitUtc":"2024-05-01T08:00:00.000Z","Visits":1}])")
                                 << QStringList {"https://a.test/|A|3|1", "https://b.test/|B|1|1"};
    // Of two elements with the same URL the first one wins, even though the second is newer and
    // has more visits.
    QTest::newRow("duplicate url keeps first") << QByteArray(
        R"([{"Url":"https://a.test/","Title":"erst","LastVisitUtc":"2024-05-01T08:00:00Z","Visits":1},
                          {"Url":"https://a.test/","Title":"zweit","LastVisitUtc":"2024-06-01T08:00:00Z","Visits":9}])")
                                               << QStringList {"https://a.test/|erst|1|1"};
    // Fields of the wrong type give an empty title, 0 visits and an invalid time, but the entry
    // itself is kept.
    QTest::newRow("wrong types") << QByteArray(
        R"([{"Url":"https://a.test/","Title":5,"LastVisitUtc":7,"Visits":"4"}])")
                                 << QStringList {"https://a.test/||0|0"};
    QTest::newRow("unparsable date") << QByteArray(
        R"([{"Url":"https://a.test/","Title":"A","LastVisitUtc":"gestern","Visits":2}])")
                                     << QStringList {"https://a.test/|A|2|0"};
    // An element is skipped unless it is an object with a non-empty string Url; the last element,
    // with no title or time, is kept.
    QTest::newRow("bad elements skipped")
        << QByteArray(R"([1,"https://x.test/",null,{"Url":5},{"Url":""},{},
                          {"Url":"https://a.test/","Visits":1}])")
        << QStringList {"https://a.test/||1|0"};
}

void TestHistory::lenientLoading()
{
    QFETCH(QByteArray, content);
    QFETCH(QStringList, expected);
    QVERIFY(orv::test::writeFile(path("verlauf.json"), content));
    UserData data(m_dir->path());
    QStringList actual;
    for (const HistoryEntry &e : data.searchHistory(QString(), 100)) {
        actual.append(QStringLiteral("%1|%2|%3|%4")
                          .arg(e.url, e.title)
                          .arg(e.visits)
                          .arg(int(e.lastVisit.isValid())));
    }
    QCOMPARE(actual, expected);
    // Loading alone marks nothing as changed: a save leaves the history file alone.
    QVERIFY(data.save());
    QCOMPARE(readFile(path("verlauf.json")), content);
}

void TestHistory::clearHistory()
{
    // Ages of 60 s, 3590 s, 3610 s and three days, against a cutoff one hour back: the two inside
    // the last hour are removed and the two older ones stay.
    const QJsonArray stored {entry("https://new.test/", "", m_now.addSecs(-60), 1),
        entry("https://edge.test/", "", m_now.addSecs(-3590), 1),
        entry("https://old.test/", "", m_now.addSecs(-3610), 1),
        entry("https://older.test/", "", m_now.addDays(-3), 1)};
    QVERIFY(orv::test::writeFile(path("verlauf.json"), json(stored)));
    {
        UserData data(m_dir->path());
        data.clearHistory(m_now.addSecs(-3600));
        QCOMPARE(urls(data.searchHistory(QString(), 10)),
            (QStringList {"https://old.test/", "https://older.test/"}));
        QVERIFY(data.save());
    }
    UserData data(m_dir->path());
    QCOMPARE(data.searchHistory(QString(), 10).size(), 2);
    // A null time clears every entry, and the save then writes an empty array.
    data.clearHistory(QDateTime());
    QVERIFY(data.searchHistory(QString(), 10).isEmpty());
    QVERIFY(data.save());
    QCOMPARE(QJsonDocument::fromJson(readFile(path("verlauf.json"))).array().size(), 0);
}

void TestHistory::removeHistory()
{
    UserData data(m_dir->path());
    data.recordVisit(QStringLiteral("https://a.test/"), QString());
    data.recordVisit(QStringLiteral("https://b.test/"), QString());
    data.removeHistory(QStringLiteral("https://a.test/"));
    // Removing an address that was never visited changes nothing.
    data.removeHistory(QStringLiteral("https://nie.test/"));
    QCOMPARE(urls(data.searchHistory(QString(), 10)), QStringList {"https://b.test/"});
}

void TestHistory::searchHistory_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<int>("limit");
    QTest::addColumn<QStringList>("expected");

    // Stored out of order but listed newest first: c is one day old, b two days and a three days.
    const QStringList all {"https://c.test/", "https://b.test/wiki", "https://a.test/"};
    QTest::newRow("empty matches all") << "" << 10 << all;
    // The query is trimmed, so a query of blanks behaves like an empty one.
    QTest::newRow("blank matches all") << "  " << 10 << all;
    QTest::newRow("limit") << "" << 2 << all.mid(0, 2);
    QTest::newRow("zero limit") << "" << 0 << QStringList();
    // A limit of zero or less gives no entries.
    QTest::newRow("negative limit") << "" << -1 << QStringList();
    QTest::newRow("url any case") << "WIKI" << 10 << QStringList {"https://b.test/wiki"};
    // Matches against the title as well as the URL, after the spaces around the query are trimmed.
    QTest::newRow("title any case") << " straße " << 10 << QStringList {"https://a.test/"};
    QTest::newRow("none") << "nirgends" << 10 << QStringList();
}

void TestHistory::searchHistory()
{
    QFETCH(QString, query);
    QFETCH(int, limit);
    QFETCH(QStringList, expected);
    const QJsonArray stored {entry("https://a.test/", "Hauptstraße", m_now.addDays(-3), 1),
        entry("https://c.test/", "C", m_now.addDays(-1), 1),
        entry("https://b.test/wiki", "B", m_now.addDays(-2), 1)};
    QVERIFY(orv::test::writeFile(path("verlauf.json"), json(stored)));
    UserData data(m_dir->path());
    QCOMPARE(urls(data.searchHistory(query, limit)), expected);
}

void TestHistory::capKeepsNewest()
{
    // Four more entries than the cap, numbered by their age in minutes, so entry 0 is the newest.
    const int stored = UserData::maxHistoryEntries + 4;
    QJsonArray array;
    for (int i = 0; i < stored; ++i) // i minutes old
        array.append(
            entry(QStringLiteral("https://s.test/%1").arg(i), "", m_now.addSecs(-60 * (i + 1)), 1));
    QVERIFY(orv::test::writeFile(path("verlauf.json"), json(array)));
    {
        UserData data(m_dir->path());
        // The new visit becomes the newest, giving the cap plus five entries; the five oldest are
        // dropped, which leaves s.test/0 up to s.test/(cap - 2).
        data.recordVisit(QStringLiteral("https://neu.test/"), QString());
        QVERIFY(data.save());
        const auto all = data.searchHistory(QString(), stored + 10);
        QCOMPARE(all.size(), UserData::maxHistoryEntries);
        QCOMPARE(all.first().url, QStringLiteral("https://neu.test/"));
        QCOMPARE(all.last().url,
            QStringLiteral("https://s.test/%1").arg(UserData::maxHistoryEntries - 2));
        // The oldest stored entry is gone from memory as well as from the file.
        QVERIFY(data.searchHistory(QStringLiteral("s.test/%1").arg(stored - 1), 10).isEmpty());
    }
    const QJsonArray written = QJsonDocument::fromJson(readFile(path("verlauf.json"))).array();
    QCOMPARE(written.size(), UserData::maxHistoryEntries);
    QCOMPARE(written.first()[QLatin1String("Url")].toString(), QStringLiteral("https://neu.test/"));
    QCOMPARE(written.last()[QLatin1String("Url")].toString(),
        QStringLiteral("https://s.test/%1").arg(UserData::maxHistoryEntries - 2));
    const QJsonObject first = written.first().toObject();
    // QJsonObject lists its keys sorted, so this checks that exactly these four keys are written.
    QCOMPARE(first.keys(), (QStringList {"LastVisitUtc", "Title", "Url", "Visits"}));
    QVERIFY(parseIsoUtc(first[QLatin1String("LastVisitUtc")].toString()).isValid());
}

void TestHistory::savedFileIsQtJson()
{
    // Written in the same bytes as QJsonDocument's indented form, for any title.
    const QStringList titles {QStringLiteral("Zitat: \"hallo\" \\ Pfad"),
        QStringLiteral("Tab\tZeile\nEnde\r\b\f") + QChar(1) + QChar(0x1f),
        QStringLiteral("Bäume, 東京 und 🚀"), QStringLiteral("</script> & <b> \x7f"), QString()};
    QJsonArray stored;
    for (int i = 0; i < titles.size(); ++i)
        stored.append(entry(QStringLiteral("https://t.test/%1?q=ä ö").arg(i), titles[i],
            m_now.addSecs(-i), i * 1000000));
    stored.append(QJsonObject {{"Url", "https://ohne-zeit.test/"}, {"Visits", 1}});
    QVERIFY(orv::test::writeFile(path("verlauf.json"), json(stored)));
    {
        UserData data(m_dir->path());
        data.removeHistory(QStringLiteral("https://nie.test/")); // marks the history changed
        QVERIFY(data.save());
    }
    QJsonArray expected = stored;
    // The element that had no title and no time comes back with all four keys: an empty title and
    // whatever toIsoUtc gives for a null time.
    expected[expected.size() - 1] = entry("https://ohne-zeit.test/", "", QDateTime(), 1);
    QCOMPARE(
        readFile(path("verlauf.json")), QJsonDocument(expected).toJson(QJsonDocument::Indented));

    // A lone surrogate half cannot be UTF-8; it is written escaped and the file stays valid.
    {
        UserData data(m_dir->path());
        data.recordVisit(
            QStringLiteral("https://s.test/"), QStringLiteral("a") + QChar(0xd800) + "b");
        QVERIFY(data.save());
    }
    QJsonParseError error;
    const QJsonDocument reread = QJsonDocument::fromJson(readFile(path("verlauf.json")), &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
    // The reread array has one entry more than before, the new visit, so none of the earlier
    // entries were lost.
    QCOMPARE(reread.array().size(), stored.size() + 1);
}

void TestHistory::saveOnlyWhenChanged()
{
    UserData data(m_dir->path());
    // Nothing was recorded, so only the settings file is written.
    QVERIFY(data.save());
    QVERIFY(!QFile::exists(path("verlauf.json")));
    QVERIFY(QFile::exists(path("einstellungen.json")));
    data.recordVisit(QStringLiteral("https://a.test/"), QStringLiteral("A"));
    QVERIFY(data.save());
    QCOMPARE(QJsonDocument::fromJson(readFile(path("verlauf.json"))).array().size(), 1);
}

void TestHistory::failedSaveKeepsOldFileAndChanges()
{
    UserData data(m_dir->path());
    data.recordVisit(QStringLiteral("https://a.test/"), QStringLiteral("A"));
    QVERIFY(data.save());
    const QByteArray history = readFile(path("verlauf.json"));
    const QByteArray settings = readFile(path("einstellungen.json"));
    {
        ReadOnlyFolder readOnly(m_dir->path());
        if (!readOnly.active())
            QSKIP("cannot make a folder read-only here");
        // A history change and a settings change are both pending when the save fails.
        data.recordVisit(QStringLiteral("https://b.test/"), QStringLiteral("B"));
        data.homePage = QStringLiteral("https://heim.test/");
        QVERIFY(!data.save());
    }
    QCOMPARE(readFile(path("verlauf.json")), history);
    QCOMPARE(readFile(path("einstellungen.json")), settings);
    // The change is still pending and reaches the file with the next save.
    QVERIFY(data.save());
    QCOMPARE(QJsonDocument::fromJson(readFile(path("verlauf.json"))).array().size(), 2);
}

void TestHistory::suggestionScores()
{
    const QByteArray storedFile =
        R"([{"Title":"Wiki-Lesezeichen","Url":"https://lesezeichen.test/"}])";
    QVERIFY(orv::test::writeFile(path("lesezeichen.json"), storedFile));
    // Only entries whose URL or title contains wiki take part; kein.test has 50 visits but does
    // not match.
    const QJsonArray stored {entry("https://wiki.test/", "W", m_now.addSecs(-3600), 5),
        entry("https://www.Wikipedia.test/", "P", m_now.addDays(-4), 8),
        entry("https://other.test/wiki", "O", m_now.addDays(-4), 8),
        entry("https://kein.test/", "Nichts", m_now, 50)};
    QVERIFY(orv::test::writeFile(path("verlauf.json"), json(stored)));
    UserData data(m_dir->path());
    const auto result = data.suggestions(QStringLiteral(" wiki "), 7);
    QCOMPARE(urls(result),
        (QStringList {"https://lesezeichen.test/ *", "https://wiki.test/",
            "https://www.Wikipedia.test/", "https://other.test/wiki"}));
    // A matching bookmark scores 1000 and comes first.
    QCOMPARE(result[0].score, 1000.0);
    QCOMPARE(result[0].title, QStringLiteral("Wiki-Lesezeichen"));
    // The two entries whose host contains the query score 50 more than other.test, which matches
    // only in its path: about 208.1 for wiki.test, with 5 visits an hour ago, and 90 and 40 for
    // the two 8-visit entries that are four days old.
    QVERIFY(std::abs(result[1].score - (50.0 / 0.31622776601683794 + 50)) < 1e-9);
    QVERIFY(std::abs(result[2].score - (80.0 / 2 + 50)) < 0.01);
    QVERIFY(std::abs(result[3].score - 80.0 / 2) < 0.01);
    QCOMPARE(result[1].title, QStringLiteral("W"));
    QVERIFY(!result[1].isBookmark);
}

void TestHistory::suggestionsRanking_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("limit");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("spaces") << "   " << 7 << QStringList();
    QTest::newRow("zero limit") << "test" << 0 << QStringList();
    QTest::newRow("limit") << "test" << 2
                           << QStringList {"https://b1.test/ *", "https://b2.test/ *"};
    // Both bookmarks score 1000, so b1, which comes first in the tree inside its folder, stays
    // ahead of b2, and h.test follows them.
    QTest::newRow("equal scores keep tree order")
        << "test" << 7
        << QStringList {"https://b1.test/ *", "https://b2.test/ *", "https://h.test/"};
    // Only the folder title contains Ordner, and a folder is not suggested.
    QTest::newRow("folders never suggested") << "Ordner" << 7 << QStringList();
    // The bookmark and a history entry share b2's address; it is listed once, here as the
    // bookmark.
    QTest::newRow("bookmark and history of same url")
        << "b2" << 7 << QStringList {"https://b2.test/ *"};
}

void TestHistory::suggestionsRanking()
{
    QFETCH(QString, text);
    QFETCH(int, limit);
    QFETCH(QStringList, expected);
    const QByteArray storedFile =
        R"([{"Title":"Ordner","Children":[{"Title":"eins","Url":"https://b1.test/"}]},
                          {"Title":"zwei","Url":"https://b2.test/"}])";
    QVERIFY(orv::test::writeFile(path("lesezeichen.json"), storedFile));
    const QJsonArray stored {entry("https://h.test/", "H", m_now.addDays(-1), 3),
        entry("https://b2.test/", "H2", m_now.addDays(-1), 3)};
    QVERIFY(orv::test::writeFile(path("verlauf.json"), json(stored)));
    UserData data(m_dir->path());
    QCOMPARE(urls(data.suggestions(text, limit)), expected);
}

void TestHistory::strongHistoryReplacesBookmark()
{
    // 32 visits within the last two hours outrank the bookmark of the same address.
    const QByteArray storedFile = R"([{"Title":"Karte","Url":"https://karte.test/"}])";
    QVERIFY(orv::test::writeFile(path("lesezeichen.json"), storedFile));
    const QJsonArray stored {
        entry("https://karte.test/", "Karte online", m_now.addSecs(-1800), 32)};
    QVERIFY(orv::test::writeFile(path("verlauf.json"), json(stored)));
    UserData data(m_dir->path());
    const auto result = data.suggestions(QStringLiteral("karte"), 7);
    QCOMPARE(result.size(), 1);
    QVERIFY(!result[0].isBookmark);
    QCOMPARE(result[0].title, QStringLiteral("Karte online"));
    // The history entry scores above the bookmark's 1000, so it takes the single place for that
    // address.
    QVERIFY(result[0].score > 1000);
}

void TestHistory::concurrentUse()
{
    // The start page reads while the GUI thread records visits and edits; nothing may tear.
    UserData data(m_dir->path());
    std::atomic<bool> stop {false};
    std::atomic<int> odd {0};
    std::thread reader([&] {
        while (!stop.load()) {
            const auto found = data.suggestions(QStringLiteral("seite"), 7);
            const auto recent = data.searchHistory(QString(), 50);
            for (const HistoryEntry &e : recent) {
                // Each entry read must be a complete entry from this test: the expected address
                // and at least one visit.
                if (!e.url.startsWith(QLatin1String("https://seite.test/")) || e.visits < 1)
                    ++odd;
            }
            if (found.size() > 7)
                ++odd;
        }
    });
    // 3000 visits spread over 500 addresses, with saves at i = 999, 1999 and 2999.
    for (int i = 0; i < 3000; ++i) {
        data.recordVisit(
            QStringLiteral("https://seite.test/%1").arg(i % 500), QStringLiteral("Seite"));
        if (i % 100 == 0) // the last of these remove 0, 100, 200, 300 and 400 for good
            data.removeHistory(QStringLiteral("https://seite.test/%1").arg(i % 500));
        if (i % 1000 == 999)
            QVERIFY(data.save());
    }
    stop = true;
    reader.join();
    QCOMPARE(odd.load(), 0);
    // None of the five removed addresses is visited again before the loop ends, since the next
    // visit of each would come at i = 3000 or later, so 495 remain.
    QCOMPARE(data.searchHistory(QString(), 1000).size(), 495);
}

QTEST_GUILESS_MAIN(TestHistory)
#include "tst_history.moc"
