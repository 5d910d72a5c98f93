/*
 * Tests the message handler, which prints to standard error and appends lines with a time stamp to
 * the error log file. captureStderr points the process's stderr descriptor at a temporary file
 * around a call, so the printed bytes can be compared exactly. init deletes the log before every
 * test function, so each test reads only its own lines. messageLogged decides per type and
 * category whether a message counts, with and without the debug switch, and the handler tests show
 * logMessage following the same rule for both outputs.
 */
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
    // Flushing before the swap keeps earlier buffered output out of the capture, and the second
    // flush pushes everything the action printed into the file before stderr is put back.
    std::fflush(stderr);
    // The original descriptor is kept under a new number so dup2 can return it to fd 2 afterwards.
    const int saved = dup(STDERR_FILENO);
    dup2(capture.handle(), STDERR_FILENO);
    action();
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    // Writing left the offset at the end, so the file is rewound before it is read.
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
    void whatIsLogged_data();
    void whatIsLogged();
    void engineReportNeedsTheSwitch();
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
    // Standard error gets the bare text in the local encoding; only the file line carries the time
    // stamp.
    QCOMPARE(printed, QString("Fehler: äöü\n").toLocal8Bit());
    const QString line = QString::fromUtf8(readFile(errorLogPath()));
    // The pattern is anchored at both ends, so the log must hold exactly one line: a bracketed
    // time stamp, a space, the message and a newline.
    static const QRegularExpression pattern(
        QStringLiteral("^\\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\] Fehler: äöü\\n$"));
    QVERIFY2(pattern.match(line).hasMatch(), qPrintable(line));
}

void TestMessageLog::debugAndWarningNeedTheSwitch()
{
    // The expectations below assume the switch is off in the test environment.
    QVERIFY(qgetenv("VEILPORT_DEBUG").isEmpty());
    const QByteArray printed = captureStderr([] {
        logMessage(QtWarningMsg, QMessageLogContext(), QStringLiteral("warnung"));
        logMessage(QtDebugMsg, QMessageLogContext(), QStringLiteral("debug"));
        logMessage(QtInfoMsg, QMessageLogContext(), QStringLiteral("info"));
    });
    // Without the switch, a warning and a debug message with no category are dropped from both
    // outputs, while info passes.
    QCOMPARE(printed, QByteArray("info\n"));
    QVERIFY(!readFile(errorLogPath()).contains("warnung"));
    QVERIFY(readFile(errorLogPath()).contains("info"));
}

// Each row gives a message type, a category (null for none) and whether it is logged without the
// switch; with the switch on, every row is logged.
void TestMessageLog::whatIsLogged_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("category");
    QTest::addColumn<bool>("withoutSwitch");

    // The program's own categories: notices and warnings (a store that cannot write) count.
    QTest::newRow("own notice") << int(QtInfoMsg) << QByteArray("orv.profile") << true;
    QTest::newRow("own warning") << int(QtWarningMsg) << QByteArray("orv.userdata") << true;
    QTest::newRow("own debug") << int(QtDebugMsg) << QByteArray("orv.profile") << false;
    QTest::newRow("own error") << int(QtCriticalMsg) << QByteArray("default") << true;
    // The web engine's start-up report (graphics, every switch) and its sandbox notice.
    QTest::newRow("engine report") << int(QtInfoMsg) << QByteArray("qt.webenginecontext") << false;
    QTest::newRow("library notice") << int(QtInfoMsg) << QByteArray("default") << false;
    QTest::newRow("notice without category") << int(QtInfoMsg) << QByteArray() << true;
    QTest::newRow("warning without category") << int(QtWarningMsg) << QByteArray() << false;
    QTest::newRow("library warning") << int(QtWarningMsg) << QByteArray("default") << false;
    QTest::newRow("toolkit warning") << int(QtWarningMsg) << QByteArray("qt.qpa.xcb") << false;
    QTest::newRow("page console") << int(QtInfoMsg) << QByteArray("js") << false;
    QTest::newRow("toolkit error") << int(QtCriticalMsg) << QByteArray("qt.qpa.xcb") << true;
    QTest::newRow("fatal") << int(QtFatalMsg) << QByteArray("default") << true;
    // Only the whole prefix makes a category the program's own.
    QTest::newRow("prefix without dot") << int(QtWarningMsg) << QByteArray("orvx") << false;
    // Likewise, qtx is not treated as a qt. category, so its notice is kept without the switch.
    QTest::newRow("qt prefix without dot") << int(QtInfoMsg) << QByteArray("qtx") << true;
}

void TestMessageLog::whatIsLogged()
{
    QFETCH(int, type);
    QFETCH(QByteArray, category);
    QFETCH(bool, withoutSwitch);

    // A null QByteArray becomes a null pointer, so "no category" is tested apart from any category
    // name.
    const char *name = category.isNull() ? nullptr : category.constData();
    QCOMPARE(messageLogged(QtMsgType(type), name, false), withoutSwitch);
    QVERIFY(messageLogged(QtMsgType(type), name, true));
}

void TestMessageLog::engineReportNeedsTheSwitch()
{
    // Through the real handler, with the categories the web engine reports its set-up in.
    const QMessageLogContext engine(nullptr, 0, nullptr, "qt.webenginecontext");
    const QMessageLogContext library(nullptr, 0, nullptr, "default");
    const QMessageLogContext own(nullptr, 0, nullptr, "orv.userdata");
    const QByteArray printed = captureStderr([&] {
        logMessage(QtInfoMsg, engine, QStringLiteral("Init Parameters:"));
        logMessage(QtInfoMsg, library, QStringLiteral("Sandboxing disabled by user."));
        logMessage(QtWarningMsg, own, QStringLiteral("cannot write"));
        logMessage(QtCriticalMsg, engine, QStringLiteral("engine failed"));
    });
    // Only the program's own warning and the critical engine message pass; the engine's info
    // report and the library notice are dropped from standard error as well as from the file.
    QCOMPARE(printed, QByteArray("cannot write\nengine failed\n"));
    const QByteArray log = readFile(errorLogPath());
    QVERIFY(!log.contains("Init Parameters") && !log.contains("Sandboxing"));
    QVERIFY(log.contains("] cannot write\n"));
    // endsWith also checks the order: the critical message is the last line written.
    QVERIFY(log.endsWith("] engine failed\n"));
}

void TestMessageLog::restartsAboveTwoMebibytes_data()
{
    // At exactly maxErrorLogBytes the old content stays; one byte more and the log starts over
    // before the new line is added.
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("restarted");

    QTest::newRow("exactly 2 MiB is kept") << maxErrorLogBytes << false;
    QTest::newRow("one byte more restarts") << maxErrorLogBytes + 1 << true;
}

void TestMessageLog::restartsAboveTwoMebibytes()
{
    QFETCH(qint64, size);
    QFETCH(bool, restarted);

    // The log is filled with x bytes of the row's size, so the handler finds it at that size on
    // its next write.
    QVERIFY(writeFileAtomic(errorLogPath(), QByteArray(size, 'x')));
    captureStderr([] { logMessage(QtCriticalMsg, QMessageLogContext(), QStringLiteral("neu")); });
    const QByteArray log = readFile(errorLogPath());
    // A restarted log no longer begins with the filler, and in both cases the new line ends the
    // file.
    QCOMPARE(log.startsWith('x'), !restarted);
    QVERIFY(log.endsWith("] neu\n"));
}

QTEST_GUILESS_MAIN(TestMessageLog)
#include "tst_messagelog.moc"
