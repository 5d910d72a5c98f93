#include "app/messagelog.h"
#include "app/paths.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <QTest>

#include <cstdio>
#include <unistd.h>

using namespace orv::core;

// Runs `action` with standard error sent to a file and returns what it printed.
template<typename Action>
static QByteArray captureStderr(Action action)
{
    QTemporaryFile capture;
    if (!capture.open())
        return "<no capture file>";
    std::fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    dup2(capture.handle(), STDERR_FILENO);
    action();
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    capture.seek(0);
    return capture.readAll();
}

class TestMessageLog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void lineFormat();
    void debugAndWarningNeedTheSwitch();
    void restartsAboveTwoMebibytes_data();
    void restartsAboveTwoMebibytes();
};

void TestMessageLog::init()
{
    QFile::remove(errorLogPath());
}

void TestMessageLog::lineFormat()
{
    const QByteArray printed = captureStderr(
        [] { logMessage(QtCriticalMsg, QMessageLogContext(), QStringLiteral("Fehler: äöü")); });
    QCOMPARE(printed, QString("Fehler: äöü\n").toLocal8Bit());
    const QString line = QString::fromUtf8(readFile(errorLogPath()));
    static const QRegularExpression pattern(
        QStringLiteral("^\\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\] Fehler: äöü\\n$"));
    QVERIFY2(pattern.match(line).hasMatch(), qPrintable(line));
}

void TestMessageLog::debugAndWarningNeedTheSwitch()
{
    QVERIFY(qgetenv("VEILPORT_DEBUG").isEmpty());
    const QByteArray printed = captureStderr([] {
        logMessage(QtWarningMsg, QMessageLogContext(), QStringLiteral("warnung"));
        logMessage(QtDebugMsg, QMessageLogContext(), QStringLiteral("debug"));
        logMessage(QtInfoMsg, QMessageLogContext(), QStringLiteral("info"));
    });
    QCOMPARE(printed, QByteArray("info\n"));
    QVERIFY(!readFile(errorLogPath()).contains("warnung"));
    QVERIFY(readFile(errorLogPath()).contains("info"));
}

void TestMessageLog::restartsAboveTwoMebibytes_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("restarted");

    QTest::newRow("exactly 2 MiB is kept") << maxErrorLogBytes << false;
    QTest::newRow("one byte more restarts") << maxErrorLogBytes + 1 << true;
}

void TestMessageLog::restartsAboveTwoMebibytes()
{
    QFETCH(qint64, size);
    QFETCH(bool, restarted);

    QVERIFY(writeFileAtomic(errorLogPath(), QByteArray(size, 'x')));
    captureStderr([] { logMessage(QtCriticalMsg, QMessageLogContext(), QStringLiteral("neu")); });
    const QByteArray log = readFile(errorLogPath());
    QCOMPARE(log.startsWith('x'), !restarted);
    QVERIFY(log.endsWith("] neu\n"));
}

QTEST_GUILESS_MAIN(TestMessageLog)
#include "tst_messagelog.moc"
