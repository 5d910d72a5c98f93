#include "bench/virtualdisplay.h"

#include <QByteArray>
#include <QDeadlineTimer>

#include <signal.h>
#include <sys/prctl.h>

namespace orv::bench {

QString startVirtualDisplay(QProcess &display, QString &name)
{
    // Neither the display server nor a browser outlives the bench, however it ends.
    display.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    // The display server names its display on standard output.
    display.start(QStringLiteral("Xvfb"),
        {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
            QStringLiteral("0"), QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"),
            QStringLiteral("tcp")});
    if (!display.waitForStarted(5000))
        return QStringLiteral("Xvfb did not start");
    QByteArray number;
    const QDeadlineTimer deadline(10000);
    while (!number.contains('\n') && display.state() != QProcess::NotRunning
        && !deadline.hasExpired()) {
        display.waitForReadyRead(100);
        number += display.readAllStandardOutput();
    }
    if (!number.contains('\n'))
        return QStringLiteral("Xvfb named no display");
    name = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
    return {};
}

} // namespace orv::bench
