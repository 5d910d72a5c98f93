/*
 * Checks the graphics decision. gpuUsable judges from render-node driver names, an NVIDIA flag and
 * an always-software value whether hardware drawing can be used. softwareRenderingChosen adds the
 * no-GPU switch, and renderingEnvironment lists the variables for software drawing while keeping
 * values the user already set.
 */
#include "app/gpuprobe.h"

#include <QHash>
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

    // No render node at all means no usable GPU.
    QTest::newRow("no render node (server, container, virtual display)")
        << QStringList {} << false << QByteArray() << false;
    QTest::newRow("intel") << QStringList {"i915"} << false << QByteArray() << true;
    QTest::newRow("amd") << QStringList {"amdgpu"} << false << QByteArray() << true;
    // An unreadable driver, given as an empty name, still counts as a real device.
    QTest::newRow("driver unreadable") << QStringList {""} << false << QByteArray() << true;
    // vgem and simpledrm alone do not count as a GPU.
    QTest::newRow("only a virtual device")
        << QStringList {"vgem", "simpledrm"} << false << QByteArray() << false;
    QTest::newRow("virtual device beside a real one")
        << QStringList {"vgem", "i915"} << false << QByteArray() << true;
    // The NVIDIA flag alone makes the GPU usable, without any render node.
    QTest::newRow("nvidia without render node") << QStringList {} << true << QByteArray() << true;
    // An always-software value of exactly 1 overrides both a real driver and the NVIDIA flag.
    QTest::newRow("graphics library told to draw in software")
        << QStringList {"i915"} << true << QByteArray("1") << false;
    // Any other value, 0 included, is ignored.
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
    QTest::addColumn<QByteArray>("formerGlIntegration");
    QTest::addColumn<bool>("software");
    // Written values, empty when none is written.
    QTest::addColumn<QByteArray>("quickBackend");
    QTest::addColumn<QByteArray>("glIntegration");

    // Hardware drawing writes no variable.
    QTest::newRow("gpu") << false << true << QByteArray() << QByteArray() << false << QByteArray()
                         << QByteArray();
    // Software drawing sets QT_QUICK_BACKEND=software and QT_XCB_GL_INTEGRATION=none.
    QTest::newRow("no gpu found") << false << false << QByteArray() << QByteArray() << true
                                  << QByteArray("software") << QByteArray("none");
    QTest::newRow("switched off") << true << true << QByteArray() << QByteArray() << true
                                  << QByteArray("software") << QByteArray("none");
    // A backend the user already set suppresses both variables, so the GL integration is not
    // turned off either.
    QTest::newRow("user's backend stays, and with it OpenGL")
        << true << false << QByteArray("opengl") << QByteArray() << true << QByteArray()
        << QByteArray();
    // A user's GL integration is kept while the backend is still set to software.
    QTest::newRow("user's OpenGL integration stays")
        << false << false << QByteArray() << QByteArray("xcb_egl") << true << QByteArray("software")
        << QByteArray();
}

void TestGpuProbe::path()
{
    QFETCH(bool, noGpuSwitch);
    QFETCH(bool, gpuFound);
    QFETCH(QByteArray, formerBackend);
    QFETCH(QByteArray, formerGlIntegration);
    QFETCH(bool, software);
    QFETCH(QByteArray, quickBackend);
    QFETCH(QByteArray, glIntegration);

    // Software is chosen when the no-GPU switch is set or no GPU was found. For example, switch
    // off with a GPU found gives false.
    QCOMPARE(softwareRenderingChosen(noGpuSwitch, gpuFound), software);
    const auto environment = renderingEnvironment(software, formerBackend, formerGlIntegration);
    QHash<QByteArray, QByteArray> written;
    // A name written twice fails the row, since the environment is a plain list of pairs.
    for (const auto &[name, value] : environment) {
        QVERIFY2(!written.contains(name), name.constData());
        written.insert(name, value);
    }
    QCOMPARE(written.value("QT_QUICK_BACKEND"), quickBackend);
    QCOMPARE(written.value("QT_XCB_GL_INTEGRATION"), glIntegration);
    // The count makes sure no variable besides these two is written.
    QCOMPARE(written.size(), int(!quickBackend.isEmpty()) + int(!glIntegration.isEmpty()));
}

QTEST_GUILESS_MAIN(TestGpuProbe)
#include "tst_gpuprobe.moc"
