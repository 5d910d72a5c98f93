#include "app/gpuprobe.h"

#include <QDir>
#include <QFileInfo>

namespace orv::core {

namespace {

// Kernel drivers whose render nodes draw nothing in hardware: virtual devices and plain
// frame buffers.
bool softwareOnlyDriver(const QString &driver)
{
    static const QStringList drivers {QStringLiteral("vgem"), QStringLiteral("vkms"),
        QStringLiteral("simpledrm"), QStringLiteral("bochs-drm"), QStringLiteral("bochs"),
        QStringLiteral("cirrus"), QStringLiteral("cirrus-qemu"), QStringLiteral("qxl"),
        QStringLiteral("mgag200"), QStringLiteral("ast"), QStringLiteral("hyperv_drm"),
        QStringLiteral("udl")};
    return drivers.contains(driver);
}

} // namespace

bool gpuUsable(
    const QStringList &renderNodeDrivers, bool nvidiaDevice, const QByteArray &alwaysSoftware)
{
    if (alwaysSoftware == "1")
        return false;
    if (nvidiaDevice)
        return true;
    // A node whose driver cannot be read still counts: better a GPU path that works than a
    // software path on a machine with a graphics card.
    for (const QString &driver : renderNodeDrivers) {
        if (!softwareOnlyDriver(driver))
            return true;
    }
    return false;
}

bool probeGpu()
{
    QStringList drivers;
    const QDir dri(QStringLiteral("/dev/dri"));
    const QStringList nodes =
        dri.entryList({QStringLiteral("renderD*")}, QDir::System | QDir::Files, QDir::Name);
    for (const QString &node : nodes) {
        const QFileInfo device(dri.filePath(node));
        if (!device.isReadable() || !device.isWritable())
            continue; // a node this user may not open is no GPU for this program
        const QFileInfo driver(QStringLiteral("/sys/class/drm/%1/device/driver").arg(node));
        drivers.append(
            driver.isSymLink() ? QFileInfo(driver.symLinkTarget()).fileName() : QString());
    }
    return gpuUsable(drivers, QFileInfo::exists(QStringLiteral("/dev/nvidiactl")),
        qgetenv("LIBGL_ALWAYS_SOFTWARE"));
}

bool softwareRenderingChosen(bool noGpuSwitch, bool gpuFound)
{
    return noGpuSwitch || !gpuFound;
}

QList<QPair<QByteArray, QByteArray>> renderingEnvironment(
    bool software, const QByteArray &formerQuickBackend, const QByteArray &formerGlIntegration)
{
    if (!software || !formerQuickBackend.isEmpty())
        return {};
    QList<QPair<QByteArray, QByteArray>> environment {
        qMakePair(QByteArray("QT_QUICK_BACKEND"), QByteArray("software"))};
    if (formerGlIntegration.isEmpty())
        environment.append(qMakePair(QByteArray("QT_XCB_GL_INTEGRATION"), QByteArray("none")));
    return environment;
}

} // namespace orv::core
