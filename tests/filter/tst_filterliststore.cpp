/*
 * Exercises the filter-list store and the code around it with Qt Test. It covers the fixed
 * catalogue of downloadable lists and the built-in base list. It covers the per-list state kept in
 * listen.json and the checks that decide whether a download may replace the stored copy. It also
 * covers how enabled list files and the profile's own rules are gathered by compileInputs and
 * built into an engine. Each test works in a fresh QTemporaryDir, so a store starts from defaults
 * unless the test first writes listen.json or list files. Several tests open a second
 * FilterListStore on the same folder to show that state, errors and timestamps are kept on disk.
 */
#include "app/isotime.h"
#include "filter/builtinfilterlist.h"
#include "filter/filterengine.h"
#include "filter/filterliststore.h"
#include "filter/filterparser.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

using namespace orv::core;

namespace {

// Returns an empty array when the file cannot be opened, so a missing file compares equal to empty
// content.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Truncates before writing, so a shorter state file fully replaces a longer one written earlier in
// the same test loop.
void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Keeps the input order, so the comparisons that use it also check that the store reports lists in
// catalogue order.
QStringList ids(const QList<FilterListInfo> &lists)
{
    QStringList out;
    for (const FilterListInfo &info : lists)
        out.append(info.id);
    return out;
}

// Ids of the lists that are on by default, in catalogue order; firstStart and lenientStateFile
// compare whole id lists against it, so the order matters.
const QStringList defaultOn {"ublock", "ublock-privacy", "ublock-badware", "ublock-unbreak",
    "easylist", "easyprivacy", "easylist-de", "pgl"};

// A list of 1500 host rules, about 27 KiB: large enough that a much smaller download is suspect.
QByteArray largeList()
{
    // The title line is 15 bytes, and the host lines take 16 to 19 bytes depending on digit count,
    // giving 27405 bytes in all; the refusal message shows this as 27 KiB.
    QByteArray list = "! Title: Groß\n";
    for (int i = 0; i < 1500; ++i)
        list += "||ads" + QByteArray::number(i) + ".example^\n";
    return list;
}

// Yields three rules: two host-anchored network rules and one cosmetic rule, while the header and
// title add none, which storeGoodDownload and engineFromAllSources rely on.
const QByteArray goodList = "[Adblock Plus 2.0]\n! Title: Test\n||ads.example^\n"
                            "||tracker.example^$third-party\nexample.org##.ad\n";

} // namespace

// Each private slot is one test; a slot ending in _data supplies the rows for the test of the same
// name.
class TestFilterListStore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void catalogue();
    void builtinList();
    void firstStart();
    void dueLists_data();
    void dueLists();
    void storeGoodDownload();
    void uselessDownloadKeepsCopy_data();
    void uselessDownloadKeepsCopy();
    void refusedDownloadKeepsCopy_data();
    void refusedDownloadKeepsCopy();
    void plausibleDownloadReplacesCopy_data();
    void plausibleDownloadReplacesCopy();
    void unwritableListFile();
    void setErrorKeepsCopy();
    void lenientStateFile();
    void stateFileFormat();
    void compileInputs();
    void builtinOnlyEngine();
    void engineFromAllSources();
    void harmfulSitesStopPages();
    void ownRules();
};

void TestFilterListStore::catalogue()
{
    const QList<FilterListInfo> &lists = filterListCatalogue();
    // Ten ids in a fixed order; the position checks below depend on it, and stateFileFormat
    // expects exactly ten entries in listen.json.
    QCOMPARE(ids(lists),
        (QStringList {"ublock", "ublock-privacy", "ublock-badware", "ublock-unbreak", "easylist",
            "easyprivacy", "easylist-de", "pgl", "cookies", "annoyances"}));
    for (const FilterListInfo &info : lists) {
        QVERIFY2(info.url.startsWith(QLatin1String("https://")), qPrintable(info.url));
        QVERIFY(!info.title.isEmpty() && !info.description.isEmpty() && !info.licence.isEmpty());
        // Default enablement must match defaultOn exactly, which leaves cookies and annoyances as
        // the only lists that start off.
        QCOMPARE(info.defaultEnabled, defaultOn.contains(info.id));
    }
    QVERIFY(lists.at(0).url.endsWith(QLatin1String("/uAssets/filters/filters.min.txt")));
    QVERIFY(lists.at(6).url.endsWith(QLatin1String("/easylistgermany/easylistgermany.txt")));
    QVERIFY(lists.at(7).url.contains(QLatin1String(
        "/adservers/serverlist.php?hostformat=hosts&showintro=1&mimetype=plaintext")));
    QCOMPARE(lists.at(7).title, QStringLiteral("Peter Lowe’s Ad and tracking server list"));
    QVERIFY(lists.at(9).url.endsWith(QLatin1String("/fanboy-annoyance.txt")));
}

