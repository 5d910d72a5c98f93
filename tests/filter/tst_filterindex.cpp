// The filter engine's index against a plain scan of every rule: over the trimmed real lists
// and a few thousand requests built from the rules' own hosts and texts, both must give the
// same answer for requests, page loads and page allowlisting.
#include "filter/filterengine.h"
#include "filter/filterparser.h"
#include "filter/matchrequest.h"

#include "support/plainfilter.h"
#include "support/testsupport.h"

#include <QRandomGenerator>
#include <QTest>

#include <set>
#include <string>
#include <vector>

using namespace orv::core;

namespace {

// Exceptions and important rules made from the fixtures' own blocking rules, so that requests
// meet them as often as the rules themselves: every seventh rule comes back as a plain, typed,
// document or page-domain exception, as an important rule or as a rule for page loads, and
// host rules also give rules without a usable token, kept by page domain or scanned always.
QByteArray variantsOf(const QByteArray &text)
{
    struct Variant
    {
        const char *prefix;
        const char *option;
    };
    static const Variant variants[] = {{"@@", ""}, {"@@", "document"}, {"@@", "image"},
        {"", "important"}, {"@@", "domain=example.com|news.example.org"}, {"", "doc"}};
    QByteArray out;
    int n = 0;
    for (const QByteArray &line : text.split('\n')) {
        if (line.isEmpty() || line.startsWith('!') || line.startsWith("@@") || line.contains('#')
            || n++ % 7 != 0)
            continue;
        const Variant &variant = variants[(n / 7) % 6];
        const QByteArray option(variant.option);
        const QByteArray options =
            option.isEmpty() ? QByteArray() : (line.contains('$') ? "," : "$") + option;
        out += variant.prefix + line + options + '\n';
        // Rules the index keeps outside its token buckets: under the page domains of a host
        // of the list, and with their text only between wildcards.
        if (line.startsWith("||")) {
            const QByteArray host =
                line.mid(2).split('^').first().split('/').first().split('$').first();
            out +=
                "*$script,domain=" + host + "\n@@*$image,domain=" + host + "|~www." + host + '\n';
            out += '*' + host.split('.').first() + "*$third-party\n";
        }
    }
    return out;
}

std::vector<ParsedList> parseFixtures(const QStringList &names, int sitesList)
{
    std::vector<ParsedList> lists;
    QByteArray variants;
    for (const QString &name : names) {
        const QByteArray text = orv::test::readFixture(name);
        lists.push_back(parseFilterText(std::string_view(text.constData(), size_t(text.size()))));
        variants += variantsOf(text);
    }
    lists.push_back(
        parseFilterText(std::string_view(variants.constData(), size_t(variants.size()))));
    if (sitesList >= 0)
        lists[size_t(sitesList)].blocksSites = true;
    return lists;
}

// The material requests are made of: host names and text pieces of the rules themselves, so
// that a good share of the requests meets a rule, and near misses around them.
struct Material
{
    std::vector<std::string> hosts;
    std::vector<std::string> pieces;
};

Material materialOf(const std::vector<ParsedList> &lists)
{
    std::set<std::string> hosts {"example.com", "news.example.org", "cdn.example.net"};
    std::set<std::string> pieces;
    for (const ParsedList &list : lists) {
        for (size_t i = 0; i < list.hostRuleCount(); ++i) {
            const std::string_view text = list.hostRule(i);
            hosts.insert(std::string(text.substr(2, text.size() - 3)));
        }
        for (const auto &rule : list.networkRules) {
            if (rule->hostName)
                hosts.insert(*rule->hostName);
            for (const auto *domains :
                {rule->includeDomains.operator->(), rule->excludeDomains.operator->()}) {
                if (domains)
                    hosts.insert(domains->begin(), domains->end());
            }
            std::string piece;
            for (const char c : rule->pattern + '*') {
                if (c == '*' || c == '^' || c == '|') {
                    if (piece.size() > 1)
                        pieces.insert(piece);
                    piece.clear();
                } else {
                    piece += c;
                }
            }
        }
    }
    return {{hosts.begin(), hosts.end()}, {pieces.begin(), pieces.end()}};
}

class RequestMaker
{
public:
    explicit RequestMaker(const Material &material)
        : m_material(material)
        , m_random(20240501)
    { }

    std::string host()
    {
        const std::string &base = pick(m_material.hosts);
        switch (m_random.bounded(6)) {
        case 0:
            return "www." + base;
        case 1:
            return "x" + base; // shares the text, not the domain
        case 2:
            return base + ".evil.example";
        default:
            return base;
        }
    }

    std::string url()
    {
        static const char *const schemes[] = {"https://", "http://", "wss://", "HTTPS://"};
        static const char *const separators[] = {"/", "?", "&", "=", ".", "-", "_", "%2F", ""};
        std::string url = schemes[m_random.bounded(4)] + host();
        if (m_random.bounded(8) == 0)
            url += ":8443";
        if (m_random.bounded(3) != 0)
            url += '/';
        const int parts = int(m_random.bounded(4));
        for (int i = 0; i < parts; ++i) {
            url += pick(m_material.pieces);
            url += separators[m_random.bounded(9)];
        }
        if (m_random.bounded(5) == 0) {
            for (char &c : url)
                c = m_random.bounded(3) == 0 && c >= 'a' && c <= 'z' ? char(c - 32) : c;
        }
        return url;
    }

