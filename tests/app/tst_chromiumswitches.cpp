/*
 * Checks the switch list handed to the web engine's Chromium. It covers a fixed block of 19
 * switches, the optional ones chosen by the DRM flag, a Widevine path, the sandbox and the no-GPU
 * flag, and the log-level switch. It also checks how switches join the user's former flags value
 * and which environment variables are written, in what order.
 */
#include "app/chromiumswitches.h"

#include <QTest>

using namespace orv::core;

class TestChromiumSwitches : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void fixedPart();
    void optional_data();
    void optional();
    void logSwitches();
    void flagsValue_data();
    void flagsValue();
    void environment_data();
    void environment();
};

void TestChromiumSwitches::fixedPart()
{
    // DRM off, no Widevine path, sandbox usable and GPU allowed add no optional switch, so all 19
    // entries are the fixed block that optional() skips with mid(19).
    const QStringList switches = chromiumSwitches(false, {}, true, false);
    QCOMPARE(switches.size(), 19);
    QCOMPARE(switches.first(), QStringLiteral("--disable-background-networking"));
    QCOMPARE(switches.at(15),
        QStringLiteral("--force-webrtc-ip-handling-policy="
                       "default_public_interface_only"));
    QCOMPARE(switches.at(17), QStringLiteral("--lang=de"));
    QCOMPARE(switches.last(), QStringLiteral("--disable-gpu-shader-disk-cache"));
    // Entry 14 is one comma-joined disable-features list. Only its two ends are pinned, and it
    // must hold no blank, because the flags value joins switches with single blanks.
    QVERIFY(switches.at(14).startsWith(QStringLiteral("--disable-features=OptimizationHints,")));
    QVERIFY(switches.at(14).endsWith(QStringLiteral(",SpareRendererForSitePerProcess")));
    QVERIFY(!switches.at(14).contains(QLatin1Char(' ')));
}

void TestChromiumSwitches::optional_data()
{
    QTest::addColumn<bool>("drm");
    QTest::addColumn<QString>("widevine");
    QTest::addColumn<bool>("sandbox");
    QTest::addColumn<bool>("noGpu");
    QTest::addColumn<QStringList>("tail"); // what follows the fixed switches

    const QString lib = QStringLiteral("/d/WidevineCdm/4.10/libwidevinecdm.so");
    QTest::newRow("nothing") << true << QString() << true << false << QStringList {};
    QTest::newRow("widevine") << true << lib << true << false
                              << QStringList {"--widevine-path=" + lib};
    QTest::newRow("widevine, drm off") << false << lib << true << false << QStringList {};
    // Even with DRM on, a Widevine path holding a blank adds no switch at all.
    QTest::newRow("widevine path with blank")
        << true << QStringLiteral("/home/a b/libwidevinecdm.so") << true << false << QStringList {};
    // Optional switches keep a fixed order: Widevine path, then --no-sandbox, then --disable-gpu.
    QTest::newRow("all") << true << lib << false << true
                         << QStringList {"--widevine-path=" + lib, "--no-sandbox", "--disable-gpu"};
    QTest::newRow("no sandbox, no gpu")
        << false << QString() << false << true << QStringList {"--no-sandbox", "--disable-gpu"};
}

void TestChromiumSwitches::optional()
{
    QFETCH(bool, drm);
    QFETCH(QString, widevine);
    QFETCH(bool, sandbox);
    QFETCH(bool, noGpu);
    QFETCH(QStringList, tail);

    const QStringList switches = chromiumSwitches(drm, widevine, sandbox, noGpu);
    // Every row assumes the fixed block stays 19 entries long whatever the arguments.
    QCOMPARE(switches.mid(19), tail);
}

void TestChromiumSwitches::logSwitches()
{
    // false pins the log level to 3; true adds no log switch.
    QCOMPARE(chromiumLogSwitches(false), QStringList {QStringLiteral("--log-level=3")});
    QCOMPARE(chromiumLogSwitches(true), QStringList());
    // The user's own level comes later in the flags and wins.
    QVERIFY(chromiumFlagsValue(chromiumLogSwitches(false), "--log-level=0")
                .endsWith("--log-level=3 --log-level=0"));
}

void TestChromiumSwitches::flagsValue_data()
{
    QTest::addColumn<QByteArray>("former");
    QTest::addColumn<QByteArray>("expected");

    // With no former value the result is just the switches joined by single blanks.
    QTest::newRow("no former value") << QByteArray() << QByteArray("--a --b");
    // A former value is appended after the program's switches, one blank apart.
    QTest::newRow("user's switch comes last")
        << QByteArray("--enable-logging") << QByteArray("--a --b --enable-logging");
}

void TestChromiumSwitches::flagsValue()
{
    QFETCH(QByteArray, former);
    QFETCH(QByteArray, expected);
    QCOMPARE(chromiumFlagsValue({QStringLiteral("--a"), QStringLiteral("--b")}, former), expected);
}

void TestChromiumSwitches::environment_data()
{
    QTest::addColumn<bool>("sandbox");
    QTest::addColumn<QByteArray>("former");
    QTest::addColumn<QList<QByteArray>>("expected"); // name=value, in writing order

    // With the sandbox usable only the flags and the log level are written, flags first.
    QTest::newRow("sandbox usable")
        << true << QByteArray()
        << QList<QByteArray> {"QTWEBENGINE_CHROMIUM_FLAGS=--a", "QTWEBENGINE_CHROMIUM_LOG_LEVEL=3"};
    // Without the sandbox, QTWEBENGINE_DISABLE_SANDBOX=1 goes between the two, and the former
    // flags follow --a inside the flags value.
    QTest::newRow("no sandbox, user flags")
        << false << QByteArray("--user")
        << QList<QByteArray> {"QTWEBENGINE_CHROMIUM_FLAGS=--a --user",
               "QTWEBENGINE_DISABLE_SANDBOX=1", "QTWEBENGINE_CHROMIUM_LOG_LEVEL=3"};
}

void TestChromiumSwitches::environment()
{
    QFETCH(bool, sandbox);
    QFETCH(QByteArray, former);
    QFETCH(QList<QByteArray>, expected);

    QList<QByteArray> written;
    // The name and value pairs are joined as name=value and compared as a list, so their order
    // counts.
    for (const auto &[name, value] : chromiumEnvironment({QStringLiteral("--a")}, former, sandbox))
        written.append(name + '=' + value);
    QCOMPARE(written, expected);
}

QTEST_GUILESS_MAIN(TestChromiumSwitches)
#include "tst_chromiumswitches.moc"
