/*
 * Checks the tracking-parameter rules through two table-driven Qt tests: isTrackingParameter
 * against single names, and cleanUrl against whole URLs, comparing both the rebuilt URL and the
 * count of parameters removed. Each *_data method fills rows that QTest feeds one by one to the
 * test method of the same stem.
 */
#include "shields/trackingparameters.h"

#include <QTest>

using namespace orv::core;

class TestTrackingParameters : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void names_data();
    void names();
    void clean_data();
    void clean();
};

void TestTrackingParameters::names_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("tracking");

    QTest::newRow("exact") << "fbclid" << true;
    // Matching ignores case, both for exact names and for prefixes.
    QTest::newRow("exact upper") << "FBCLID" << true;
    QTest::newRow("prefix mixed case") << "UTM_Campaign" << true;
    QTest::newRow("matomo prefix") << "mtm_source" << true;
    QTest::newRow("hubspot") << "__hsfp" << true;
    // A prefix counts only with its underscore, and only at the start of the name, as the "prefix
    // inside" row shows.
    QTest::newRow("prefix without underscore") << "utm" << false;
    QTest::newRow("longer than exact") << "gclid2" << false;
    QTest::newRow("prefix inside") << "xutm_source" << false;
    QTest::newRow("empty") << "" << false;
}

void TestTrackingParameters::names()
{
    QFETCH(QString, name);
    QFETCH(bool, tracking);
    QCOMPARE(isTrackingParameter(name), tracking);
}

void TestTrackingParameters::clean_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("removed");

    const QString base = QStringLiteral("https://example.org");
    QTest::newRow("two of three with fragment")
        << base + "/item?id=7&utm_source=news&fbclid=abc#top" << base + "/item?id=7#top" << 2;
    QTest::newRow("only tracking") << base + "/?gclid=x" << base + "/" << 1;
    // The query is left byte for byte as it was unless something is removed; once it is rebuilt,
    // empty parts such as "&&" disappear.
    QTest::newRow("empty part kept when nothing removed")
        << base + "/?a=1&&b=2" << base + "/?a=1&&b=2" << 0;
    QTest::newRow("empty parts dropped once rebuilt")
        << base + "/?a=1&&utm_medium=x" << base + "/?a=1" << 1;
    // Names are percent-decoded before matching, so "utm%5Fsource" counts, while kept parameters
    // keep their original encoding.
    QTest::newRow("encoded name") << base + "/?utm%5Fsource=x&q=a%20b" << base + "/?q=a%20b" << 1;
    // Only names are tested; a value that spells a tracking name stays.
    QTest::newRow("value untouched")
        << base + "/?q=fbclid%3D1&FBCLID=2" << base + "/?q=fbclid%3D1" << 1;
    QTest::newRow("name without value") << base + "/?msclkid&x" << base + "/?x" << 1;
    // A "?" is needed before any parameter is looked at, so text after "#" alone is never cleaned.
    QTest::newRow("no question mark, fragment")
        << base + "/a#utm_source=x" << base + "/a#utm_source=x" << 0;
    // A "?" after "#" still starts the cleaned part here, and the fragment text before it stays.
    QTest::newRow("question mark inside fragment")
        << base + "/a#frag?utm_source=x&k=1" << base + "/a#frag?k=1" << 1;
    QTest::newRow("all removed keeps fragment") << base + "/p?_ga=1&_gl=2#f" << base + "/p#f" << 2;
    // A bare "?" with nothing after it is kept, and nothing is counted as removed.
    QTest::newRow("empty query") << base + "/p?" << base + "/p?" << 0;
    QTest::newRow("no query") << base + "/p" << base + "/p" << 0;
}

void TestTrackingParameters::clean()
{
    QFETCH(QString, url);
    QFETCH(QString, expected);
    QFETCH(int, removed);
    const CleanedUrl cleaned = cleanUrl(url);
    QCOMPARE(cleaned.url, expected);
    QCOMPARE(cleaned.removed, removed);
}

QTEST_GUILESS_MAIN(TestTrackingParameters)
#include "tst_trackingparameters.moc"
