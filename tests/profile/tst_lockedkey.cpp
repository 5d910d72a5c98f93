/*
 * Tests LockedKey, which keeps a key in its own page that is locked in memory and left out of core
 * dumps. The two /proc readers provide the kernel's view: lockedKilobytes sums the process's
 * locked memory, and mappingFlags returns the flags of the mapping that starts at the key's
 * address. The cases check that the bytes are exposed without a heap copy, that wipe zeroes the
 * page, that takeFrom empties its source, and that moving leaves exactly one owner.
 */
#include "profile/cryptolibrary.h"
#include "profile/lockedkey.h"

#include <QFile>
#include <QTest>

#include <sys/resource.h>
#include <unistd.h>

using namespace orv::core;

namespace {

// The process's locked memory in kB, from /proc/self/status.
qint64 lockedKilobytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmLck:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    // -1 means the file could not be read or has no VmLck line. The callers reject it with before
    // >= 0.
    return -1;
}

// The flags of the mapping that starts at `address`, from /proc/self/smaps ("lo" locked, "dd"
// left out of core dumps).
QList<QByteArray> mappingFlags(const char *address)
{
    QFile smaps(QStringLiteral("/proc/self/smaps"));
    if (!smaps.open(QIODevice::ReadOnly))
        return {};
    // Tells whether the block currently being read belongs to the mapping that starts at address.
    // Each block in smaps opens with a header line and later has its own VmFlags line.
    bool inside = false;
    for (const QByteArray &line : smaps.readAll().split('\n')) {
        if (line.startsWith("VmFlags:")) {
            // Only the VmFlags line of the matching block is returned; the flags of every other
            // mapping are skipped.
            if (inside)
                return line.mid(8).simplified().split(' ');
            continue;
        }
        // A header line starts with a range such as "7f00a000-7f00b000", and the part before the
        // dash is the start in hex. Field lines like "Size:" have no dash, so they leave inside
        // unchanged.
        const QByteArray first = line.left(line.indexOf(' '));
        const int dash = first.indexOf('-');
        bool hex = false;
        const quint64 from = dash > 0 ? first.left(dash).toULongLong(&hex, 16) : 0;
        if (hex)
            inside = from == quint64(quintptr(address));
    }
    return {};
}

const QByteArray sampleKey =
    QByteArray::fromHex("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");

} // namespace

class TestLockedKey : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void holdsTheKeyWithoutCopy();
    void lockedAndLeftOutOfDumps();
    void wipeZeroFillsThePage();
    void takeFromWipesTheSource();
    void moveLeavesOneOwner();
};

void TestLockedKey::holdsTheKeyWithoutCopy()
{
    const LockedKey key(sampleKey);
    QCOMPARE(key.size(), 32);
    QCOMPARE(key.bytes(), sampleKey);
    // bytes() must point into the locked page itself, not at a copy.
    QCOMPARE(key.bytes().constData(), key.data()); // no copy on the heap
    QVERIFY(LockedKey().bytes().isEmpty());

    // Wiping a borrowed copy lets go of it and leaves the page to its owner.
    QByteArray borrowed = key.bytes();
    secureWipe(borrowed);
    QVERIFY(borrowed.isEmpty());
    QCOMPARE(key.bytes(), sampleKey);
}

void TestLockedKey::lockedAndLeftOutOfDumps()
{
    rlimit limit {};
    QVERIFY(::getrlimit(RLIMIT_MEMLOCK, &limit) == 0);
    const qint64 before = lockedKilobytes();
    QVERIFY(before >= 0);
    {
        const LockedKey key(sampleKey);
        // The test is skipped only when locking failed for a plain user whose RLIMIT_MEMLOCK is
        // smaller than one page. Otherwise a failed lock counts as a failure.
        if (!key.isLocked() && ::geteuid() != 0 && limit.rlim_cur < rlim_t(::sysconf(_SC_PAGESIZE)))
            QSKIP("the memory lock limit allows no page here");
        QVERIFY(key.isLocked());
        // Exactly one page is locked per key; with 4096-byte pages, VmLck grows by 4 kB.
        QCOMPARE(lockedKilobytes(), before + ::sysconf(_SC_PAGESIZE) / 1024);
        const QList<QByteArray> flags = mappingFlags(key.data());
        QVERIFY2(flags.contains("lo") && flags.contains("dd"), flags.join(' ').constData());
    }
    // The key's destructor at the end of the scope must unlock its page again.
    QCOMPARE(lockedKilobytes(), before);
}

void TestLockedKey::wipeZeroFillsThePage()
{
    LockedKey key(sampleKey);
    const char *page = key.data();
    QVERIFY(page);
    key.wipe();
    QVERIFY(key.isEmpty());
    QVERIFY(key.bytes().isEmpty());
    // The bytes are read through the pointer saved before wipe(), so this relies on the page
    // staying mapped after wipe() and expects its first 32 bytes to be zero.
    QCOMPARE(QByteArray(page, 32), QByteArray(32, '\0'));
}

void TestLockedKey::takeFromWipesTheSource()
{
    QByteArray buffer = sampleKey;
    // detach gives buffer its own storage, so the wipe in takeFrom cannot reach the bytes that
    // sampleKey shares.
    buffer.detach();
    const LockedKey key = LockedKey::takeFrom(buffer);
    QVERIFY(buffer.isEmpty());
    QCOMPARE(key.bytes(), sampleKey);
    // The key holds its own copy in the locked page, not the source's storage.
    QVERIFY(key.bytes().constData() != sampleKey.constData());
}

void TestLockedKey::moveLeavesOneOwner()
{
    LockedKey first(sampleKey);
    const char *page = first.data();
    LockedKey second(std::move(first));
    QVERIFY(first.isEmpty());
    // The moved-from key no longer points at the page, so only second releases it.
    QVERIFY(!first.data());
    QCOMPARE(second.data(), page);
    QCOMPARE(second.bytes(), sampleKey);
    // Move assignment puts a new key in place of the one already held.
    second = LockedKey(QByteArray(32, 'n'));
    QCOMPARE(second.bytes(), QByteArray(32, 'n'));
}

QTEST_GUILESS_MAIN(TestLockedKey)
#include "tst_lockedkey.moc"
