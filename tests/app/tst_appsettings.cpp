/*
 * Tests reading, writing and loading AppSettings. read covers JSON parsing alone, with a data
 * table of inputs and the fields each should produce. saveWritesTheKeys writes the settings file,
 * checks which keys it contains, and reads it back through load. loadFromFile checks that an
 * unreadable file resets the fields to their defaults and that the file lives under XDG_DATA_HOME.
 */
#include "app/appsettings.h"
#include "app/paths.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace orv::core;

class TestAppSettings : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void read_data();
    void read();
    void saveWritesTheKeys_data();
    void saveWritesTheKeys();
    void loadFromFile();
};

void TestAppSettings::read_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("theme");
    QTest::addColumn<QString>("lastProfile");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<bool>("drm");
    QTest::addColumn<bool>("systemFrame");

    const QRect none;
    // A missing, corrupt or non-object document yields the defaults: theme "Neon", no profile, no
    // geometry, drm on and system frame off.
    QTest::newRow("missing file") << QByteArray() << "Neon"
                                  << "" << none << true << false;
    QTest::newRow("corrupt") << QByteArray("{\"Theme\": \"Hell\",") << "Neon"
                             << "" << none << true << false;
    QTest::newRow("array at top") << QByteArray("[1,2]") << "Neon"
                                  << "" << none << true << false;
    QTest::newRow("values") << QByteArray(
        R"({"Theme":"Hell","LastProfile":"p1","Drm":false,"SystemFrame":true,
                        "WindowLeft":10,"WindowTop":20,"WindowWidth":800,"WindowHeight":600})")
                            << "Hell"
                            << "p1" << QRect(10, 20, 800, 600) << false << true;
    // Values of the wrong JSON type are ignored one by one, so each field keeps its default.
    QTest::newRow("wrong types") << QByteArray(
        R"({"Theme":5,"LastProfile":7,"Drm":"no","SystemFrame":1})")
                                 << "Neon"
                                 << "" << none << true << false;
    // The geometry is accepted only when the width is above 200; 200 itself is rejected.
    QTest::newRow("width 200 gives no geometry")
        << QByteArray(R"({"WindowWidth":200,"WindowHeight":600})") << "Neon"
        << "" << none << true << false;
    // When only the width is given, the test expects left and top of -1 and a height of 0.
    QTest::newRow("width 201 without height") << QByteArray(R"({"WindowWidth":201})") << "Neon"
                                              << "" << QRect(-1, -1, 201, 0) << true << false;
    // A fractional width drops the whole geometry, not just the width.
    QTest::newRow("fractional width")
        << QByteArray(R"({"WindowWidth":800.5,"WindowHeight":9})") << "Neon"
        << "" << none << true << false;
}

void TestAppSettings::read()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, theme);
    QFETCH(QString, lastProfile);
    QFETCH(QRect, geometry);
    QFETCH(bool, drm);
    QFETCH(bool, systemFrame);

    const AppSettings settings = AppSettings::fromJson(json);
    QCOMPARE(settings.theme, theme);
    QCOMPARE(settings.lastProfile, lastProfile);
    QCOMPARE(settings.geometry, geometry);
    QCOMPARE(settings.drm, drm);
    QCOMPARE(settings.systemFrame, systemFrame);
    // These two fields are not read from JSON in any row, so they are always expected false.
    QCOMPARE(settings.drmDeclined, false);
    QCOMPARE(settings.windowMaximized, false);
}

void TestAppSettings::saveWritesTheKeys_data()
{
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QStringList>("keys");

    // QJsonObject::keys returns the keys sorted, which is why both lists are in alphabetical
    // order.
    const QStringList always {
        "Drm", "DrmDeclined", "LastProfile", "SystemFrame", "Theme", "WindowMaximized"};
    QTest::newRow("no geometry") << QRect() << always;
    // A rect with height 0 is not valid, so, as with an empty rect, no window keys are written.
    QTest::newRow("height 0 is not valid") << QRect(-1, -1, 201, 0) << always;
    QTest::newRow("geometry") << QRect(5, 6, 700, 500)
                              << QStringList {"Drm", "DrmDeclined", "LastProfile", "SystemFrame",
                                     "Theme", "WindowHeight", "WindowLeft", "WindowMaximized",
                                     "WindowTop", "WindowWidth"};
}

void TestAppSettings::saveWritesTheKeys()
{
    QFETCH(QRect, geometry);
    QFETCH(QStringList, keys);

    AppSettings settings;
    settings.geometry = geometry;
    settings.lastProfile = QStringLiteral("abc");
    settings.save();
    const QJsonObject written = QJsonDocument::fromJson(readFile(AppSettings::filePath())).object();
    QCOMPARE(written.keys(), keys);

    AppSettings reread;
    reread.load();
    QCOMPARE(reread.lastProfile, QStringLiteral("abc"));
    // An invalid geometry is expected back as an empty QRect, since none of its keys were saved.
    QCOMPARE(reread.geometry, geometry.isValid() ? geometry : QRect());
}

void TestAppSettings::loadFromFile()
{
    // Bytes that are not valid JSON stand in for a damaged settings file.
    QVERIFY(writeFileAtomic(AppSettings::filePath(), "\xff\xfe{ garbage"));
    AppSettings settings;
    settings.theme = QStringLiteral("Hell");
    settings.load();
    // The theme set before load comes back as "Neon", so load replaces the fields rather than
    // merging into them.
    QCOMPARE(settings.theme, QStringLiteral("Neon"));
    // The settings file path must lie inside XDG_DATA_HOME, so the test writes there and nowhere
    // else.
    QVERIFY(AppSettings::filePath().startsWith(qEnvironmentVariable("XDG_DATA_HOME")));
}

QTEST_GUILESS_MAIN(TestAppSettings)
#include "tst_appsettings.moc"
