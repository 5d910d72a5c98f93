#include "filter/cosmeticscript.h"
#include "filter/filterengine.h"
#include "filter/filterparser.h"

#include <QJSEngine>
#include <QTest>

using namespace orv::core;

namespace {

std::shared_ptr<const FilterEngine> engineOf(const char *text)
{
    std::vector<ParsedList> lists;
    lists.push_back(parseFilterText(text));
    return FilterEngine::build(std::move(lists));
}

QStringList selectorsFor(const std::shared_ptr<const FilterEngine> &engine, const char *url)
{
    QStringList out;
    for (const std::string &selector : engine->cosmeticFor(url).selectors)
        out << QString::fromStdString(selector);
    return out;
}

// Runs the page script against a stand-in for the page: a style sheet whose insertRule
// refuses any rule containing ":bad", and a document that records adopted sheets.
QJSValue runScript(QJSEngine &js, const std::string &script, bool documentReady = true)
{
    js.evaluate(QStringLiteral(R"(
        var window = {};
        var listeners = [];
        var document = {
            documentElement: %1,
            adoptedStyleSheets: ["existing"],
            addEventListener: function (name, f) { listeners.push([name, f]); }
        };
        function CSSStyleSheet() {
            this.cssRules = [];
            this.insertRule = function (rule, index) {
                if (rule.indexOf(":bad") >= 0) throw new SyntaxError("invalid selector");
                this.cssRules.splice(index, 0, rule);
            };
        }
    )")
                    .arg(documentReady ? QStringLiteral("{}") : QStringLiteral("null")));
    return js.evaluate(QString::fromStdString(script));
}

} // namespace

class TestCosmeticFilter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void noHostNoSelectors();
    void selection_data();
    void selection();
    void hideExceptions_data();
    void hideExceptions();
    void emptyScript();
    void literalEscaping();
    void scriptGroupsAndDropsInvalid();
    void scriptRunsOnce();
    void scriptWaitsForDocument();
};

void TestCosmeticFilter::noHostNoSelectors()
{
    const auto engine = engineOf("##.ad");
    QVERIFY(selectorsFor(engine, "about:blank").isEmpty());
    QVERIFY(selectorsFor(engine, "data:text/html,<p>x</p>").isEmpty());
    QCOMPARE(selectorsFor(engine, "https://example.org/"), QStringList {".ad"});
}

void TestCosmeticFilter::selection_data()
{
    QTest::addColumn<QString>("rules");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QStringList>("selectors");
    QTest::newRow("specific exception") << "example.org##.ad\nexample.org#@#.ad"
                                        << "https://example.org/" << QStringList {};
    QTest::newRow("generic exception removes specific")
        << "example.org##.ad\n#@#.ad"
        << "https://www.example.org/" << QStringList {};
    QTest::newRow("generic exception removes generic")
        << "##.ad\n##.b\n#@#.ad"
        << "https://example.org/" << QStringList {".b"};
    QTest::newRow("specific exception removes generic")
        << "##.ad\n##.b\nexample.org#@#.ad"
        << "https://a.example.org/" << QStringList {".b"};
    QTest::newRow("exception elsewhere") << "##.ad\nother.org#@#.ad"
                                         << "https://example.org/" << QStringList {".ad"};
    QTest::newRow("exception with its own exclusion")
        << "##.ad\nexample.org,~shop.example.org#@#.ad"
        << "https://shop.example.org/" << QStringList {".ad"};
    QTest::newRow("generic with exclusion, other page")
        << "~shop.example.org##.banner"
        << "https://example.org/" << QStringList {".banner"};
    QTest::newRow("generic with exclusion, excluded page")
        << "~shop.example.org##.banner"
        << "https://shop.example.org/" << QStringList {};
    QTest::newRow("specific first, once")
        << "##.x\n##.ad\nexample.org##.ad\nexample.org##.y"
        << "https://example.org/" << QStringList {".ad", ".y", ".x"};
    QTest::newRow("longer domain first")
        << "example.org##.short\nwww.example.org##.long"
        << "https://www.example.org/" << QStringList {".long", ".short"};
    QTest::newRow("specific rule excluding the page")
        << "example.org,~www.example.org##.ad"
        << "https://www.example.org/" << QStringList {};
    QTest::newRow("duplicate generic after an excluded one")
        << "~example.org##.ad\n##.b\n##.ad"
        << "https://example.org/" << QStringList {".b", ".ad"};
    QTest::newRow("duplicate generic shown once") << "##.ad\n##.b\n##.ad"
                                                  << "https://x.net/" << QStringList {".ad", ".b"};
    // Entity domains: the registrable domain without its public suffix, on any suffix.
    QTest::newRow("entity, .com") << "example.*##.ad"
                                  << "https://example.com/" << QStringList {".ad"};
    QTest::newRow("entity, subdomain of .co.uk")
        << "example.*##.ad"
        << "https://www.example.co.uk/" << QStringList {".ad"};
    QTest::newRow("entity, other name") << "example.*##.ad"
                                        << "https://myexample.de/" << QStringList {};
    QTest::newRow("entity with a subdomain") << "shop.example.*##.ad"
                                             << "https://shop.example.de/" << QStringList {".ad"};
    QTest::newRow("entity with a subdomain, other subdomain")
        << "shop.example.*##.ad"
        << "https://www.example.de/" << QStringList {};
    QTest::newRow("entity exclusion") << "##.ad\n~example.*##.b"
                                      << "https://www.example.fr/" << QStringList {".ad"};
    QTest::newRow("entity exception") << "##.ad\nexample.*#@#.ad"
                                      << "https://example.org/" << QStringList {};
    QTest::newRow("unicode domain") << "пример.рф##.ad"
                                    << "https://www.xn--e1afmkfd.xn--p1ai/" << QStringList {".ad"};
    QTest::newRow("unicode entity") << "пример.*##.ad"
                                    << "https://xn--e1afmkfd.xn--p1ai/" << QStringList {".ad"};
}

