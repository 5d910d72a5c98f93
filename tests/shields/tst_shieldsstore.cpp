/*
 * Tests ShieldsStore's own bookkeeping apart from request decisions: how hosts become site keys,
 * how setSite, resetSite and setDefaults treat entries and when they fire onChanged, and how the
 * JSON settings are read and written. Settings are stored per site key; setSite drops an entry
 * equal to the current defaults, whereas load and setDefaults keep such entries. Reading is
 * lenient, since malformed or mistyped values fall back to built-in defaults instead of failing,
 * and load never notifies. The failed-https set is keyed the same way but is neither saved nor
 * notified.
 */
#include "shields/shieldsstore.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace orv::core;

// Needed in this test binary as well, since readShields_data uses SiteShields as a column type.
Q_DECLARE_METATYPE(orv::core::SiteShields)

namespace {

// Differs from SiteShields() only in Trackers, so the tests get a value that setSite does not
// treat as equal to the built-in defaults.
SiteShields aggressive()
{
    SiteShields shields;
    shields.trackers = TrackerLevel::Aggressive;
    return shields;
}

} // namespace

class TestShieldsStore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void siteKey_data();
    void siteKey();
    void siteLookupByKey();
    void setSiteEqualToDefaultsRemoves();
    void emptyHostChangesNothing();
    void notifiesOutsideTheLock();
    void defaultsLeaveSitesAlone();
    void readShields_data();
    void readShields();
    void loadFile_data();
    void loadFile();
    void loadKeepsKeysAsWritten();
    void roundTrip();
    void httpsFailedSet();
};

void TestShieldsStore::siteKey_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("key");

    QTest::newRow("plain") << "example.org"
                           << "example.org";
    QTest::newRow("www and case") << "WWW.Example.ORG"
                                  << "example.org";
    QTest::newRow("final dot") << "www.example.org."
                               << "example.org";
    QTest::newRow("subdomain") << "shop.example.org"
                               << "shop.example.org";
    QTest::newRow("only www label kept") << "www"
                                         << "www";
    QTest::newRow("inner www") << "a.www.example.org"
                               << "a.www.example.org";
    QTest::newRow("empty") << ""
                           << "";
}

void TestShieldsStore::siteKey()
{
    QFETCH(QString, host);
    QFETCH(QString, key);
    QCOMPARE(ShieldsStore::siteKey(host), key);
}

// setSite stores under the key, so lookups by the key find the entry, a sibling subdomain and an
// empty host get the defaults, and sites() reports the key rather than the host as written.
void TestShieldsStore::siteLookupByKey()
{
    ShieldsStore store;
    store.setSite(QStringLiteral("www.Example.org"), aggressive());
    QVERIFY(store.hasSite(QStringLiteral("example.org")));
    QCOMPARE(store.forSite(QStringLiteral("example.org")), aggressive());
    QVERIFY(!store.hasSite(QStringLiteral("shop.example.org")));
    QCOMPARE(store.forSite(QStringLiteral("shop.example.org")), SiteShields());
    QCOMPARE(store.forSite(QString()), SiteShields());

    const std::vector<SiteEntry> entries = store.sites();
    QCOMPARE(entries.size(), size_t(1));
    QCOMPARE(entries.front().site, QStringLiteral("example.org"));
}

void TestShieldsStore::setSiteEqualToDefaultsRemoves()
{
    ShieldsStore store;
    int changes = 0;
    store.onChanged = [&] { ++changes; };
    store.setSite(QStringLiteral("example.org"), aggressive());
    store.setSite(QStringLiteral("example.org"), SiteShields());
    QVERIFY(!store.hasSite(QStringLiteral("example.org")));
    // Both the insert and the removal notify, giving 2.
    QCOMPARE(changes, 2);

    // The comparison is against the current defaults, not the built-in ones.
    store.setDefaults(aggressive());
    // With defaults now Aggressive, aggressive() stores nothing and the built-in SiteShields() is
    // kept instead; resetSite by the www host removes it through the key. All four calls notify,
    // the no-op setSite included, bringing the count from 2 to 6.
    store.setSite(QStringLiteral("example.net"), aggressive());
    QVERIFY(!store.hasSite(QStringLiteral("example.net")));
    store.setSite(QStringLiteral("example.net"), SiteShields());
    QVERIFY(store.hasSite(QStringLiteral("example.net")));
    store.resetSite(QStringLiteral("www.example.net"));
    QVERIFY(!store.hasSite(QStringLiteral("example.net")));
    QCOMPARE(changes, 6);
}