void TestFilterListStore::builtinList()
{
    const QByteArray &text = builtinFilterList();
    QVERIFY(text.startsWith(
        "! Veilport – eingebaute Grundliste (verbreitete Werbe- und Tracking-Server)\n"));
    QVERIFY(text.endsWith('\n'));

    // The built-in text must parse with no rejected line and give 61 network rules, the base
    // figure that builtinOnlyEngine and engineFromAllSources count on.
    ParsedList parsed = parseFilterText(std::string_view(text.constData(), text.size()));
    QCOMPARE(parsed.rejected, 0);
    QCOMPARE(parsed.networkRuleCount(), size_t(61));
    int hosts = 0, paths = 0, thirdParty = 0;
    for (const auto &rule : takeNetworkRules(parsed)) {
        QVERIFY(rule->hostAnchored && !rule->exception);
        // Each rule lands in one bucket, checked in this order: third-party first, then a pattern
        // containing a slash, then a plain host rule with the default type mask; 51 + 5 + 5 = 61
        // shows that no rule falls through.
        if (rule->thirdParty.value_or(false))
            ++thirdParty;
        else if (rule->pattern.find('/') != std::string::npos)
            ++paths;
        else if (rule->hostName && rule->typeMask == DefaultResourceTypes)
            ++hosts;
    }
    QCOMPARE(hosts, 51);
    QCOMPARE(paths, 5);
    QCOMPARE(thirdParty, 5);
}

void TestFilterListStore::firstStart()
{
    QTemporaryDir temp;
    // The nested path does not exist yet, so the constructor has to create the whole chain of
    // folders.
    const QString dir = temp.filePath(QStringLiteral("a/filter"));
    FilterListStore store(dir);
    QVERIFY(QDir(dir).exists());
    // Construction alone writes no state file; defaults stay in memory until something changes.
    QVERIFY(!QFile::exists(dir + "/listen.json"));
    for (const FilterListInfo &info : filterListCatalogue()) {
        const FilterListState state = store.state(info.id);
        QCOMPARE(state.id, info.id);
        QCOMPARE(state.enabled, info.defaultEnabled);
        QVERIFY(!state.updatedUtc.isValid());
        QCOMPARE(state.rules, 0);
        QVERIFY(state.error.isEmpty());
    }
    // An id outside the catalogue reads as disabled.
    QVERIFY(!store.state(QStringLiteral("unknown")).enabled);
    // Nothing has been downloaded, so every default-on list is due, and both calls return them in
    // catalogue order.
    QCOMPARE(ids(store.dueLists(QDateTime::currentDateTimeUtc())), defaultOn);
    QCOMPARE(ids(store.enabledLists()), defaultOn);
}

void TestFilterListStore::dueLists_data()
{
    QTest::addColumn<qint64>("ageSeconds"); // how long ago the copy was stored
    QTest::addColumn<bool>("fileKept");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("due");

    // A copy is due only once it is strictly older than 86400 seconds: exactly a day is still
    // fresh, and one second more makes it due. A missing file makes a list due whatever its age. A
    // disabled list is never due, and a timestamp two days ahead of now also counts as due.
    QTest::newRow("23 hours") << qint64(23 * 3600) << true << true << false;
    QTest::newRow("exactly a day") << qint64(86400) << true << true << false;
    QTest::newRow("a day and a second") << qint64(86401) << true << true << true;
    QTest::newRow("25 hours") << qint64(25 * 3600) << true << true << true;
    QTest::newRow("file deleted") << qint64(60) << false << true << true;
    QTest::newRow("disabled and old") << qint64(30 * 86400) << true << false << false;
    QTest::newRow("stored in the future") << qint64(-2 * 86400) << true << true << true;
}

