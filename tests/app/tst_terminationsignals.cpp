#include "app/terminationsignals.h"

#include <QSignalSpy>
#include <QTest>

#include <signal.h>

using namespace orv::core;

namespace {

// The disposition of the signal now.
sighandler_t handlerOf(int signalNumber)
{
    struct sigaction current = {};
    ::sigaction(signalNumber, nullptr, &current);
    return current.sa_handler;
}

} // namespace

class TestTerminationSignals : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void reportedInsteadOfEnding_data();
    void reportedInsteadOfEnding();
};

void TestTerminationSignals::reportedInsteadOfEnding_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGHUP") << int(SIGHUP);
    QTest::newRow("SIGINT") << int(SIGINT);
}

void TestTerminationSignals::reportedInsteadOfEnding()
{
    QFETCH(int, signalNumber);
    QVERIFY(TerminationSignals::handledSignals().contains(signalNumber));

    // Whatever was there before comes back afterwards.
    ::signal(signalNumber, SIG_IGN);
    {
        TerminationSignals handover;
        QVERIFY(handover.isActive());
        QSignalSpy received(&handover, &TerminationSignals::received);

        // Raised before the event loop runs: the report waits for it. Each signal is reported,
        // and none ends the process.
        QCOMPARE(::raise(signalNumber), 0);
        QCOMPARE(::raise(signalNumber), 0);
        QVERIFY(QTest::qWaitFor([&] { return received.size() >= 2; }, 10000));
        QCOMPARE(received.size(), 2);
        QCOMPARE(received.at(0).at(0).toInt(), signalNumber);
        QCOMPARE(received.at(1).at(0).toInt(), signalNumber);

        // Only one object hands the signals over.
        TerminationSignals second;
        QVERIFY(!second.isActive());
    }
    QVERIFY(handlerOf(signalNumber) == SIG_IGN);
    ::signal(signalNumber, SIG_DFL);
}

QTEST_GUILESS_MAIN(TestTerminationSignals)
#include "tst_terminationsignals.moc"
