#pragma once

#include <QString>
#include <QtGlobal>

namespace orv::core {

// Above this size the error log is deleted and begun anew before the next line.
constexpr qint64 maxErrorLogBytes = 2'097'152;

// dataDir() + "/fehler.log".
QString errorLogPath();

// The process-wide Qt message handler: one line "[yyyy-MM-dd HH:mm:ss] text" in the error log
// and the text on standard error. Debug and warning messages only with VEILPORT_DEBUG=1.
// Safe to call from any thread.
void logMessage(QtMsgType type, const QMessageLogContext &context, const QString &message);

} // namespace orv::core