void TestFilterListStore::dueLists()
{
    QFETCH(qint64, ageSeconds);
    QFETCH(bool, fileKept);
    QFETCH(bool, enabled);
    QFETCH(bool, due);

    QTemporaryDir temp;
    // A fixed clock keeps the one-second boundary exact, which works because dueLists takes the
    // current time as a parameter.
    const QDateTime now(QDate(2024, 5, 2), QTime(8, 0), QTimeZone::utc());
    const QDateTime stored = now.addSecs(-ageSeconds);
    // The state file is written before the store exists, so the store must read the timestamp from
    // disk and get back the same value toIsoUtc wrote.
    writeAll(temp.filePath("listen.json"),
        QStringLiteral(R"([{"Id": "easylist", "Enabled": %1, "UpdatedUtc": "%2", "Rules": 3}])")
            .arg(enabled ? "true" : "false", toIsoUtc(stored))
            .toUtf8());
    if (fileKept)
        writeAll(temp.filePath("easylist.txt"), goodList);

    FilterListStore store(temp.path());
    QCOMPARE(store.state("easylist").updatedUtc, stored);
    QCOMPARE(ids(store.dueLists(now)).contains(QStringLiteral("easylist")), due);
}

void TestFilterListStore::storeGoodDownload()
{
    QTemporaryDir temp;
    FilterListStore store(temp.path());
    // The extra trailing line cannot be parsed, yet the download is kept byte for byte and the
    // rule count stays 3.
    const QByteArray bytes = goodList + "\r\n\xEF\xBB\xBF??? unparsable $$ line\n";
    // Starting one second early keeps the >= check valid even if the stored time loses sub-second
    // precision.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    // An earlier error is set first, to show that a successful store clears it.
    store.setError("easylist", "Zeitüberschreitung");
    QVERIFY(store.storeDownloaded("easylist", bytes));
    QCOMPARE(readAll(temp.filePath("easylist.txt")), bytes);
    const FilterListState state = store.state("easylist");
    QCOMPARE(state.rules, 3);
    QVERIFY(state.error.isEmpty());
    QVERIFY(state.updatedUtc >= before);
    QVERIFY(!ids(store.dueLists(QDateTime::currentDateTimeUtc())).contains("easylist"));

    FilterListStore reloaded(temp.path());
    QCOMPARE(reloaded.state("easylist").rules, 3);
    // Compared as ISO text, so the reloaded time only has to agree to the precision the state file
    // keeps.
    QCOMPARE(toIsoUtc(reloaded.state("easylist").updatedUtc), toIsoUtc(state.updatedUtc));
}

void TestFilterListStore::uselessDownloadKeepsCopy_data()
{
    QTest::addColumn<QByteArray>("bytes");

    // Every row here yields no usable rule: nothing at all, blank lines, only comments, HTML
    // pages, or hosts lines that name only local addresses.
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("blank lines") << QByteArray("\n\r\n  \n");
    QTest::newRow("only comments")
        << QByteArray("[Adblock Plus 2.0]\n! Title: x\n! Expires: 1 day\n"
                      "# hosts comment\n#\n");
    QTest::newRow("html error page") << QByteArray(
        "<!DOCTYPE html>\n<html>\n<head><title>503 Service Unavailable</title></head>\n"
        "<body>\n<h1>Service Unavailable</h1>\n<p>Try again later.</p>\n</body>\n"
        "</html>\n");
    QTest::newRow("html login portal")
        << QByteArray("\xEF\xBB\xBF  <html lang=\"de\"><body><form action=\"/login\">"
                      "<input name=\"user\"></form></body></html>");
    QTest::newRow("hosts without usable host")
        << QByteArray("127.0.0.1 localhost\n0.0.0.0 0.0.0.0\n");
}

