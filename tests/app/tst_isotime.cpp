/*
 * Tests the two ISO 8601 helpers. toIsoUtc writes any time as UTC with milliseconds and a trailing
 * Z, and parseIsoUtc reads text back into a time; each parse row is checked through toIsoUtc, so a
 * single string describes the result.
 */
#include "app/isotime.h"

#include <QTest>
#include <QTimeZone>

using namespace orv::core;

class TestIsoTime : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void formatsUtcWithMilliseconds();
    void parse_data();
    void parse();
};

void TestIsoTime::formatsUtcWithMilliseconds()
{
    // The zone is +02:00 (7200 seconds), so 10:00 local time is 08:00 UTC.
    const QDateTime local(QDate(2024, 5, 1), QTime(10, 0), QTimeZone(7200));
    QCOMPARE(toIsoUtc(local), QStringLiteral("2024-05-01T08:00:00.000Z"));
}

void TestIsoTime::parse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected"); // toIsoUtc of the result, empty for invalid

    QTest::newRow("utc with ms") << "2024-05-01T08:00:00.000Z"
                                 << "2024-05-01T08:00:00.000Z";
    QTest::newRow("padded") << "  2024-05-01T08:00:00Z \n"
                            << "2024-05-01T08:00:00.000Z";
    // Only milliseconds are kept, so .1234567 becomes .123.
    QTest::newRow("seven fraction digits") << "2024-05-01T08:00:00.1234567Z"
                                           << "2024-05-01T08:00:00.123Z";
    QTest::newRow("no zone is utc") << "2024-05-01T08:00:00"
                                    << "2024-05-01T08:00:00.000Z";
    // 10:00:00.5 at +02:00 is 08:00:00.500 in UTC.
    QTest::newRow("offset") << "2024-05-01T10:00:00.5+02:00"
                            << "2024-05-01T08:00:00.500Z";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("blank") << "   "
                           << "";
    QTest::newRow("garbage") << "gestern"
                             << "";
}

void TestIsoTime::parse()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    const QDateTime time = parseIsoUtc(text);
    // An invalid result maps to an empty string, which matches the empty expected column.
    QCOMPARE(time.isValid() ? toIsoUtc(time) : QString(), expected);
}

QTEST_GUILESS_MAIN(TestIsoTime)
#include "tst_isotime.moc"
