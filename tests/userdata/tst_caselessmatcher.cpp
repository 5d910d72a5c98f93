/*
 * Tests CaselessMatcher, which is built once from a needle and then checks texts for it without
 * regard to case. Each substring row takes its expected answer from QString::contains with
 * Qt::CaseInsensitive instead of a fixed value. So the matcher must agree with QString on umlauts,
 * sharp s, the Kelvin sign, long s, Greek, and characters that take two UTF-16 units. The prefix
 * rows check isPrefixOf, which matches only at the start of the text.
 */
#include "userdata/caselessmatcher.h"

#include <QTest>

using namespace orv::core;

class TestCaselessMatcher : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void sameAsQString_data();
    void sameAsQString();
    void prefix_data();
    void prefix();
};

void TestCaselessMatcher::sameAsQString_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("needle");

    const QString longUrl =
        QStringLiteral("https://de.wikipedia.org/wiki/Hauptseite?x=1#Abschnitt");
    QTest::newRow("empty needle") << "abc"
                                  << "";
    QTest::newRow("empty text") << ""
                                << "a";
    QTest::newRow("one unit") << "Wetter"
                              << "w";
    QTest::newRow("upper text") << "WIKI"
                                << "wi";
    QTest::newRow("upper needle") << "wiki"
                                  << "WI";
    QTest::newRow("at the very end") << longUrl << "abschnitt";
    QTest::newRow("at the start") << longUrl << "HTTPS://";
    QTest::newRow("last unit of a block") << QStringLiteral("abcdefgXY") << "gx";
    QTest::newRow("needle as long as text") << "Hallo"
                                            << "hALLO";
    QTest::newRow("needle longer than text") << "Hal"
                                             << "hallo";
    // w and i stand the right distance apart in wyi, but the middle unit differs, so only checking
    // every unit gives the right answer.
    QTest::newRow("first and last match, middle not") << "wxxxxxxxxi wyi"
                                                      << "wzi";
    QTest::newRow("missing") << longUrl << "wikx";
    QTest::newRow("long needle") << longUrl << "WIKIPEDIA.ORG/WIKI/HAUPT";
    QTest::newRow("umlaut") << "Straßen und BÄUME"
                            << "bäume";
    QTest::newRow("umlaut in text ascii needle") << "Über Äpfel"
                                                 << "pfel";
    QTest::newRow("sharp s") << "STRASSE"
                             << "straße";
    QTest::newRow("kelvin sign") << QString(QChar(0x212A)) + "elvin"
                                 << "kel";
    QTest::newRow("long s") << QString(QChar(0x017F)) + "chön"
                            << "sch";
    // The emoji and the Deseret letters each take two UTF-16 units, and the Deseret letters also
    // have case forms.
    QTest::newRow("emoji") << QString::fromUtf8("Rakete 🚀 start") << "🚀 S";
    QTest::newRow("deseret") << QString::fromUtf8("𐐀bc") << QString::fromUtf8("𐐨B");
    QTest::newRow("greek") << "ΣΟΦΙΑ"
                           << "σοφ";
}

void TestCaselessMatcher::sameAsQString()
{
    QFETCH(QString, text);
    QFETCH(QString, needle);
    const bool expected = text.contains(needle, Qt::CaseInsensitive);
    const CaselessMatcher matcher(needle);
    QCOMPARE(matcher.matches(text), expected);
    // matchesFolded expects text that is already case folded, so it is given text.toCaseFolded().
    QCOMPARE(matcher.matchesFolded(text.toCaseFolded()), expected);
    // Every position of a longer text, so that the match falls at each place of a block.
    for (int pad = 0; pad < 20; ++pad) {
        // Padding adds 19 dashes in all, pad before the text and 19 - pad after it; for example,
        // pad 5 puts the text at index 5 with 14 dashes behind it.
        const QString padded = QString(pad, u'-') + text + QString(19 - pad, u'-');
        QCOMPARE(matcher.matchesFolded(padded.toCaseFolded()),
            padded.contains(needle, Qt::CaseInsensitive));
    }
}

void TestCaselessMatcher::prefix_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("needle");
    QTest::addColumn<bool>("expected");

    QTest::newRow("prefix") << "wikipedia.org"
                            << "WIKI" << true;
    // wiki occurs in the text, but not at index 0, so it is not a prefix.
    QTest::newRow("inside") << "de.wikipedia.org"
                            << "wiki" << false;
    // A needle longer than the text cannot be its prefix.
    QTest::newRow("longer") << "wi"
                            << "wiki" << false;
    QTest::newRow("non-ascii") << "bücher.de"
                               << "BÜCH" << true;
}

void TestCaselessMatcher::prefix()
{
    QFETCH(QString, text);
    QFETCH(QString, needle);
    QFETCH(bool, expected);
    QCOMPARE(CaselessMatcher(needle).isPrefixOf(text), expected);
}

QTEST_GUILESS_MAIN(TestCaselessMatcher)
#include "tst_caselessmatcher.moc"
