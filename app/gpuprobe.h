#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

namespace orv::core {

// Whether this machine has a graphics device that Chromium and Qt Quick can draw with. Cheap
// on purpose (it runs before anything else is on screen): it reads /dev and /sys only and
// opens no graphics context. A device counts when a DRM render node belongs to a driver with
// acceleration, or the NVIDIA driver's control device exists; "LIBGL_ALWAYS_SOFTWARE=1" means
// none does.
//
// `renderNodeDrivers` holds the kernel driver of each render node (/dev/dri/renderD*), empty
// where it could not be read; `nvidiaDevice` whether /dev/nvidiactl exists.
bool gpuUsable(
    const QStringList &renderNodeDrivers, bool nvidiaDevice, const QByteArray &alwaysSoftware);

// The probe on this machine.
bool probeGpu();

// Draw without a GPU: when switched off by VEILPORT_NO_GPU=1, and when the probe finds none.
// On such a machine every frame of a hardware path goes through the software OpenGL of the
// graphics library, which costs far more than drawing in software directly.
bool softwareRenderingChosen(bool noGpuSwitch, bool gpuFound);

// The environment of the chosen drawing path, written before the application object exists:
// for software drawing, Qt Quick's software scene graph (the web views are Qt Quick items),
// unless the user chose a scene graph backend already. With that scene graph nothing of the
// process draws with OpenGL, so the X11 platform also loads no OpenGL integration (unless the
// user chose one): loading it brings in the graphics library's software renderer, which costs
// a large part of the application object's construction and tens of megabytes.
QList<QPair<QByteArray, QByteArray>> renderingEnvironment(
    bool software, const QByteArray &formerQuickBackend, const QByteArray &formerGlIntegration);

} // namespace orv::core
