/*
 * Tests the rules for update lists and version numbers: compareVersions ordering,
 * updateListBuiltAt with isUpdateListCurrent for replayed lists, parseUpdateList turning a list
 * into an UpdateOffer, and the label helpers currentVersionText and buildPart. Lists are built in
 * memory as JSON whose "programs" member is either an array of entries or an object keyed by
 * program name. Each entry has a version, built_at, an optional commit and a files.deb object with
 * checksum, URL and size. No network or GUI is used: each case hands bytes and the running version
 * straight to the function and inspects its result.
 */
#include "update/updateoffer.h"

#include "app/isotime.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QTimeZone>

using namespace orv::core;

namespace {

// 64 hex digits, the length of a SHA-256 hex digest. program() writes it upper-case while offer()
// expects it unchanged, so the parsed checksum comes out lower-case.
const QString kSha =
    QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");

QJsonObject program(const QString &version, const QString &commit = QString())
{
    QJsonObject deb {{QStringLiteral("sha256"), kSha.toUpper()},
        {QStringLiteral("archive_url"),
            QStringLiteral("https://updates.example/download/veilport_%1.deb").arg(version)},
        {QStringLiteral("size"), 1234}};
    QJsonObject entry {{QStringLiteral("name"), QStringLiteral("veilport-linux")},
        {QStringLiteral("version"), version},
        {QStringLiteral("built_at"), QStringLiteral("2026-01-02T03:04:05.123456Z")},
        {QStringLiteral("files"), QJsonObject {{QStringLiteral("deb"), deb}}}};
    if (!commit.isEmpty())
        entry.insert(QStringLiteral("commit"), commit);
    return entry;
}

QByteArray listOf(const QJsonObject &entry)
{
    // Wraps one entry in the array form of "programs".
    return QJsonDocument(QJsonObject {{QStringLiteral("programs"), QJsonArray {entry}}}).toJson();
}

} // namespace

class TestUpdateOffer : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void compare_data();
    void compare();
    void listTime_data();
    void listTime();
    void offer_data();
    void offer();
    void objectFormAndFields();
    void currentVersion();
};