void TestCosmeticFilter::selection()
{
    QFETCH(QString, rules);
    QFETCH(QString, url);
    QFETCH(QStringList, selectors);
    const auto engine = engineOf(rules.toUtf8().constData());
    QCOMPARE(selectorsFor(engine, url.toUtf8().constData()), selectors);
}

void TestCosmeticFilter::hideExceptions_data()
{
    QTest::addColumn<QString>("exception");
    QTest::addColumn<QStringList>("selectors");
    QTest::newRow("none") << "" << QStringList {".specific", ".generic"};
    QTest::newRow("elemhide") << "@@||example.org^$elemhide" << QStringList {};
    QTest::newRow("generichide") << "@@||example.org^$generichide" << QStringList {".specific"};
    QTest::newRow("specifichide") << "@@||example.org^$specifichide" << QStringList {".generic"};
    QTest::newRow("other site") << "@@||example.net^$elemhide"
                                << QStringList {".specific", ".generic"};
}

void TestCosmeticFilter::hideExceptions()
{
    QFETCH(QString, exception);
    QFETCH(QStringList, selectors);
    const QByteArray rules = "example.org##.specific\n##.generic\n" + exception.toUtf8();
    const auto engine = engineOf(rules.constData());
    QCOMPARE(selectorsFor(engine, "https://www.example.org/page"), selectors);
}

void TestCosmeticFilter::emptyScript()
{
    QVERIFY(buildCosmeticScript({}).empty());
}

void TestCosmeticFilter::literalEscaping()
{
    const std::string tricky = "a[title=\"x\\y<z\"]\t\x01\xc3\xa4";
    const std::string script = buildCosmeticScript({tricky});
    QVERIFY(
        script.find("\"a[title=\\\"x\\\\y\\u003cz\\\"]\\t\\u0001\xc3\xa4\"") != std::string::npos);
    QVERIFY(script.find('<') == std::string::npos);

    // The literal reads back as the selector in a JavaScript engine.
    QJSEngine js;
    const QJSValue result = runScript(js, script);
    QVERIFY2(!result.isError(), qPrintable(result.toString()));
    const QJSValue rule = js.evaluate(QStringLiteral("document.adoptedStyleSheets[1].cssRules[0]"));
    QCOMPARE(
        rule.toString(), QString::fromUtf8(tricky) + QStringLiteral("{display:none!important}"));
}

void TestCosmeticFilter::scriptGroupsAndDropsInvalid()
{
    std::vector<std::string> selectors;
    for (int i = 0; i < 40; ++i)
        selectors.push_back(".s" + std::to_string(i));
    selectors.push_back(".x:bad");
    QJSEngine js;
    const QJSValue result = runScript(js, buildCosmeticScript(selectors));
    QVERIFY2(!result.isError(), qPrintable(result.toString()));
    QCOMPARE(js.evaluate(QStringLiteral("document.adoptedStyleSheets.length")).toInt(), 2);
    QCOMPARE(js.evaluate(QStringLiteral("document.adoptedStyleSheets[0]")).toString(),
        QStringLiteral("existing"));
    const QJSValue rules = js.evaluate(QStringLiteral("document.adoptedStyleSheets[1].cssRules"));
    QCOMPARE(rules.property(QStringLiteral("length")).toInt(), 1);
    const QString first = rules.property(0).toString();
    QVERIFY(first.startsWith(QStringLiteral(".s0,.s1,")));
    QVERIFY(first.endsWith(QStringLiteral(".s39{display:none!important}")));

    // A group with a bad selector keeps the good ones.
    QJSEngine js2;
    runScript(js2, buildCosmeticScript({".a", ".b:bad", ".c"}));
    const QJSValue kept = js2.evaluate(QStringLiteral("document.adoptedStyleSheets[1].cssRules"));
    QCOMPARE(kept.property(QStringLiteral("length")).toInt(), 2);
    QCOMPARE(kept.property(1).toString(), QStringLiteral(".c{display:none!important}"));
}

void TestCosmeticFilter::scriptRunsOnce()
{
    QJSEngine js;
    const std::string script = buildCosmeticScript({".ad"});
    runScript(js, script);
    js.evaluate(QString::fromStdString(script));
    QCOMPARE(js.evaluate(QStringLiteral("document.adoptedStyleSheets.length")).toInt(), 2);
}

void TestCosmeticFilter::scriptWaitsForDocument()
{
    QJSEngine js;
    const QJSValue result = runScript(js, buildCosmeticScript({".ad"}), false);
    QVERIFY2(!result.isError(), qPrintable(result.toString()));
    QCOMPARE(js.evaluate(QStringLiteral("document.adoptedStyleSheets.length")).toInt(), 1);
    QCOMPARE(js.evaluate(QStringLiteral("listeners[0][0]")).toString(),
        QStringLiteral("readystatechange"));
    js.evaluate(QStringLiteral("listeners[0][1]()"));
    QCOMPARE(js.evaluate(QStringLiteral("document.adoptedStyleSheets.length")).toInt(), 2);
}

QTEST_GUILESS_MAIN(TestCosmeticFilter)
#include "tst_cosmeticfilter.moc"