void TestFilterListStore::uselessDownloadKeepsCopy()
{
    QFETCH(QByteArray, bytes);

    QTemporaryDir temp;
    FilterListStore store(temp.path());
    // A valid copy is stored first, so the test can show that the useless download leaves the
    // file, rule count and timestamp untouched.
    QVERIFY(store.storeDownloaded("pgl", goodList));
    const FilterListState before = store.state("pgl");

    QVERIFY(!store.storeDownloaded("pgl", bytes));
    QCOMPARE(readAll(temp.filePath("pgl.txt")), goodList);
    const FilterListState after = store.state("pgl");
    // Every row here ends with the same empty-list message, unlike the refused downloads below,
    // whose message names a reason.
    QCOMPARE(after.error, QStringLiteral("Liste ist leer"));
    QCOMPARE(after.rules, before.rules);
    QCOMPARE(after.updatedUtc, before.updatedUtc);
    // A fresh store on the same folder still sees the error, so it has been written to
    // listen.json.
    QCOMPARE(FilterListStore(temp.path()).state("pgl").error, QStringLiteral("Liste ist leer"));
}

void TestFilterListStore::refusedDownloadKeepsCopy_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("error");

    // The refused rows need a large stored copy for the size check to apply, and each expected
    // message names why the download was rejected.
    const QByteArray list = largeList();
    const QString binary = QStringLiteral("Download verworfen: Binärdaten statt einer Filterliste");
    QTest::newRow("compressed body")
        << QByteArray("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10) + list << binary;
    // A single zero byte inside an otherwise valid 27 KiB list is enough for it to be rejected as
    // binary.
    QTest::newRow("zero byte inside") << list.left(900) + '\0' + list.mid(900) << binary;
    QTest::newRow("escape byte inside") << list + "\x1b[0m\n" << binary;
    // Cutting before ||ads700. keeps 700 rules in 12505 bytes, and the added line is 15 bytes.
    // That gives 12520 bytes against 27405 stored, below the half mark of about 13702, and the
    // message shows the two sizes as 13 KiB and 27 KiB.
    QTest::newRow("shrunk below half")
        << list.left(list.indexOf("||ads700.")) + "||new.example^\n"
        << QStringLiteral("Download verworfen: mit 13 KiB weniger als halb so groß wie die "
                          "gespeicherte Liste (27 KiB)");
    // 1500 good lines plus 4600 lines with an unknown option make 6100 rule lines, of which 1500
    // (about 24.6 %) are understood; the title comment is not counted as a rule line.
    QByteArray foreign = list;
    for (int i = 0; i < 4600; ++i)
        foreign += "ad" + QByteArray::number(i) + ".example$unknown-option\n";
    QTest::newRow("mostly lines of another syntax")
        << foreign
        << QStringLiteral("Download verworfen: nur 1500 von 6100 Regelzeilen verständlich");
    // Plain text with no rule syntax is reported as 0 of 2 lines understood, a rejection with a
    // reason rather than the empty-list message.
    QTest::newRow("error message")
        << QByteArray("Too many requests.\nPlease try again in 60 seconds.\n")
        << QStringLiteral("Download verworfen: nur 0 von 2 Regelzeilen verständlich");
    QTest::newRow("JSON answer") << QByteArray("{\"error\": \"rate limited\", \"retry\": 60}\n")
                                 << QStringLiteral(
                                        "Download verworfen: nur 0 von 1 Regelzeilen verständlich");
}