void TestUpdateOffer::compare_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<int>("expected"); // 2: refused, one of them does not parse
    // A pre-release ranks below its own release but above any lower release.
    QTest::newRow("beta older than release") << "1.2.0-beta"
                                             << "1.2.0" << -1;
    QTest::newRow("beta newer than previous") << "1.2.0-beta"
                                              << "1.1.9" << 1;
    // A missing third number counts as 0, so 1.2 equals 1.2.0.
    QTest::newRow("missing piece is 0") << "1.2"
                                        << "1.2.0" << 0;
    // Numbers compare as integers: 10 beats 9 even though "1" sorts before "9" as text.
    QTest::newRow("numeric, not text") << "1.10.0"
                                       << "1.9.0" << 1;
    QTest::newRow("suffixes as text") << "1.0-alpha"
                                      << "1.0-beta" << -1;
    QTest::newRow("white space around") << " 1.2.0 "
                                        << "1.2.0" << 0;
    // Four main numbers are allowed. Five are refused, as a later row shows.
    QTest::newRow("four numbers") << "1.2.3.1"
                                  << "1.2.3" << 1;
    // Pre-release identifiers: numbers by value, numbers before words, fewer first.
    QTest::newRow("beta.10 after beta.9") << "1.2.0-beta.10"
                                          << "1.2.0-beta.9" << 1;
    // These pre-release numbers have 21 and 20 digits yet compare by value. A 19-digit main number
    // is refused in the last row, so the two parts are limited differently.
    QTest::newRow("long numbers by value") << "1.0.0-rc.100000000000000000000"
                                           << "1.0.0-rc.99999999999999999999" << 1;
    // A numeric identifier ranks below a word identifier.
    QTest::newRow("number before word") << "1.0.0-1"
                                        << "1.0.0-alpha" << -1;
    QTest::newRow("alpha before alpha.1") << "1.0.0-alpha"
                                          << "1.0.0-alpha.1" << -1;
    QTest::newRow("alpha.1 before alpha.beta") << "1.0.0-alpha.1"
                                               << "1.0.0-alpha.beta" << -1;
    QTest::newRow("alpha.beta before beta") << "1.0.0-alpha.beta"
                                            << "1.0.0-beta" << -1;
    QTest::newRow("beta.2 before beta.11") << "1.0.0-beta.2"
                                           << "1.0.0-beta.11" << -1;
    QTest::newRow("rc.1 before release") << "1.0.0-rc.1"
                                         << "1.0.0" << -1;
    // Identifiers compare by character code, and 'R' comes before 'r'.
    QTest::newRow("upper case before lower") << "1.0.0-RC"
                                             << "1.0.0-rc" << -1;
    // Everything after '+' is ignored in the order, so two different build parts compare equal.
    QTest::newRow("build metadata does not count") << "1.2.0+abc.1"
                                                   << "1.2.0+def" << 0;
    // Once "+x" is dropped, beta.2 against beta.10 compares 2 with 10 as numbers.
    QTest::newRow("build after pre-release") << "1.2.0-beta.2+x"
                                             << "1.2.0-beta.10" << -1;
    // From here on each row must be refused: a leading 'v', a letter or leading zero in a number,
    // empty pieces, an underscore, five numbers, an empty string or an over-long number.
    QTest::newRow("v in front") << "v1.2.0"
                                << "1.1.0" << 2;
    QTest::newRow("letter piece") << " 1.x.3 "
                                  << "1.0.3" << 2;
    QTest::newRow("leading zero") << "1.02.0"
                                  << "1.1.0" << 2;
    QTest::newRow("leading zero in pre-release number") << "1.2.0-beta.01"
                                                        << "1.2.0" << 2;
    QTest::newRow("empty pre-release") << "1.2.0-"
                                       << "1.2.0" << 2;
    QTest::newRow("empty identifier") << "1.2.0-beta..1"
                                      << "1.2.0" << 2;
    QTest::newRow("empty build") << "1.2.0+"
                                 << "1.2.0" << 2;
    QTest::newRow("empty piece") << "1..2"
                                 << "1.2" << 2;
    QTest::newRow("five numbers") << "1.2.3.4.5"
                                  << "1.2.3" << 2;
    QTest::newRow("underscore") << "1.2.0-beta_1"
                                << "1.2.0" << 2;
    QTest::newRow("empty") << ""
                           << "1.0.0" << 2;
    QTest::newRow("number too long") << "1234567890123456789.0"
                                     << "1.0" << 2;
}

void TestUpdateOffer::compare()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(int, expected);
    // A refused string must be refused on either side of the comparison.
    if (expected == 2) {
        QVERIFY(!compareVersions(a, b).has_value());
        QVERIFY(!compareVersions(b, a).has_value());
        return;
    }
    // value_or(2) turns a refusal into a value no accepted row expects. The reverse check demands
    // compare(b, a) == -compare(a, b).
    QCOMPARE(compareVersions(a, b).value_or(2), expected);
    QCOMPARE(compareVersions(b, a).value_or(2), -expected);
}