    std::string page()
    {
        if (m_random.bounded(10) == 0)
            return std::string();
        return "https://" + host() + "/";
    }

    int type() { return int(m_random.bounded(12)); }

private:
    const std::string &pick(const std::vector<std::string> &from)
    {
        return from[m_random.bounded(quint32(from.size()))];
    }

    const Material &m_material;
    QRandomGenerator m_random;
};

QString describe(const std::string &url, const std::string &page, int type)
{
    return QStringLiteral("%1 | %2 | type %3")
        .arg(QString::fromStdString(url), QString::fromStdString(page))
        .arg(type);
}

} // namespace

class TestFilterIndex : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void indexAgreesWithPlainScan_data();
    void indexAgreesWithPlainScan();
};

void TestFilterIndex::indexAgreesWithPlainScan_data()
{
    QTest::addColumn<QStringList>("fixtures");
    QTest::addColumn<int>("sitesList"); // index of the list whose host rules stop pages, or -1

    const QStringList both {QStringLiteral("filter/easylist-trimmed.txt"),
        QStringLiteral("filter/easyprivacy-trimmed.txt")};
    QTest::newRow("EasyList and EasyPrivacy") << both << -1;
    QTest::newRow("EasyPrivacy stopping pages") << both << 1;
    QTest::newRow("EasyPrivacy alone") << QStringList {both.at(1)} << -1;
}

void TestFilterIndex::indexAgreesWithPlainScan()
{
    QFETCH(QStringList, fixtures);
    QFETCH(int, sitesList);

    const auto engine = FilterEngine::build(parseFixtures(fixtures, sitesList));
    std::vector<ParsedList> plainLists = parseFixtures(fixtures, sitesList);
    const Material material = materialOf(plainLists);
    const orv::test::PlainFilter plain(plainLists);
    QCOMPARE(qsizetype(plain.size()), qsizetype(engine->networkRuleCount()));
    QVERIFY(plain.size() > 100);

    RequestMaker maker(material);
    int blocked = 0;
    int excepted = 0;
    int pagesBlocked = 0;
    int pagesAllowed = 0;
    constexpr int rounds = 4000;
    for (int i = 0; i < rounds; ++i) {
        const std::string url = maker.url();
        const std::string page = maker.page();
        const int type = maker.type();
        const MatchRequest request(url, page, type);

        const FilterDecision decision = engine->decide(request);
        if (decision.blocked != plain.blocks(request))
            QFAIL(qPrintable(QStringLiteral("decide differs: ") + describe(url, page, type)));
        // The rule reported is one that really applies, of the kind the answer names.
        // A plain host rule is kept as text only: its parsed form must match as well (for
        // pages too when a list of harmful sites holds it).
        bool badfilter = false;
        const std::unique_ptr<NetworkRule> reparsed = decision.rule || decision.text.empty()
            ? nullptr
            : parseNetworkRule(decision.text, badfilter);
        if (reparsed && sitesList >= 0 && reparsed->typeMask == DefaultResourceTypes)
            reparsed->typeMask = AllResourceTypes;
        if (const NetworkRule *rule = decision.rule ? decision.rule : reparsed.get()) {
            QVERIFY2(rule->matches(request), qPrintable(describe(url, page, type)));
            QCOMPARE(rule->exception, !decision.blocked);
        } else {
            QVERIFY(!decision.blocked);
        }
        blocked += decision.blocked ? 1 : 0;
        excepted += !decision.blocked && !decision.text.empty() ? 1 : 0;

        const FilterDecision pageDecision = engine->decidePage(url);
        if (pageDecision.blocked != plain.blocksPage(url))
            QFAIL(qPrintable(QStringLiteral("decidePage differs: ") + QString::fromStdString(url)));
        pagesBlocked += pageDecision.blocked ? 1 : 0;
        pagesAllowed += engine->isPageAllowed(url) ? 1 : 0;
        if (engine->isPageAllowed(url) != plain.allowsPage(url))
            QFAIL(qPrintable(
                QStringLiteral("isPageAllowed differs: ") + QString::fromStdString(url)));
    }
    // The requests reach the rules: enough blocks and exceptions to make the comparison count.
    QVERIFY2(blocked > rounds / 20, qPrintable(QString::number(blocked)));
    QVERIFY2(excepted > rounds / 100, qPrintable(QString::number(excepted)));
    QVERIFY2(pagesBlocked > 0, "no page load met a rule");
    QVERIFY2(pagesAllowed > 0, "no page met a document exception");
    qInfo("%d of %d requests blocked, %d allowed by an exception; %d pages stopped, %d allowed",
        blocked, rounds, excepted, pagesBlocked, pagesAllowed);
}

QTEST_GUILESS_MAIN(TestFilterIndex)
#include "tst_filterindex.moc"
