#include "app/gpuprobe.h"

#include <QTest>

using namespace orv::core;

class TestGpuProbe : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void usable_data();
    void usable();
    void path_data();
    void path();
};

void TestGpuProbe::usable_data()
{
    QTest::addColumn<QStringList>("drivers");
    QTest::addColumn<bool>("nvidia");
    QTest::addColumn<QByteArray>("alwaysSoftware");
    QTest::addColumn<bool>("usable");

    QTest::newRow("no render node (server, container, virtual display)")
        << QStringList {} << false << QByteArray() << false;
    QTest::newRow("intel") << QStringList {"i915"} << false << QByteArray() << true;
    QTest::newRow("amd") << QStringList {"amdgpu"} << false << QByteArray() << true;
    QTest::newRow("driver unreadable") << QStringList {""} << false << QByteArray() << true;
    QTest::newRow("only a virtual device")
        << QStringList {"vgem", "simpledrm"} << false << QByteArray() << false;
    QTest::newRow("virtual device beside a real one")
        << QStringList {"vgem", "i915"} << false << QByteArray() << true;
    QTest::newRow("nvidia without render node") << QStringList {} << true << QByteArray() << true;
    QTest::newRow("graphics library told to draw in software")
        << QStringList {"i915"} << true << QByteArray("1") << false;
    QTest::newRow("software switch not exactly 1")
        << QStringList {"i915"} << false << QByteArray("0") << true;
}

void TestGpuProbe::usable()
{
    QFETCH(QStringList, drivers);
    QFETCH(bool, nvidia);
    QFETCH(QByteArray, alwaysSoftware);
    QFETCH(bool, usable);
    QCOMPARE(gpuUsable(drivers, nvidia, alwaysSoftware), usable);
}

void TestGpuProbe::path_data()
{
    QTest::addColumn<bool>("noGpuSwitch");
    QTest::addColumn<bool>("gpuFound");
    QTest::addColumn<QByteArray>("formerBackend");
    QTest::addColumn<bool>("software");
    QTest::addColumn<QByteArray>("quickBackend"); // written value, empty when none is written

    QTest::newRow("gpu") << false << true << QByteArray() << false << QByteArray();
    QTest::newRow("no gpu found") << false << false << QByteArray() << true
                                  << QByteArray("software");
    QTest::newRow("switched off") << true << true << QByteArray() << true << QByteArray("software");
    QTest::newRow("user's backend stays")
        << true << false << QByteArray("opengl") << true << QByteArray();
}

void TestGpuProbe::path()
{
    QFETCH(bool, noGpuSwitch);
    QFETCH(bool, gpuFound);
    QFETCH(QByteArray, formerBackend);
    QFETCH(bool, software);
    QFETCH(QByteArray, quickBackend);

    QCOMPARE(softwareRenderingChosen(noGpuSwitch, gpuFound), software);
    const auto environment = renderingEnvironment(software, formerBackend);
    if (quickBackend.isEmpty()) {
        QVERIFY(environment.isEmpty());
    } else {
        QCOMPARE(environment.size(), 1);
        QCOMPARE(environment.first().first, QByteArray("QT_QUICK_BACKEND"));
        QCOMPARE(environment.first().second, quickBackend);
    }
}

QTEST_GUILESS_MAIN(TestGpuProbe)
#include "tst_gpuprobe.moc"