void TestFilterListStore::refusedDownloadKeepsCopy()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, error);

    QTemporaryDir temp;
    FilterListStore store(temp.path());
    const QByteArray list = largeList();
    // ublock-badware is used because its host rules also stop page loads, which the final check
    // relies on.
    QVERIFY(store.storeDownloaded("ublock-badware", list));
    const FilterListState before = store.state("ublock-badware");
    QCOMPARE(before.rules, 1500);

    QVERIFY(!store.storeDownloaded("ublock-badware", bytes));
    QCOMPARE(readAll(temp.filePath("ublock-badware.txt")), list);
    const FilterListState after = store.state("ublock-badware");
    QCOMPARE(after.error, error);
    QCOMPARE(after.rules, before.rules);
    QCOMPARE(after.updatedUtc, before.updatedUtc);
    QCOMPARE(FilterListStore(temp.path()).state("ublock-badware").error, error);
    // The engine is built from the kept copy, so a host from the end of the old list still stops a
    // page.
    QVERIFY(
        buildFilterEngine(store.compileInputs())->decidePage("https://ads1499.example/").blocked);
}

void TestFilterListStore::plausibleDownloadReplacesCopy_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("rules");

    const QByteArray list = largeList();
    // Cutting before ||ads900. keeps 900 rules in 16105 bytes, about 59 % of 27405, which is above
    // half and so accepted.
    QTest::newRow("shrunk to 60 %") << list << list.left(list.indexOf("||ads900.")) << 900;
    QTest::newRow("grown") << list << list + "||more.example^\n" << 1501;
    // goodList is small, so a far smaller download may replace it; the half-size check only
    // applies to a large stored copy.
    QTest::newRow("small copy shrinks freely") << goodList << QByteArray("||one.example^\n") << 1;
    // Here 1500 good lines out of 6000 are exactly a quarter and pass, while 1500 out of 6100
    // above are rejected, so the limit lies between those two shares.
    QByteArray quarter = list;
    for (int i = 0; i < 4500; ++i)
        quarter += "ad" + QByteArray::number(i) + ".example$unknown-option\n";
    QTest::newRow("a quarter of the lines rules") << list << quarter << 1500;
    // An empty stored value means nothing is stored beforehand; hosts-file lines count as rules,
    // two in this row.
    QTest::newRow("hosts file") << QByteArray()
                                << QByteArray("# hosts\n0.0.0.0 ads.example\n127.0.0.1 t.example\n")
                                << 2;
    // Tabs and a carriage return around a rule still let it count, giving 1501.
    QTest::newRow("text with tabs and carriage returns") << list << list + "\t||tab.example^\t\r\n"
                                                         << 1501;
}

void TestFilterListStore::plausibleDownloadReplacesCopy()
{
    QFETCH(QByteArray, stored);
    QFETCH(QByteArray, bytes);
    QFETCH(int, rules);

    QTemporaryDir temp;
    FilterListStore store(temp.path());
    // Skipped for the hosts-file row, where no copy exists before the download.
    if (!stored.isEmpty())
        QVERIFY(store.storeDownloaded("easylist", stored));
    store.setError("easylist", "Zeitüberschreitung");
    QVERIFY(store.storeDownloaded("easylist", bytes));
    QCOMPARE(readAll(temp.filePath("easylist.txt")), bytes);
    QCOMPARE(store.state("easylist").rules, rules);
    QVERIFY(store.state("easylist").error.isEmpty());
}

void TestFilterListStore::unwritableListFile()
{
    QTemporaryDir temp;
    FilterListStore store(temp.path());
    // storeDownloaded must fail without recording success: no rules, no timestamp, only an error.
    QVERIFY(QDir(temp.path()).mkdir("easylist.txt")); // a folder where the file should go
    QVERIFY(!store.storeDownloaded("easylist", goodList));
    QCOMPARE(
        store.state("easylist").error, QStringLiteral("Liste konnte nicht gespeichert werden"));
    QCOMPARE(store.state("easylist").rules, 0);
    QVERIFY(!store.state("easylist").updatedUtc.isValid());
}

