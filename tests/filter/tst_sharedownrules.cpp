#include "app/paths.h"
#include "filter/sharedownrules.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace orv::core;

namespace {

const QByteArray sharedRules = "! gemeinsam\n@@||meine-bank.example^\nforum.example##.x\n";

QByteArray ownRulesOf(const QTemporaryDir &profile)
{
    return readFile(profile.filePath(QStringLiteral("eigene-regeln.txt")));
}

} // namespace

// The own rules of earlier versions, one unencrypted file for every profile, move into the
// profiles: each profile that opens takes them, and the file goes once every profile holds them
// in its container.
class TestSharedOwnRules : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void removedOnceEveryProfileSavedThem();
    void mergedIntoTheProfilesOwnRules_data();
    void mergedIntoTheProfilesOwnRules();
    void changedFileIsTakenAgain();
    void deletedProfileDoesNotKeepTheFile();

private:
    std::unique_ptr<QTemporaryDir> m_filters;
    QString sharedPath() const { return sharedOwnRulesPath(m_filters->path()); }
};

void TestSharedOwnRules::init()
{
    m_filters = std::make_unique<QTemporaryDir>();
    QVERIFY(writeFileAtomic(sharedPath(), sharedRules));
}

void TestSharedOwnRules::removedOnceEveryProfileSavedThem()
{
    const QString filters = m_filters->path();
    const QStringList profiles {QStringLiteral("a"), QStringLiteral("b")};
    QTemporaryDir a;
    QTemporaryDir b;

    // Taken, but the container did not get them (the save failed): the file stays, and the next
    // opening takes them again without doubling a line.
    const QString first = takeSharedOwnRules(filters, a.path(), QStringLiteral("a"));
    QVERIFY(!first.isEmpty());
    QCOMPARE(ownRulesOf(a), sharedRules);
    const QString digest = takeSharedOwnRules(filters, a.path(), QStringLiteral("a"));
    QCOMPARE(digest, first);
    QCOMPARE(ownRulesOf(a), sharedRules);

    // Saved by the first profile: the second has not had them yet.
    recordSharedOwnRulesTaken(filters, QStringLiteral("a"), digest, profiles);
    QVERIFY(QFile::exists(sharedPath()));
    QVERIFY(takeSharedOwnRules(filters, a.path(), QStringLiteral("a")).isEmpty());

    QVERIFY(takeSharedOwnRules(filters, b.path(), QStringLiteral("b")) == digest);
    QCOMPARE(ownRulesOf(b), sharedRules);
    recordSharedOwnRulesTaken(filters, QStringLiteral("b"), digest, profiles);
    QVERIFY(!QFile::exists(sharedPath()));
    QCOMPARE(QDir(filters).entryList(QDir::Files | QDir::Hidden), QStringList());

    // A profile made afterwards starts without them, and the other two keep theirs.
    QTemporaryDir c;
    QVERIFY(takeSharedOwnRules(filters, c.path(), QStringLiteral("c")).isEmpty());
    QVERIFY(!QFile::exists(c.filePath(QStringLiteral("eigene-regeln.txt"))));
    QCOMPARE(ownRulesOf(a), sharedRules);
    QCOMPARE(ownRulesOf(b), sharedRules);
}

void TestSharedOwnRules::mergedIntoTheProfilesOwnRules_data()
{
    QTest::addColumn<QByteArray>("own");
    QTest::addColumn<QByteArray>("merged");
    QTest::newRow("none yet") << QByteArray() << sharedRules;
    QTest::newRow("other rules") << QByteArray("||eigen.example^")
                                 << QByteArray("||eigen.example^\n") + sharedRules;
    QTest::newRow("partly the same")
        << QByteArray("forum.example##.x\n||eigen.example^\n")
        << QByteArray("forum.example##.x\n||eigen.example^\n! gemeinsam\n"
                      "@@||meine-bank.example^\n");
    QTest::newRow("all of them") << sharedRules << sharedRules;
}

void TestSharedOwnRules::mergedIntoTheProfilesOwnRules()
{
    QFETCH(QByteArray, own);
    QFETCH(QByteArray, merged);
    QTemporaryDir profile;
    if (!own.isEmpty())
        QVERIFY(writeFileAtomic(profile.filePath(QStringLiteral("eigene-regeln.txt")), own));
    const QString digest =
        takeSharedOwnRules(m_filters->path(), profile.path(), QStringLiteral("p"));
    QVERIFY(!digest.isEmpty());
    QCOMPARE(ownRulesOf(profile), merged);
    recordSharedOwnRulesTaken(
        m_filters->path(), QStringLiteral("p"), digest, {QStringLiteral("p")});
    QVERIFY(!QFile::exists(sharedPath()));
}

// An earlier version writes the shared file again (after a downgrade): the new content reaches
// the profiles that had the old one, and a save of the old content does not count for it.
void TestSharedOwnRules::changedFileIsTakenAgain()
{
    const QString filters = m_filters->path();
    const QStringList profiles {QStringLiteral("a"), QStringLiteral("b")};
    QTemporaryDir a;
    const QString old = takeSharedOwnRules(filters, a.path(), QStringLiteral("a"));
    recordSharedOwnRulesTaken(filters, QStringLiteral("a"), old, profiles);

    QVERIFY(writeFileAtomic(sharedPath(), sharedRules + "||neu.example^\n"));
    const QString changed = takeSharedOwnRules(filters, a.path(), QStringLiteral("a"));
    QVERIFY(!changed.isEmpty() && changed != old);
    QCOMPARE(ownRulesOf(a), sharedRules + "||neu.example^\n");

    QTemporaryDir b;
    const QString stale = takeSharedOwnRules(filters, b.path(), QStringLiteral("b"));
    QVERIFY(writeFileAtomic(sharedPath(), sharedRules + "||neu.example^\n||noch.example^\n"));
    recordSharedOwnRulesTaken(filters, QStringLiteral("a"), changed, profiles);
    recordSharedOwnRulesTaken(filters, QStringLiteral("b"), stale, profiles);
    QVERIFY(QFile::exists(sharedPath()));
    QVERIFY(!takeSharedOwnRules(filters, b.path(), QStringLiteral("b")).isEmpty());
    QVERIFY(ownRulesOf(b).endsWith("||noch.example^\n"));
}

// A profile that never took the rules and is deleted no longer holds the file back; one that
// is still there does.
void TestSharedOwnRules::deletedProfileDoesNotKeepTheFile()
{
    const QString filters = m_filters->path();
    QTemporaryDir a;
    const QString digest = takeSharedOwnRules(filters, a.path(), QStringLiteral("a"));
    recordSharedOwnRulesTaken(
        filters, QStringLiteral("a"), digest, {QStringLiteral("a"), QStringLiteral("b")});
    dropSharedOwnRulesIfTaken(filters, {QStringLiteral("a"), QStringLiteral("b")});
    QVERIFY(QFile::exists(sharedPath()));
    dropSharedOwnRulesIfTaken(filters, {QStringLiteral("a")});
    QVERIFY(!QFile::exists(sharedPath()));
    QCOMPARE(ownRulesOf(a), sharedRules);
}

QTEST_GUILESS_MAIN(TestSharedOwnRules)
#include "tst_sharedownrules.moc"
