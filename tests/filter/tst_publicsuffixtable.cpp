/*
 * Checks the host helpers and the public suffix table. The built-in list must load with rules of
 * all three kinds. Registrable domains must follow normal, wildcard and exception rules, both from
 * the built-in table and from a small table parsed from text. Third-party checks, URL host
 * extraction (where the fast path must agree with the full parser), IP address recognition and
 * host normalization are also covered. Each slot named with _data supplies the rows that its
 * namesake reads through QFETCH.
 */
#include "filter/hostnames.h"
#include "filter/publicsuffixtable.h"

#include <QTest>

using namespace orv::core;

class TestPublicSuffixTable : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void builtInListLoads();
    void registrableDomain_data();
    void registrableDomain();
    void wildcardAndException_data();
    void wildcardAndException();
    void thirdParty_data();
    void thirdParty();
    void hostOf_data();
    void hostOf();
    void fastHostAgreesWithParser_data();
    void fastHostAgreesWithParser();
    void ipAddress_data();
    void ipAddress();
    void normalizeHost_data();
    void normalizeHost();
};

void TestPublicSuffixTable::builtInListLoads()
{
    const PublicSuffixTable &table = PublicSuffixTable::instance();
    // Each count is only a lower bound, so the test holds for any list at least this large.
    QVERIFY(table.normalRuleCount() > 5000);
    QVERIFY(table.wildcardRuleCount() > 0);
    QVERIFY(table.exceptionRuleCount() > 0);
    QVERIFY(table.isNormalRule("co.uk"));
    QVERIFY(table.isWildcardRule("ck"));
    QVERIFY(table.isExceptionRule("www.ck"));
    // IDN rules are stored in ACE form.
    QVERIFY(table.isNormalRule("xn--p1ai")); // .рф
}

void TestPublicSuffixTable::registrableDomain_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("expected");
    // Case and the final dot are removed before matching, and co.uk is the longest matching rule,
    // so one more label is kept.
    QTest::newRow("mixed case, final dot") << "Shop.Example.CO.UK."
                                           << "example.co.uk";
    // A host that is itself a public suffix comes back unchanged, not empty.
    QTest::newRow("suffix itself") << "co.uk"
                                   << "co.uk";
    QTest::newRow("top-level label") << "uk"
                                     << "uk";
    QTest::newRow("plain") << "a.b.example.com"
                           << "example.com";
    // Rules from the list's private section count like any other, so the label below that suffix
    // is kept.
    QTest::newRow("private section") << "user.github.io"
                                     << "user.github.io";
    // "*.ck" makes example.ck a suffix, so the registrable domain is one label more: b.example.ck.
    QTest::newRow("wildcard rule *.ck") << "a.b.example.ck"
                                        << "b.example.ck";
    QTest::newRow("exception rule !www.ck") << "a.www.ck"
                                            << "www.ck";
    // A top-level label with no rule is treated as a one-label suffix, so one label more is kept.
    QTest::newRow("unknown top-level label") << "a.b.zzunknown"
                                             << "b.zzunknown";
    QTest::newRow("IDN in ACE form") << "www.xn--80ak6aa92e.xn--p1ai"
                                     << "xn--80ak6aa92e.xn--p1ai";
    // IP addresses come back whole, with no suffix logic applied.
    QTest::newRow("IPv4") << "192.168.0.10"
                          << "192.168.0.10";
    // Brackets are stripped from an IPv6 host.
    QTest::newRow("IPv6 bracketed") << "[::1]"
                                    << "::1";
    QTest::newRow("localhost") << "localhost"
                               << "localhost";
    QTest::newRow("empty") << ""
                           << "";
    // Surrounding blanks, tabs included, are trimmed before matching.
    QTest::newRow("blanks around") << " \tnews.example.com "
                                   << "example.com";
}

void TestPublicSuffixTable::registrableDomain()
{
    QFETCH(QString, host);
    QFETCH(QString, expected);
    QCOMPARE(QString::fromStdString(orv::core::registrableDomain(host.toStdString())), expected);
}

void TestPublicSuffixTable::wildcardAndException_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("expected");
    // "*.zz" makes b.zz a suffix, so a.b.zz is the registrable domain.
    QTest::newRow("under the wildcard") << "a.b.zz"
                                        << "a.b.zz";
    QTest::newRow("exception itself") << "shop.zz"
                                      << "shop.zz";
    // Below the exception, one label is cut back to shop.zz.
    QTest::newRow("below the exception") << "a.shop.zz"
                                         << "shop.zz";
    QTest::newRow("wildcard suffix itself") << "b.zz"
                                            << "b.zz";
    // The longer normal rule co.zz2 wins over zz2, so x.y.co.zz2 gives y.co.zz2.
    QTest::newRow("normal rule beats shorter") << "x.y.co.zz2"
                                               << "y.co.zz2";
}

void TestPublicSuffixTable::wildcardAndException()
{
    QFETCH(QString, host);
    QFETCH(QString, expected);
    // Comment and blank lines are skipped, leading blanks are dropped, and only a line's first
    // word is read, so the text gives *.zz, !shop.zz, co.zz2 and zz2.
    const PublicSuffixTable table =
        PublicSuffixTable::fromText("// comment\n*.zz\n!shop.zz\n  co.zz2 trailing words\nzz2\n\n");
    QCOMPARE(table.wildcardRuleCount(), 1);
    QCOMPARE(table.exceptionRuleCount(), 1);
    QCOMPARE(table.normalRuleCount(), 2);
    QCOMPARE(QString::fromStdString(table.registrableDomain(host.toStdString())), expected);
}