void TestFilterListStore::setErrorKeepsCopy()
{
    QTemporaryDir temp;
    FilterListStore store(temp.path());
    QVERIFY(store.storeDownloaded("easyprivacy", goodList));
    const FilterListState before = store.state("easyprivacy");
    // setError records a message but leaves the file, rule count and timestamp alone, and the list
    // is still passed on by compileInputs.
    store.setError("easyprivacy", "Host nicht gefunden");
    const FilterListState after = store.state("easyprivacy");
    QCOMPARE(after.error, QStringLiteral("Host nicht gefunden"));
    QCOMPARE(after.rules, before.rules);
    QCOMPARE(after.updatedUtc, before.updatedUtc);
    QVERIFY(QFile::exists(temp.filePath("easyprivacy.txt")));
    QVERIFY(store.compileInputs().listPaths.contains(temp.filePath("easyprivacy.txt")));
}

void TestFilterListStore::lenientStateFile()
{
    QTemporaryDir temp;
    // Entries of the wrong shape or with fields of the wrong type are handled one by one, rather
    // than the whole file being discarded.
    writeAll(temp.filePath("listen.json"), R"([
        {"Id": "easylist", "Enabled": false, "UpdatedUtc": "2024-05-01T08:00:00", "Rules": 12,
         "Error": null},
        {"Id": "easylist", "Enabled": true, "Rules": 99},
        null, 5, "easyprivacy", [],
        {"Id": "ublock", "Enabled": "true", "UpdatedUtc": 17, "Rules": "9", "Error": 3},
        {"Id": "pgl", "Enabled": true, "UpdatedUtc": "gestern", "Rules": 4.5, "Error": "Zeitüberschreitung"},
        {"Id": 7, "Enabled": true},
        {"Id": "", "Enabled": true},
        {"Id": "old-list", "Enabled": true, "Rules": 2}
    ])");
    FilterListStore store(temp.path());

    // Of the two easylist entries the first wins: disabled, with 12 rules. Its timestamp without a
    // zone is read as UTC, and a null Error reads as no error.
    const FilterListState easylist = store.state("easylist");
    QVERIFY(!easylist.enabled);
    QCOMPARE(easylist.rules, 12);
    QCOMPARE(easylist.updatedUtc, QDateTime(QDate(2024, 5, 1), QTime(8, 0), QTimeZone::utc()));
    QVERIFY(easylist.error.isEmpty());

    // Fields of the wrong type fall back to false, an invalid time, 0 or no error, with no
    // conversion. As a result ublock ends up disabled even though it is on by default.
    const FilterListState ublock = store.state("ublock");
    QVERIFY(!ublock.enabled);
    QVERIFY(!ublock.updatedUtc.isValid());
    QCOMPARE(ublock.rules, 0);
    QVERIFY(ublock.error.isEmpty());

    // A fractional rule count reads as 0 and an unreadable date reads as invalid, while the
    // well-typed fields of the same entry still apply.
    const FilterListState pgl = store.state("pgl");
    QVERIFY(pgl.enabled);
    QVERIFY(!pgl.updatedUtc.isValid());
    QCOMPARE(pgl.rules, 0);
    QCOMPARE(pgl.error, QStringLiteral("Zeitüberschreitung"));

    // Lists the file does not name get their defaults; unknown ids stay and are written back.
    QVERIFY(store.state("easyprivacy").enabled);
    QVERIFY(!store.state("cookies").enabled);
    // old-list keeps its stored state but is not a catalogue list, so enabledLists leaves it out;
    // setEnabled then rewrites the file with that entry still in it.
    QVERIFY(store.state("old-list").enabled);
    QVERIFY(!ids(store.enabledLists()).contains("old-list"));
    store.setEnabled("cookies", true);
    QVERIFY(readAll(temp.filePath("listen.json")).contains("\"old-list\""));

    // A non-array document, truncated JSON, null or an empty file all fall back to the defaults.
    for (const QByteArray &broken : {QByteArray("{\"Id\": \"easylist\"}"), QByteArray("[1,"),
             QByteArray("null"), QByteArray()}) {
        writeAll(temp.filePath("listen.json"), broken);
        QCOMPARE(ids(FilterListStore(temp.path()).enabledLists()), defaultOn);
    }
}

