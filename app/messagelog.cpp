#include "app/messagelog.h"

#include "app/paths.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QMutex>

#include <cstdio>
#include <string_view>

namespace orv::core {

QString errorLogPath()
{
    return dataDir() + QStringLiteral("/fehler.log");
}

namespace {

// Categories the program's own messages use.
bool ownCategory(std::string_view category)
{
    return category.starts_with("orv.");
}

// Categories of the toolkit, the web engine and page consoles: the unnamed "default" one of
// plain qInfo() in libraries, Qt's "qt.…" ones, and "js".
bool foreignCategory(std::string_view category)
{
    return category == "default" || category.starts_with("qt.") || category == "js";
}

} // namespace

bool messageLogged(QtMsgType type, const char *category, bool debug)
{
    if (debug)
        return true;
    const std::string_view name = category ? category : "";
    switch (type) {
    case QtCriticalMsg:
    case QtFatalMsg:
        return true;
    case QtInfoMsg:
        return !foreignCategory(name);
    case QtWarningMsg:
        return ownCategory(name);
    case QtDebugMsg:
        break;
    }
    return false;
}

void logMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    static const bool debugEnabled = qgetenv("VEILPORT_DEBUG") == "1";
    if (!messageLogged(type, context.category, debugEnabled))
        return;

    {
        // One lock around the size check and the append: whole lines, and a restart of the
        // log never cuts into another thread's write.
        static QMutex mutex;
        const QMutexLocker locker(&mutex);
        const QString path = errorLogPath();
        if (QFileInfo(path).size() > maxErrorLogBytes)
            QFile::remove(path);
        QFile file(path);
        if (file.open(QIODevice::Append | QIODevice::WriteOnly)) {
            const QString stamp =
                QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
            file.write(QStringLiteral("[%1] %2\n").arg(stamp, message).toUtf8());
        }
    }
    std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}

} // namespace orv::core
