#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

namespace orv::core {

// The Chromium switches of this start, in their fixed order. The Widevine path is passed only
// when protected media are allowed and the path contains no blank (the switch string is split
// at blanks).
QStringList chromiumSwitches(
    bool drm, const QString &widevineLibrary, bool sandboxUsable, bool noGpu);

// Chromium's own logging goes straight to standard error, past the message handler: network
// errors of every page (the failed TLS handshake of each HTTPS upgrade that falls back, for
// one). The log-level variable of the environment does not reach it; this switch does. Only
// fatal messages unless `debug` (VEILPORT_DEBUG=1). Appended after the fixed switches, so that
// a --log-level of the user's own flags, which come last, still wins.
QStringList chromiumLogSwitches(bool debug);

// Value for QTWEBENGINE_CHROMIUM_FLAGS: our switches, then the user's former value last.
QByteArray chromiumFlagsValue(const QStringList &switches, const QByteArray &formerValue);

// The web engine's environment for this start, in the order it is written: the flags, the
// sandbox switch-off when the probe failed, the log level.
QList<QPair<QByteArray, QByteArray>> chromiumEnvironment(
    const QStringList &switches, const QByteArray &formerFlags, bool sandboxUsable);

// Whether a Widevine library was handed to Chromium at this start. Set once before the
// application object exists, read afterwards.
void setWidevineActive(bool active);
bool widevineActive();

} // namespace orv::core