// Neither an empty host nor one of only a space and a dot produces an entry or a notification.
void TestShieldsStore::emptyHostChangesNothing()
{
    ShieldsStore store;
    int changes = 0;
    store.onChanged = [&] { ++changes; };
    store.setSite(QString(), aggressive());
    store.setSite(QStringLiteral(" ."), aggressive());
    QCOMPARE(changes, 0);
    QVERIFY(store.sites().empty());
}

void TestShieldsStore::notifiesOutsideTheLock()
{
    // The owner reads the store from its notification; that must not deadlock.
    ShieldsStore store;
    QByteArray written;
    // written holds the serialized state at notification time, so the checks show each change was
    // already applied when onChanged ran.
    store.onChanged = [&] { written = store.toJson(); };
    store.setSite(QStringLiteral("example.org"), aggressive());
    QVERIFY(written.contains("example.org"));
    store.setDefaults(aggressive());
    QVERIFY(written.contains("Aggressive"));
}

// setDefaults keeps the existing entry even though it now equals the new defaults, unlike setSite;
// sites without an entry follow the new defaults.
void TestShieldsStore::defaultsLeaveSitesAlone()
{
    ShieldsStore store;
    SiteShields off;
    off.enabled = false;
    store.setSite(QStringLiteral("example.org"), off);
    store.setDefaults(off);
    QVERIFY(store.hasSite(QStringLiteral("example.org")));
    QCOMPARE(store.defaults(), off);
    QCOMPARE(store.forSite(QStringLiteral("other.org")), off);
}

// Trackers and Cookies accept the enum number or its exact-case name; unknown names, wrong case,
// out-of-range or fractional numbers and numbers in text leave the built-in value, and flags
// change only for JSON booleans.
void TestShieldsStore::readShields_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<SiteShields>("expected");

    SiteShields shields;
    QTest::newRow("empty object") << QByteArray("{}") << shields;

    shields = SiteShields();
    shields.trackers = TrackerLevel::Aggressive;
    shields.cookies = CookiePolicy::AllowAll;
    QTest::newRow("number and name")
        << QByteArray(R"({"Trackers": 2, "Cookies": "AllowAll"})") << shields;

    shields = SiteShields();
    shields.trackers = TrackerLevel::Off;
    shields.cookies = CookiePolicy::BlockAll;
    QTest::newRow("zero and one") << QByteArray(R"({"Trackers": 0, "Cookies": 1})") << shields;
    QTest::newRow("names") << QByteArray(R"({"Trackers": "Off", "Cookies": "BlockAll"})")
                           << shields;

    shields = SiteShields();
    QTest::newRow("unknown names")
        << QByteArray(R"({"Trackers": "Strict", "Cookies": "Some"})") << shields;
    QTest::newRow("wrong case") << QByteArray(
        R"({"Trackers": "aggressive", "Cookies": "allowall"})")
                                << shields;
    QTest::newRow("out of range") << QByteArray(R"({"Trackers": 7, "Cookies": -1})") << shields;
    QTest::newRow("fraction") << QByteArray(R"({"Trackers": 2.5, "Cookies": 1.5})") << shields;
    QTest::newRow("number as text")
        << QByteArray(R"({"Trackers": "2", "Cookies": "1"})") << shields;
    QTest::newRow("flags of wrong type")
        << QByteArray(R"({"Enabled": "false", "HttpsUpgrade": 0, "BlockScripts": "true",
                          "Fingerprinting": null, "CleanUrls": []})")
        << shields;

    shields = SiteShields();
    shields.enabled = false;
    shields.httpsUpgrade = false;
    shields.blockScripts = true;
    shields.fingerprinting = false;
    shields.cleanUrls = false;
    QTest::newRow("all flags") << QByteArray(R"({"Enabled": false, "HttpsUpgrade": false,
        "BlockScripts": true, "Fingerprinting": false, "CleanUrls": false})")
                               << shields;
}

void TestShieldsStore::readShields()
{
    QFETCH(QByteArray, json);
    QFETCH(SiteShields, expected);
    // QJsonDocument::object() is empty unless the root is an object; the whole struct is compared,
    // so no field may change unexpectedly.
    QCOMPARE(siteShieldsFromJson(QJsonDocument::fromJson(json).object()), expected);
}