// A signed list older than the last one taken is an old one played back.
void TestUpdateOffer::listTime_data()
{
    QTest::addColumn<QString>("builtAt"); // the list's "built_at"; empty: none
    QTest::addColumn<QString>("lastAccepted"); // empty: no list taken yet
    QTest::addColumn<bool>("current");
    QTest::newRow("first list") << "2026-03-01T10:00:00Z"
                                << "" << true;
    QTest::newRow("newer list") << "2026-03-01T10:00:00Z"
                                << "2026-02-01T10:00:00.000Z" << true;
    // Equal moments count as current, whether written ".5" or ".500".
    QTest::newRow("same list again") << "2026-03-01T10:00:00.5Z"
                                     << "2026-03-01T10:00:00.500Z" << true;
    QTest::newRow("older list") << "2026-02-28T23:59:59Z"
                                << "2026-03-01T00:00:00.000Z" << false;
    // One millisecond older is enough to refuse a list.
    QTest::newRow("older by a millisecond") << "2026-03-01T09:59:59.999Z"
                                            << "2026-03-01T10:00:00.000Z" << false;
    // 11:00 at +01:00 is 10:00 UTC, the same moment as the last accepted time, so the times
    // compare as moments, not text.
    QTest::newRow("other zone, same moment") << "2026-03-01T11:00:00+01:00"
                                             << "2026-03-01T10:00:00.000Z" << true;
    QTest::newRow("no time while none known") << ""
                                              << "" << true;
    // A missing time is fine while none is known but refused once a dated list was taken.
    QTest::newRow("no time after a dated list") << ""
                                                << "2026-03-01T10:00:00.000Z" << false;
    // An unreadable time gives an invalid QDateTime and is treated like a missing one.
    QTest::newRow("unreadable time after a dated list") << "gestern"
                                                        << "2026-03-01T10:00:00.000Z" << false;
}

void TestUpdateOffer::listTime()
{
    QFETCH(QString, builtAt);
    QFETCH(QString, lastAccepted);
    QFETCH(bool, current);
    QJsonObject entry = program("1.3.0");
    // An empty column removes the key rather than storing an empty string.
    if (builtAt.isEmpty())
        entry.remove("built_at");
    else
        entry["built_at"] = builtAt;
    const QDateTime listTime = updateListBuiltAt(listOf(entry));
    QCOMPARE(listTime.isValid(), !builtAt.isEmpty() && builtAt != "gestern");
    // An empty lastAccepted stands for no list taken yet.
    QCOMPARE(isUpdateListCurrent(listTime, parseIsoUtc(lastAccepted)), current);
}

void TestUpdateOffer::offer_data()
{
    QTest::addColumn<QString>("running");
    QTest::addColumn<QByteArray>("list");
    QTest::addColumn<QString>("label"); // empty: no offer

    QTest::newRow("newer") << "1.1.2" << listOf(program("1.2.0")) << "1.2.0";
    QTest::newRow("older: a downgrade offers nothing") << "1.1.2" << listOf(program("1.1.1")) << "";
    // An equal version offers nothing when the running version has no build part, even if the list
    // names a commit.
    QTest::newRow("equal, no build") << "1.1.2" << listOf(program("1.1.2", "abcdef0123")) << "";
    // The commit comparison ignores case.
    QTest::newRow("equal, same commit")
        << "1.1.2+abcdef0123" << listOf(program("1.1.2", "ABCDEF0123")) << "";
    // A list commit that is a prefix of the running build counts as the same build.
    QTest::newRow("equal, prefix commit")
        << "1.1.2+abcdef0123" << listOf(program("1.1.2", "abcdef0")) << "";
    // A different commit at the same version is offered as a rebuild, labelled with the first
    // seven characters: "9876543210" gives "9876543".
    QTest::newRow("rebuild") << "1.1.2+abcdef0123" << listOf(program("1.1.2", "9876543210"))
                             << "1.1.2 (9876543)";
    // The commit part before the dot is the same, but the suffix after it differs. The label then
    // shows the short commit plus the note in the row.
    QTest::newRow("rebuild with new icons")
        << "1.1.2+abcdef0123.1" << listOf(program("1.1.2", "abcdef0123.2"))
        << "1.1.2 (abcdef0, neue Icons)";

    // The archive URL is switched to plain http, which must refuse the offer.
    QJsonObject http = program("2.0.0");
    QJsonObject deb = http["files"].toObject()["deb"].toObject();
    deb["archive_url"] = "http://updates.example/veilport.deb";
    http["files"] = QJsonObject {{"deb", deb}};
    QTest::newRow("plain http") << "1.1.2" << listOf(http) << "";

    QJsonObject shortSha = program("2.0.0");
    deb = shortSha["files"].toObject()["deb"].toObject();
    // 63 hex digits, one short of a SHA-256 digest.
    deb["sha256"] = kSha.left(63);
    shortSha["files"] = QJsonObject {{"deb", deb}};
    QTest::newRow("short checksum") << "1.1.2" << listOf(shortSha) << "";

    QJsonObject noDeb = program("2.0.0");
    noDeb["files"] = QJsonObject {{"deb", QJsonObject()}};
    QTest::newRow("empty deb") << "1.1.2" << listOf(noDeb) << "";

    QJsonObject other = program("2.0.0");
    // An entry named for another program is not taken.
    other["name"] = "Veilport-Windows";
    QTest::newRow("other program") << "1.1.2" << listOf(other) << "";
    // Truncated JSON must refuse the offer without crashing.
    QTest::newRow("not JSON") << "1.1.2" << QByteArray("{\"programs\": [") << "";
    QTest::newRow("v in front offers nothing") << "1.1.2" << listOf(program("v2.0.0")) << "";
    QTest::newRow("beta.10 after beta.9")
        << "1.2.0-beta.9" << listOf(program("1.2.0-beta.10")) << "1.2.0-beta.10";
    QTest::newRow("beta.9 not after beta.10")
        << "1.2.0-beta.10" << listOf(program("1.2.0-beta.9")) << "";
    // A release is offered to someone running one of its pre-releases.
    QTest::newRow("release after its beta")
        << "1.2.0-beta.10" << listOf(program("1.2.0")) << "1.2.0";
}

