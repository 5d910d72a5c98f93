#pragma once

#include <QString>
#include <QtGlobal>

namespace orv::core {

// Above this size the error log is deleted and begun anew before the next line.
constexpr qint64 maxErrorLogBytes = 2'097'152;

// dataDir() + "/fehler.log".
QString errorLogPath();

// Whether a message is logged. Errors (critical, fatal) always are; with `debug`
// (VEILPORT_DEBUG=1) everything is. Otherwise the program's notices are, and its warnings in
// its own categories ("orv.…": a store that cannot write, a folder open to others), but not
// the toolkit's and the web engine's: they report their set-up as notices in "qt.…" and
// "default" (the graphics state, the sandbox, every Chromium switch including host rules) and
// page consoles in "js". Debug output and foreign warnings are for developers only.
bool messageLogged(QtMsgType type, const char *category, bool debug);

// The process-wide Qt message handler: one line "[yyyy-MM-dd HH:mm:ss] text" in the error log
// and the text on standard error, for the messages messageLogged() lets through.
// Safe to call from any thread.
void logMessage(QtMsgType type, const QMessageLogContext &context, const QString &message);

} // namespace orv::core