void TestPublicSuffixTable::thirdParty_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("firstParty");
    QTest::addColumn<bool>("expected");
    // With no first party nothing counts as third-party.
    QTest::newRow("no first party") << "cdn.example.com"
                                    << "" << false;
    QTest::newRow("same site") << "cdn.example.com"
                               << "news.example.com" << false;
    QTest::newRow("other site") << "tracker.net"
                                << "news.example.com" << true;
    // Siblings under a public suffix have different registrable domains, so they are third-party
    // to each other.
    QTest::newRow("sibling under public suffix") << "a.github.io"
                                                 << "b.github.io" << true;
    QTest::newRow("case and final dot") << "CDN.Example.com."
                                        << "example.com" << false;
}

void TestPublicSuffixTable::thirdParty()
{
    QFETCH(QString, request);
    QFETCH(QString, firstParty);
    QFETCH(bool, expected);
    QCOMPARE(isThirdParty(request.toStdString(), firstParty.toStdString()), expected);
}

void TestPublicSuffixTable::hostOf_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("expected");
    // Anything without a usable host yields an empty string.
    QTest::newRow("no URL") << "not a url"
                            << "";
    QTest::newRow("mailto") << "mailto:someone@example.com"
                            << "";
    // User info and port are dropped and the IPv6 brackets removed.
    QTest::newRow("user info, IPv6, port") << "http://user:pw@[::1]:8080/x"
                                           << "::1";
    QTest::newRow("plain") << "https://WWW.Example.com./path?q#f"
                           << "www.example.com";
    // A Unicode host comes back in ACE form.
    QTest::newRow("unicode host to ACE") << "http://bücher.de/"
                                         << "xn--bcher-kva.de";
    QTest::newRow("invalid host") << "http://a b.c/"
                                  << "";
    // A port above 65535 makes the whole URL rejected, not just its port.
    QTest::newRow("invalid port") << "http://example.com:99999/"
                                  << "";
    // A short numeric host is read as an address and written in dotted form: 127.1 becomes
    // 127.0.0.1.
    QTest::newRow("numeric host as address") << "http://127.1/"
                                             << "127.0.0.1";
    QTest::newRow("no host") << "http:///x"
                             << "";
}

void TestPublicSuffixTable::hostOf()
{
    QFETCH(QString, url);
    QFETCH(QString, expected);
    QCOMPARE(QString::fromStdString(orv::core::hostOf(url.toStdString())), expected);
}

void TestPublicSuffixTable::fastHostAgreesWithParser_data()
{
    QTest::addColumn<QString>("url");
    // The inputs probe the edges of the fast path: an empty port, an uppercase scheme, unusual
    // schemes, a blank in the path, port values at the limits or with a leading zero, and a bad
    // percent escape.
    for (const char *url : {"http://example.com/", "https://a-b.c0.example.co.uk:443/x",
             "HTTP://A.B/", "http://host:/x", "ws://a.b/?q", "x-y://a.b#f", "http://ABC.d/x y",
             "http://a.com:0/", "http://a.com:65535/", "http://a.com:080/", "http://e.com/%zz"})
        QTest::newRow(url) << QString::fromLatin1(url);
}

void TestPublicSuffixTable::fastHostAgreesWithParser()
{
    QFETCH(QString, url);
    const std::string text = url.toStdString();
    std::string fast;
    // The fast path must accept every row, and its host must equal the full parser's.
    QVERIFY(detail::fastHostOf(text, fast));
    QCOMPARE(QString::fromStdString(fast), QString::fromStdString(detail::parsedHostOf(text)));
}

void TestPublicSuffixTable::ipAddress_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("expected");
    QTest::newRow("dotted") << "192.168.0.10" << true;
    QTest::newRow("short form") << "127.1" << true;
    // Hexadecimal and octal parts are accepted as numbers.
    QTest::newRow("hex and octal") << "0x7f.0.0.010" << true;
    QTest::newRow("out of range") << "256.1.1.1" << false;
    QTest::newRow("five parts") << "1.2.3.4.5" << false;
    QTest::newRow("trailing dot") << "1.2.3." << false;
    QTest::newRow("IPv6") << "::1" << true;
    QTest::newRow("IPv6 with scope") << "fe80::1%eth0" << true;
    // Brackets must be stripped first; a bracketed form is not an address here.
    QTest::newRow("IPv6 bracketed") << "[::1]" << false;
    QTest::newRow("two double colons") << "1::2::3" << false;
    QTest::newRow("name") << "a.b" << false;
}

void TestPublicSuffixTable::ipAddress()
{
    QFETCH(QString, host);
    QFETCH(bool, expected);
    QCOMPARE(isIpAddress(host.toStdString()), expected);
}

void TestPublicSuffixTable::normalizeHost_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("expected");
    QTest::newRow("blanks and dots") << " \tExample.COM.. "
                                     << "example.com";
    QTest::newRow("brackets") << "[FE80::1]"
                              << "fe80::1";
    // A lone bracket is left as it is; stripping needs both brackets.
    QTest::newRow("lone bracket") << "["
                                  << "[";
}

void TestPublicSuffixTable::normalizeHost()
{
    QFETCH(QString, host);
    QFETCH(QString, expected);
    QCOMPARE(QString::fromStdString(orv::core::normalizeHost(host.toStdString())), expected);
}

// A main without a GUI application is enough for these tests, and the moc include is needed
// because the Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(TestPublicSuffixTable)
#include "tst_publicsuffixtable.moc"
