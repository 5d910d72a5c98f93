#include "app/coredumps.h"

#include <QFile>
#include <QProcess>
#include <QTest>

#include <sys/resource.h>
#include <unistd.h>

using namespace orv::core;

namespace {

// The "Max core file size" line of a limits file, with its blanks collapsed.
QByteArray coreLine(const QByteArray &limits)
{
    for (const QByteArray &line : limits.split('\n')) {
        if (line.startsWith("Max core file size"))
            return line.simplified();
    }
    return {};
}

} // namespace

class TestCoreDumps : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void limitIsZeroAndInherited();
};

void TestCoreDumps::limitIsZeroAndInherited()
{
    QVERIFY(disableCoreDumps());
    QFile own(QStringLiteral("/proc/self/limits"));
    QVERIFY(own.open(QIODevice::ReadOnly));
    const QByteArray expected("Max core file size 0 0 bytes");
    QCOMPARE(coreLine(own.readAll()), expected);

    // Processes started afterwards (the web engine's) inherit the limit.
    QProcess child;
    child.start(QStringLiteral("cat"), {QStringLiteral("/proc/self/limits")});
    QVERIFY(child.waitForFinished(30000));
    QCOMPARE(coreLine(child.readAllStandardOutput()), expected);

    // With the hard limit at zero an ordinary process cannot raise it again.
    const rlimit raise {RLIM_INFINITY, RLIM_INFINITY};
    if (::geteuid() != 0)
        QVERIFY(::setrlimit(RLIMIT_CORE, &raise) != 0);
}

QTEST_GUILESS_MAIN(TestCoreDumps)
#include "tst_coredumps.moc"