void TestFilterListStore::stateFileFormat()
{
    QTemporaryDir temp;
    FilterListStore store(temp.path());
    store.setEnabled("cookies", true);
    QVERIFY(store.storeDownloaded("easylist", goodList));
    store.setError("pgl", "Verbindung abgelehnt");

    const QByteArray json = readAll(temp.filePath("listen.json"));
    QVERIFY(json.contains("\n    ")); // indented
    const QJsonArray array = QJsonDocument::fromJson(json).array();
    // One entry per catalogue list, ten in all, including lists never touched, and the entries
    // must come sorted by id.
    QCOMPARE(array.size(), 10);
    QStringList order;
    for (const QJsonValue &value : array)
        order.append(value.toObject().value("Id").toString());
    QStringList sorted = order;
    sorted.sort();
    QCOMPARE(order, sorted);

    for (const QJsonValue &value : array) {
        const QJsonObject object = value.toObject();
        // Every entry carries all five keys; a time or error that was never set is written as JSON
        // null, and a stored time ends with Z.
        QCOMPARE(object.size(), 5);
        const QString id = object.value("Id").toString();
        QVERIFY(object.value("Enabled").isBool());
        QVERIFY(object.value("Rules").isDouble());
        if (id == QLatin1String("easylist")) {
            QVERIFY(object.value("UpdatedUtc").toString().endsWith(QLatin1Char('Z')));
            QCOMPARE(object.value("Rules").toInt(), 3);
        } else {
            QVERIFY(object.value("UpdatedUtc").isNull());
        }
        if (id == QLatin1String("pgl"))
            QCOMPARE(object.value("Error").toString(), QStringLiteral("Verbindung abgelehnt"));
        else
            QVERIFY(object.value("Error").isNull());
    }
}

void TestFilterListStore::compileInputs()
{
    QTemporaryDir temp;
    FilterListStore store(temp.path());
    QVERIFY(store.storeDownloaded("pgl", goodList));
    QVERIFY(store.storeDownloaded("ublock", goodList));
    QVERIFY(store.storeDownloaded("annoyances", goodList)); // off by default
    store.setEnabled("easylist", true); // on, never downloaded

    // pgl was stored before ublock, yet listPaths follows catalogue order. annoyances is
    // downloaded but off, and easylist is on but has no file, so neither appears.
    FilterInputs inputs = store.compileInputs();
    QCOMPARE(
        inputs.listPaths, (QStringList {temp.filePath("ublock.txt"), temp.filePath("pgl.txt")}));
    QVERIFY(inputs.ownRules.isEmpty());

    store.setEnabled("annoyances", true);
    store.setEnabled("ublock", false);
    // Own rules come from the profile's folder only, never from the shared file of earlier
    // versions beside the lists.
    QVERIFY(saveOwnRules(temp.path(), QStringLiteral("||shared.example^\n")));
    QVERIFY(store.compileInputs().ownRules.isEmpty());
    QTemporaryDir profile;
    // Until this call compileInputs returns no own rules, whatever files lie in the list folder.
    store.setOwnRulesDir(profile.path());
    QVERIFY(saveOwnRules(profile.path(), QStringLiteral("||own.example^\n")));
    inputs = store.compileInputs();
    // After the toggles, pgl and annoyances remain, again in catalogue order.
    QCOMPARE(inputs.listPaths,
        (QStringList {temp.filePath("pgl.txt"), temp.filePath("annoyances.txt")}));
    QCOMPARE(inputs.ownRules, QByteArray("||own.example^\n"));
}

void TestFilterListStore::builtinOnlyEngine()
{
    QTemporaryDir temp;
    FilterListStore store(temp.path());
    QVERIFY(store.storeDownloaded("easylist", goodList));
    // Even with every catalogue list off and a list file still on disk, the engine holds the 61
    // built-in network rules and no cosmetic ones.
    for (const FilterListInfo &info : filterListCatalogue())
        store.setEnabled(info.id, false);

    const FilterInputs inputs = store.compileInputs();
    QVERIFY(inputs.listPaths.isEmpty());
    const auto engine = buildFilterEngine(inputs);
    QVERIFY(engine);
    QCOMPARE(engine->networkRuleCount(), 61);
    QCOMPARE(engine->cosmeticRuleCount(), 0);
    const MatchRequest request("https://www.google-analytics.com/analytics.js",
        "https://news.example.org/", int(ResourceType::Script));
    QVERIFY(engine->decide(request).blocked);
}

