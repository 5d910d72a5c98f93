/*
 * Tests sandboxUsable, which decides from the user id, the restriction file's contents and a
 * security label whether the sandbox can be used. It calls an injected fork probe only when those
 * inputs leave the answer open. Each row records whether the probe was expected to run and what
 * the final answer is, and forkProbeRuns exercises the real probe on this machine.
 */
#include "app/sandboxprobe.h"

#include <QTest>

#include <sys/wait.h>
#include <unistd.h>

using namespace orv::core;

using OptionalBytes = std::optional<QByteArray>;
// Lets std::optional<QByteArray> serve as a QTest column, where an empty optional stands for a
// file that could not be read.
Q_DECLARE_METATYPE(OptionalBytes)

class TestSandboxProbe : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void decide_data();
    void decide();
    void forkProbeRuns();
};

void TestSandboxProbe::decide_data()
{
    QTest::addColumn<unsigned>("uid");
    QTest::addColumn<OptionalBytes>("restrictFile");
    QTest::addColumn<OptionalBytes>("label");
    QTest::addColumn<bool>("forkResult");
    QTest::addColumn<bool>("forkCalled");
    QTest::addColumn<bool>("usable");

    const OptionalBytes none;
    // User id 0 is refused at once, and the probe never runs.
    QTest::newRow("root never forks") << 0u << none << none << true << false << false;
    QTest::newRow("no restriction file, fork ok") << 1000u << none << none << true << true << true;
    QTest::newRow("no restriction file, fork fails")
        << 1000u << none << none << false << true << false;
    QTest::newRow("restriction off")
        << 1000u << OptionalBytes("0\n") << none << true << true << true;
    // With the restriction on (leading space and newline are tolerated), only a label naming this
    // program's own profile lets the probe run; an unconfined, unreadable or foreign label is
    // refused outright.
    QTest::newRow("restricted, unconfined")
        << 1000u << OptionalBytes(" 1\n") << OptionalBytes("unconfined\n") << true << false
        << false;
    QTest::newRow("restricted, label unreadable")
        << 1000u << OptionalBytes("1") << none << true << false << false;
    QTest::newRow("restricted, our profile")
        << 1000u << OptionalBytes("1") << OptionalBytes("veilport (enforce)\n") << true << true
        << true;
    QTest::newRow("restricted, our profile, fork fails")
        << 1000u << OptionalBytes("1") << OptionalBytes("veilport") << false << true << false;
    QTest::newRow("restricted, other profile")
        << 1000u << OptionalBytes("1") << OptionalBytes("firefox (enforce)") << true << false
        << false;
    // 11 is not read as 1; it is handled like an absent restriction, and the probe decides.
    QTest::newRow("restriction file garbage")
        << 1000u << OptionalBytes("11") << none << true << true << true;
}

void TestSandboxProbe::decide()
{
    QFETCH(unsigned, uid);
    QFETCH(OptionalBytes, restrictFile);
    QFETCH(OptionalBytes, label);
    QFETCH(bool, forkResult);
    QFETCH(bool, forkCalled);
    QFETCH(bool, usable);

    bool called = false;
    // The lambda notes that it ran and returns the row's fork result.
    const bool result = sandboxUsable(uid, restrictFile, label, [&] {
        called = true;
        return forkResult;
    });
    QCOMPARE(called, forkCalled);
    QCOMPARE(result, usable);
}

void TestSandboxProbe::forkProbeRuns()
{
    // Whatever this machine allows, the real fork probe returns and leaves no child behind.
    forkUnshareProbe();
    // waitpid with WNOHANG returns -1 only when this process has no children left, so a leftover
    // child from the probe would show here.
    QCOMPARE(waitpid(-1, nullptr, WNOHANG), -1);
    // As root the full probe must answer no, which matches the root row above.
    if (geteuid() == 0)
        QVERIFY(!probeSandbox());
}

QTEST_GUILESS_MAIN(TestSandboxProbe)
#include "tst_sandboxprobe.moc"
