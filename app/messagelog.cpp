#include "app/messagelog.h"

#include "app/paths.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QMutex>

#include <cstdio>

namespace orv::core {

QString errorLogPath()
{
    return dataDir() + QStringLiteral("/fehler.log");
}

void logMessage(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    static const bool debugEnabled = qgetenv("VEILPORT_DEBUG") == "1";
    if ((type == QtDebugMsg || type == QtWarningMsg) && !debugEnabled)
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