// Input that is not a JSON object leaves built-in defaults (Fingerprinting true) and no sites; a
// Defaults value that is not an object is ignored, a Sites value that is not an object gives no
// sites, and only site entries that are objects are kept.
void TestShieldsStore::loadFile_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("defaultsFingerprinting");
    QTest::addColumn<QStringList>("sites");

    QTest::newRow("empty bytes") << QByteArray() << true << QStringList {};
    QTest::newRow("array") << QByteArray("[{\"Enabled\": false}]") << true << QStringList {};
    QTest::newRow("broken") << QByteArray("{\"Defaults\": {") << true << QStringList {};
    QTest::newRow("empty object") << QByteArray("{}") << true << QStringList {};
    QTest::newRow("sites of wrong type")
        << QByteArray(R"({"Defaults": {"Fingerprinting": false}, "Sites": [1, 2]})") << false
        << QStringList {};
    QTest::newRow("entries of wrong type")
        << QByteArray(R"({"Defaults": 3, "Sites": {"a.org": {}, "b.org": "x", "c.org": null}})")
        << true << QStringList {"a.org"};
}

void TestShieldsStore::loadFile()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, defaultsFingerprinting);
    QFETCH(QStringList, sites);

    ShieldsStore store;
    // stale.org is absent after every row, so load replaces all sites even for empty or broken
    // input.
    store.setSite(QStringLiteral("stale.org"), aggressive());
    int changes = 0;
    store.onChanged = [&] { ++changes; };
    store.load(json);
    // load never calls onChanged, whatever the input.
    QCOMPARE(changes, 0);
    QCOMPARE(store.defaults().fingerprinting, defaultsFingerprinting);
    QStringList loaded;
    for (const SiteEntry &entry : store.sites())
        loaded.append(entry.site);
    QCOMPARE(loaded, sites);
}

void TestShieldsStore::loadKeepsKeysAsWritten()
{
    // A site entry missing keys takes the built-in defaults, not the file's "Defaults"; keys are
    // kept as written and entries equal to the defaults stay.
    ShieldsStore store;
    store.load(R"({"Defaults": {"Fingerprinting": false, "Trackers": "Aggressive"},
                   "Sites": {"Shop.Example.org": {"Enabled": true},
                             "example.org": {"Fingerprinting": false, "Trackers": "Aggressive"}}})");
    const std::vector<SiteEntry> entries = store.sites();
    QCOMPARE(entries.size(), size_t(2));
    QCOMPARE(entries[0].site, QStringLiteral("Shop.Example.org"));
    QCOMPARE(entries[0].shields, SiteShields());
    QCOMPARE(entries[1].site, QStringLiteral("example.org"));
    // This entry equals the loaded defaults yet stays, unlike after setSite.
    QCOMPARE(entries[1].shields, store.defaults());
    QVERIFY(!store.defaults().fingerprinting);
}

void TestShieldsStore::roundTrip()
{
    ShieldsStore store;
    SiteShields custom;
    custom.enabled = false;
    custom.cookies = CookiePolicy::AllowAll;
    custom.trackers = TrackerLevel::Off;
    store.setSite(QStringLiteral("example.org"), custom);
    store.setSite(QStringLiteral("b.example"), aggressive());
    SiteShields defaults;
    defaults.blockScripts = true;
    store.setDefaults(defaults);

    const QByteArray json = store.toJson();
    const QJsonObject root = QJsonDocument::fromJson(json).object();
    const QJsonObject site = root.value("Sites").toObject().value("example.org").toObject();
    QCOMPARE(site.value("Trackers").toString(), QStringLiteral("Off"));
    QCOMPARE(site.value("Cookies").toString(), QStringLiteral("AllowAll"));
    QCOMPARE(site.value("Enabled").toBool(true), false);
    // Seven keys means every field is written for a site, those at their defaults included, with
    // enums written by name.
    QCOMPARE(site.size(), 7);
    QVERIFY(json.contains("\n    ")); // indented

    ShieldsStore copy;
    copy.load(json);
    QCOMPARE(copy.defaults(), defaults);
    QCOMPARE(copy.forSite(QStringLiteral("example.org")), custom);
    QCOMPARE(copy.forSite(QStringLiteral("b.example")), aggressive());
    // Loading the output and writing it again must give identical bytes.
    QCOMPARE(copy.toJson(), json);
}

// The failed set goes by site key, does not notify and is left out of toJson, so it is not saved
// with the settings.
void TestShieldsStore::httpsFailedSet()
{
    ShieldsStore store;
    int changes = 0;
    store.onChanged = [&] { ++changes; };
    store.markHttpsFailed(QStringLiteral("WWW.example.org"));
    QVERIFY(store.isHttpsFailed(QStringLiteral("example.org")));
    QVERIFY(!store.isHttpsFailed(QStringLiteral("shop.example.org")));
    QCOMPARE(changes, 0);
    QVERIFY(!store.toJson().contains("example.org"));
}

// Same generated main and moc include as the decision tests, for this test class.
QTEST_GUILESS_MAIN(TestShieldsStore)
#include "tst_shieldsstore.moc"