void TestUpdateOffer::offer()
{
    QFETCH(QString, running);
    QFETCH(QByteArray, list);
    QFETCH(QString, label);
    const std::optional<UpdateOffer> offer = parseUpdateList(list, running);
    if (label.isEmpty()) {
        QVERIFY(!offer);
        return;
    }
    QVERIFY(offer);
    QCOMPARE(offer->label, label);
    // The checksum from the list was upper-case, and the offer holds it lower-case.
    QCOMPARE(offer->sha256, kSha);
}

void TestUpdateOffer::objectFormAndFields()
{
    // Object form: the key in "programs" replaces the removed name, "version_label" becomes the
    // label, "url" is used when "archive_url" is absent, and a missing size becomes 0.
    QJsonObject entry = program("1.3.0", "0badc0ffee");
    entry.remove("name");
    entry["version_label"] = "1.3 Sommer";
    QJsonObject deb = entry["files"].toObject()["deb"].toObject();
    deb.remove("archive_url");
    deb["url"] = "https://mirror.example/veilport_1.3.0.deb";
    deb.remove("size");
    entry["files"] = QJsonObject {{"deb", deb}};
    const QByteArray list =
        QJsonDocument(QJsonObject {{"programs", QJsonObject {{"Veilport-Linux", entry}}}}).toJson();
    const std::optional<UpdateOffer> offer = parseUpdateList(list, "1.1.2");
    QVERIFY(offer);
    QCOMPARE(offer->label, QStringLiteral("1.3 Sommer"));
    QCOMPARE(offer->url, QStringLiteral("https://mirror.example/veilport_1.3.0.deb"));
    QCOMPARE(offer->size, 0);
    // The skip key is the version, '-', and the first seven commit characters: "0badc0ffee" gives
    // "1.3.0-0badc0f".
    QCOMPARE(offer->skipKey(), QStringLiteral("1.3.0-0badc0f"));
    // The six-digit fraction is cut to 123 ms, and "Z" gives a UTC time.
    QCOMPARE(offer->builtAt, QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5, 123), QTimeZone::utc()));
}

void TestUpdateOffer::currentVersion()
{
    QCOMPARE(currentVersionText("1.1.2"), QStringLiteral("1.1.2"));
    // The build part is shortened to seven characters in parentheses.
    QCOMPARE(currentVersionText("1.1.2+0123456789abcdef"), QStringLiteral("1.1.2 (0123456)"));
    // Splits at the first '+' only, so later '+' signs stay in the result.
    QCOMPARE(buildPart("1.1.2+a+b"), QStringLiteral("a+b"));
}

QTEST_GUILESS_MAIN(TestUpdateOffer)
#include "tst_updateoffer.moc"