void TestFilterListStore::engineFromAllSources()
{
    QTemporaryDir temp;
    FilterListStore store(temp.path());
    store.setOwnRulesDir(temp.path());
    QVERIFY(store.storeDownloaded("easylist", goodList));
    QVERIFY(
        saveOwnRules(temp.path(), QStringLiteral("@@||ads.example^$script\nöwn.example##.x\n")));
    FilterInputs inputs = store.compileInputs();
    inputs.listPaths.append(temp.filePath("missing.txt")); // vanished since: left out
    const auto engine = buildFilterEngine(inputs);
    // 61 built-in rules, plus goodList's two network rules, plus the own exception; the cosmetic
    // count is goodList's rule plus the own one, and the missing path adds nothing.
    QCOMPARE(engine->networkRuleCount(), 61 + 2 + 1);
    QCOMPARE(engine->cosmeticRuleCount(), 1 + 1);

    // The own exception, compiled last, still wins over the list's rule.
    const MatchRequest script(
        "https://ads.example/a.js", "https://news.example.org/", int(ResourceType::Script));
    QVERIFY(!engine->decide(script).blocked);
    const MatchRequest image(
        "https://ads.example/a.png", "https://news.example.org/", int(ResourceType::Image));
    const FilterDecision decision = engine->decide(image);
    QVERIFY(decision.blocked);
    // The image is still blocked, and the decision carries the text of the list rule that matched.
    QCOMPARE(QString::fromStdString(std::string(decision.text)), QStringLiteral("||ads.example^"));
}

void TestFilterListStore::ownRules()
{
    QTemporaryDir temp;
    // With no file yet, loadOwnRules returns an empty string.
    QCOMPARE(loadOwnRules(temp.path()), QString());
    const QString text =
        QStringLiteral("! meine Regeln\n||werbung.example^\nbücher.example##.ad\n");
    QVERIFY(saveOwnRules(temp.path(), text));
    QCOMPARE(loadOwnRules(temp.path()), text);
    // The rules are saved as eigene-regeln.txt in the given folder and hold the text as UTF-8.
    QCOMPARE(readAll(temp.filePath("eigene-regeln.txt")), text.toUtf8());
    // Saving does not create missing folders; it reports failure instead.
    QVERIFY(!saveOwnRules(temp.filePath("no/such/folder"), text));
}

void TestFilterListStore::harmfulSitesStopPages()
{
    // The host rules of the built-in list and of the list of harmful sites stop page loads; the
    // same rule in another list, a host rule with a path, or one for third parties does not.
    QTemporaryDir temp;
    FilterListStore store(temp.path());
    QVERIFY(store.storeDownloaded("ublock-badware", "||scam.example^\n||phish.example/login^\n"));
    QVERIFY(store.storeDownloaded("easylist", "||ads.example^\n"));
    store.setOwnRulesDir(temp.path());
    QVERIFY(saveOwnRules(temp.path(), QStringLiteral("||mine.example^\n")));
    const auto engine = buildFilterEngine(store.compileInputs());

    QVERIFY(engine->decidePage("https://www.scam.example/").blocked);
    QVERIFY(engine->decidePage("https://doubleclick.net/").blocked);
    // The badware rule with a path does not stop the page, and neither do the easylist rule or the
    // own rule below.
    QVERIFY(!engine->decidePage("https://phish.example/login/").blocked);
    QVERIFY(!engine->decidePage("https://ads.example/").blocked);
    QVERIFY(!engine->decidePage("https://mine.example/").blocked);
    QVERIFY(!engine->decidePage("https://www.facebook.com/tr/").blocked);
    QVERIFY(!engine->decidePage("https://www.googletagmanager.com/").blocked);
}

// Runs the tests with a core application object and no GUI.
QTEST_GUILESS_MAIN(TestFilterListStore)
#include "tst_filterliststore.moc"
