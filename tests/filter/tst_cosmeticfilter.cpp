/*
 * Checks which element-hiding selectors the filter engine gives a page URL, and how the generated
 * page script behaves once it runs in a QJSEngine. engineOf parses one list text and builds an
 * engine. selectorsFor returns that engine's selectors for a URL, in the engine's order, so rows
 * can compare ordered lists exactly. runScript first evaluates a small JavaScript model of the
 * document, its style sheets and a mutation observer, then the script under test. Tests then read
 * globals such as document.adoptedStyleSheets, listeners and rules(), or drive mutations with
 * mutate().
 */
#include "filter/cosmeticscript.h"
#include "filter/filterengine.h"
#include "filter/filterparser.h"

#include <QJSEngine>
#include <QTest>

using namespace orv::core;

namespace {

// Builds an engine from a single list. FilterEngine::build takes every list at once, so the one
// parsed list is wrapped in a vector. The engine is returned as a shared pointer to const, so
// tests can only query it.
std::shared_ptr<const FilterEngine> engineOf(const char *text)
{
    std::vector<ParsedList> lists;
    lists.push_back(parseFilterText(text));
    return FilterEngine::build(std::move(lists));
}

// Keeps the order of cosmeticFor's selectors. The selection rows depend on that order, for example
// page-specific selectors before generic ones.
QStringList selectorsFor(const std::shared_ptr<const FilterEngine> &engine, const char *url)
{
    QStringList out;
    for (const std::string &selector : engine->cosmeticFor(url).selectors)
        out << QString::fromStdString(selector);
    return out;
}

// Runs the page script against a stand-in for the page: a style sheet whose insertRule
// refuses any rule containing ":bad", a document that records adopted sheets and holds the
// given elements (made with element(classes, id, children)), and a mutation observer whose
// callback the test calls itself (mutate(records)).
QJSValue runScript(QJSEngine &js, const std::string &script, bool documentReady = true,
    const QString &elements = QString())
{
    // %1 becomes "{}" or "null" for document.documentElement; the script waits for a document when
    // it is null. %2 is pasted inside an array literal, so the elements text must be
    // comma-separated JavaScript expressions, and an empty QString gives an empty page. Neither
    // querySelectorAll looks at its selector. Document's returns the top-level elements, and
    // Element's returns all descendants depth first. adoptedStyleSheets starts with "existing", so
    // tests can tell that the script appends a sheet rather than replacing the list; rules() reads
    // the sheet at index 1. insertRule throws a SyntaxError for any rule containing ":bad" and
    // otherwise splices the rule in at the given index.
    js.evaluate(QStringLiteral(R"(
        var window = {};
        var listeners = [];
        var observers = [];
        function Element(classes, id, children) {
            this.attributes = {"class": classes, "id": id};
            this.children = children || [];
        }
        Element.prototype.nodeType = 1;
        Element.prototype.getAttribute = function (name) {
            var value = this.attributes[name];
            return value === undefined ? null : value;
        };
        Element.prototype.querySelectorAll = function () {
            var all = [];
            this.children.forEach(function (c) { all.push(c); all.push.apply(all, c.querySelectorAll()); });
            return all;
        };
        Object.defineProperty(Element.prototype, "firstElementChild",
            {get: function () { return this.children.length ? this.children[0] : null; }});
        function element(classes, id, children) { return new Element(classes, id, children); }
        function Document() {}
        Document.prototype.querySelectorAll = function () { return elements; };
        var elements = [%2];
        var document = new Document();
        document.documentElement = %1;
        document.adoptedStyleSheets = ["existing"];
        document.addEventListener = function (name, f) { listeners.push([name, f]); };
        function MutationObserver(f) { this.f = f; observers.push(this); }
        MutationObserver.prototype.observe = function () {};
        MutationObserver.prototype.disconnect = function () { this.f = null; };
        function mutate(records) { observers.forEach(function (o) { if (o.f) o.f(records); }); }
        function rules() {
            var sheet = document.adoptedStyleSheets[1];
            return sheet ? sheet.cssRules : [];
        }
        function CSSStyleSheet() {
            this.cssRules = [];
            this.insertRule = function (rule, index) {
                if (rule.indexOf(":bad") >= 0) throw new SyntaxError("invalid selector");
                this.cssRules.splice(index, 0, rule);
            };
        }
    )")
                    .arg(documentReady ? QStringLiteral("{}") : QStringLiteral("null"), elements));
    // The completion value of the script is returned. An uncaught exception comes back as an error
    // QJSValue, which callers check with isError().
    return js.evaluate(QString::fromStdString(script));
}

} // namespace

// Qt Test runs each private slot as a test function. A slot named X_data adds the rows that X
// reads with QFETCH, and X runs once per row.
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
    void keyedSelectors_data();
    void keyedSelectors();
    void keyedSelectorsFollowThePage();
    void rerunReplacesAnotherPagesScript();
};

// A generic rule (no domain before ##) still gives nothing for URLs without a host, such as
// about:blank and a data: URL. An ordinary https page gets the selector.
void TestCosmeticFilter::noHostNoSelectors()
{
    const auto engine = engineOf("##.ad");
    QVERIFY(selectorsFor(engine, "about:blank").isEmpty());
    QVERIFY(selectorsFor(engine, "data:text/html,<p>x</p>").isEmpty());
    QCOMPARE(selectorsFor(engine, "https://example.org/"), QStringList {".ad"});
}

// Each row gives the list text (one rule per line), the page URL and the exact expected selector
// order. "#@#" marks an exception and "~" excludes a domain.
void TestCosmeticFilter::selection_data()
{
    QTest::addColumn<QString>("rules");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QStringList>("selectors");
    // An exception for the same domain cancels the hiding rule, so the list is empty.
    QTest::newRow("specific exception") << "example.org##.ad\nexample.org#@#.ad"
                                        << "https://example.org/" << QStringList {};
    // An exception without a domain cancels a domain-specific rule too, here on the subdomain www
    // of the rule's domain.
    QTest::newRow("generic exception removes specific")
        << "example.org##.ad\n#@#.ad"
        << "https://www.example.org/" << QStringList {};
    QTest::newRow("generic exception removes generic")
        << "##.ad\n##.b\n#@#.ad"
        << "https://example.org/" << QStringList {".b"};
    // An exception limited to example.org also applies on its subdomain a.example.org. It removes
    // the generic .ad and leaves .b.
    QTest::newRow("specific exception removes generic")
        << "##.ad\n##.b\nexample.org#@#.ad"
        << "https://a.example.org/" << QStringList {".b"};
    QTest::newRow("exception elsewhere") << "##.ad\nother.org#@#.ad"
                                         << "https://example.org/" << QStringList {".ad"};
    // The exception excludes shop.example.org itself, so on that page it does not apply and the
    // generic .ad stays.
    QTest::newRow("exception with its own exclusion")
        << "##.ad\nexample.org,~shop.example.org#@#.ad"
        << "https://shop.example.org/" << QStringList {".ad"};
    QTest::newRow("generic with exclusion, other page")
        << "~shop.example.org##.banner"
        << "https://example.org/" << QStringList {".banner"};
    QTest::newRow("generic with exclusion, excluded page")
        << "~shop.example.org##.banner"
        << "https://shop.example.org/" << QStringList {};
    // .ad is both generic and specific to example.org. It is listed once, among the specific
    // selectors (.ad, .y), and the generic .x comes after them.
    QTest::newRow("specific first, once")
        << "##.x\n##.ad\nexample.org##.ad\nexample.org##.y"
        << "https://example.org/" << QStringList {".ad", ".y", ".x"};
    QTest::newRow("longer domain first")
        << "example.org##.short\nwww.example.org##.long"
        << "https://www.example.org/" << QStringList {".long", ".short"};
    QTest::newRow("specific rule excluding the page")
        << "example.org,~www.example.org##.ad"
        << "https://www.example.org/" << QStringList {};
    // The first ##.ad is excluded on example.org, but the later plain ##.ad still applies. .ad
    // therefore comes after .b, in the position of the later rule.
    QTest::newRow("duplicate generic after an excluded one")
        << "~example.org##.ad\n##.b\n##.ad"
        << "https://example.org/" << QStringList {".b", ".ad"};
    // A selector repeated across generic rules is kept once, at the position of its first rule.
    QTest::newRow("duplicate generic shown once") << "##.ad\n##.b\n##.ad"
                                                  << "https://x.net/" << QStringList {".ad", ".b"};
    // Entity domains: the registrable domain without its public suffix, on any suffix.
    QTest::newRow("entity, .com") << "example.*##.ad"
                                  << "https://example.com/" << QStringList {".ad"};
    // The entity name matches a page below a two-label public suffix, and the www subdomain does
    // not stop it.
    QTest::newRow("entity, subdomain of .co.uk")
        << "example.*##.ad"
        << "https://www.example.co.uk/" << QStringList {".ad"};
    // The entity name must match the whole label: myexample.de does not match example.*.
    QTest::newRow("entity, other name") << "example.*##.ad"
                                        << "https://myexample.de/" << QStringList {};
    QTest::newRow("entity with a subdomain") << "shop.example.*##.ad"
                                             << "https://shop.example.de/" << QStringList {".ad"};
    QTest::newRow("entity with a subdomain, other subdomain")
        << "shop.example.*##.ad"
        << "https://www.example.de/" << QStringList {};
    // A "~" before an entity excludes every page of that entity, whatever its suffix.
    QTest::newRow("entity exclusion") << "##.ad\n~example.*##.b"
                                      << "https://www.example.fr/" << QStringList {".ad"};
    QTest::newRow("entity exception") << "##.ad\nexample.*#@#.ad"
                                      << "https://example.org/" << QStringList {};
    // The rule written in Unicode matches the page host, which arrives in ACE form. The entity row
    // below shows the same thing with "*".
    QTest::newRow("unicode domain") << "пример.рф##.ad"
                                    << "https://www.xn--e1afmkfd.xn--p1ai/" << QStringList {".ad"};
    QTest::newRow("unicode entity") << "пример.*##.ad"
                                    << "https://xn--e1afmkfd.xn--p1ai/" << QStringList {".ad"};
}

// The rows hold QStrings but the helpers take const char*. The toUtf8() temporaries last until the
// end of each full statement, which covers the calls.
void TestCosmeticFilter::selection()
{
    QFETCH(QString, rules);
    QFETCH(QString, url);
    QFETCH(QStringList, selectors);
    const auto engine = engineOf(rules.toUtf8().constData());
    QCOMPARE(selectorsFor(engine, url.toUtf8().constData()), selectors);
}

// The rows add one network-syntax exception for example.org. Its option decides which of the two
// hiding rules built in hideExceptions survives.
void TestCosmeticFilter::hideExceptions_data()
{
    QTest::addColumn<QString>("exception");
    QTest::addColumn<QStringList>("selectors");
    QTest::newRow("none") << "" << QStringList {".specific", ".generic"};
    // $elemhide removes every selector on the page.
    QTest::newRow("elemhide") << "@@||example.org^$elemhide" << QStringList {};
    // $generichide removes only rules without domains and keeps the one written for example.org.
    QTest::newRow("generichide") << "@@||example.org^$generichide" << QStringList {".specific"};
    // $specifichide is the reverse of $generichide: only the generic selector is left.
    QTest::newRow("specifichide") << "@@||example.org^$specifichide" << QStringList {".generic"};
    // An exception for another site changes nothing, and both selectors stay in
    // specific-then-generic order.
    QTest::newRow("other site") << "@@||example.net^$elemhide"
                                << QStringList {".specific", ".generic"};
}

void TestCosmeticFilter::hideExceptions()
{
    QFETCH(QString, exception);
    QFETCH(QStringList, selectors);
    // With the "none" row the list ends in a newline followed by nothing, so the parser must
    // accept an empty last line.
    const QByteArray rules = "example.org##.specific\n##.generic\n" + exception.toUtf8();
    const auto engine = engineOf(rules.constData());
    QCOMPARE(selectorsFor(engine, "https://www.example.org/page"), selectors);
}

void TestCosmeticFilter::emptyScript()
{
    // No selectors gives an empty string, not a script that does nothing.
    QVERIFY(buildCosmeticScript({}).empty());
}

void TestCosmeticFilter::literalEscaping()
{
    // The selector holds a double quote, a backslash, '<', a tab, the control byte 0x01 and a
    // two-byte UTF-8 letter.
    const std::string tricky = "a[title=\"x\\y<z\"]\t\x01\xc3\xa4";
    const std::string script = buildCosmeticScript({tricky});
    QVERIFY(
        script.find("\"a[title=\\\"x\\\\y\\u003cz\\\"]\\t\\u0001\xc3\xa4\"") != std::string::npos);
    // The search covers the whole generated script, not only the literal: no raw '<' may appear
    // anywhere.
    QVERIFY(script.find('<') == std::string::npos);

    // The literal reads back as the selector in a JavaScript engine.
    QJSEngine js;
    // The selector begins with a tag name, so it is not keyed to a class or id and goes into the
    // sheet at once, even though the page has no elements.
    const QJSValue result = runScript(js, script);
    QVERIFY2(!result.isError(), qPrintable(result.toString()));
    const QJSValue rule = js.evaluate(QStringLiteral("document.adoptedStyleSheets[1].cssRules[0]"));
    // The model's insertRule stores rule strings unchanged, so the stored rule must equal the
    // original bytes followed by the hiding block.
    QCOMPARE(
        rule.toString(), QString::fromUtf8(tricky) + QStringLiteral("{display:none!important}"));
}

// Forty class selectors and one the model rejects are injected. Each has a matching element on the
// page, so every keyed selector is tried when the script starts.
void TestCosmeticFilter::scriptGroupsAndDropsInvalid()
{
    std::vector<std::string> selectors;
    for (int i = 0; i < 40; ++i)
        selectors.push_back(".s" + std::to_string(i));
    // ".x:bad" is keyed on class x, and element('x') is present. The failing selector is therefore
    // really passed to insertRule.
    selectors.push_back(".x:bad");
    QString present;
    // Gives element('s0'),…,element('s39'), each followed by a comma, then element('x') with no
    // trailing comma, which makes a valid array literal.
    for (int i = 0; i < 40; ++i)
        present += QStringLiteral("element('s%1'),").arg(i);
    present += QStringLiteral("element('x')");
    QJSEngine js;
    const QJSValue result = runScript(js, buildCosmeticScript(selectors), true, present);
    QVERIFY2(!result.isError(), qPrintable(result.toString()));
    // Exactly one sheet is added, and the existing one stays first.
    QCOMPARE(js.evaluate(QStringLiteral("document.adoptedStyleSheets.length")).toInt(), 2);
    QCOMPARE(js.evaluate(QStringLiteral("document.adoptedStyleSheets[0]")).toString(),
        QStringLiteral("existing"));
    const QJSValue rules = js.evaluate(QStringLiteral("document.adoptedStyleSheets[1].cssRules"));
    // The forty valid selectors end up together in one rule, in input order, and the rejected
    // selector is in no rule.
    QCOMPARE(rules.property(QStringLiteral("length")).toInt(), 1);
    const QString first = rules.property(0).toString();
    QVERIFY(first.startsWith(QStringLiteral(".s0,.s1,")));
    QVERIFY(first.endsWith(QStringLiteral(".s39{display:none!important}")));

    // A group with a bad selector keeps the good ones.
    QJSEngine js2;
    // element('a b c') carries all three classes, so all three keyed selectors are tried together.
    runScript(
        js2, buildCosmeticScript({".a", ".b:bad", ".c"}), true, QStringLiteral("element('a b c')"));
    const QJSValue kept = js2.evaluate(QStringLiteral("document.adoptedStyleSheets[1].cssRules"));
    // After the failure, .a and .c are still kept, as two separate rules, with .c second.
    QCOMPARE(kept.property(QStringLiteral("length")).toInt(), 2);
    QCOMPARE(kept.property(1).toString(), QStringLiteral(".c{display:none!important}"));
}

// Running the same script a second time in one page adds no second sheet: the count stays at the
// existing one plus one.
void TestCosmeticFilter::scriptRunsOnce()
{
    QJSEngine js;
    const std::string script = buildCosmeticScript({".ad"});
    runScript(js, script);
    // Evaluated directly rather than through runScript, so the page model and the first run's
    // state stay in place.
    js.evaluate(QString::fromStdString(script));
    QCOMPARE(js.evaluate(QStringLiteral("document.adoptedStyleSheets.length")).toInt(), 2);
}

void TestCosmeticFilter::scriptWaitsForDocument()
{
    QJSEngine js;
    // documentReady false sets documentElement to null, so the script must not add its sheet yet.
    const QJSValue result = runScript(js, buildCosmeticScript({".ad"}), false);
    QVERIFY2(!result.isError(), qPrintable(result.toString()));
    QCOMPARE(js.evaluate(QStringLiteral("document.adoptedStyleSheets.length")).toInt(), 1);
    // Instead it registers a readystatechange listener, which the model records in listeners.
    QCOMPARE(js.evaluate(QStringLiteral("listeners[0][0]")).toString(),
        QStringLiteral("readystatechange"));
    // Calls the recorded listener by hand with no event argument, and the sheet is then added.
    js.evaluate(QStringLiteral("listeners[0][1]()"));
    QCOMPARE(js.evaluate(QStringLiteral("document.adoptedStyleSheets.length")).toInt(), 2);
}

void TestCosmeticFilter::keyedSelectors_data()
{
    // A selector that begins with a plain class or id waits until an element has it; any other
    // goes into the sheet at once.
    QTest::addColumn<QString>("selector");
    QTest::addColumn<QString>("classes"); // of the element that appears
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("keyed");
    // Converts the C strings as UTF-8, so the non-ASCII class row reaches the script as the same
    // text.
    const auto row = [](const char *name, const char *selector, const char *classes, const char *id,
                         bool keyed) {
        QTest::newRow(name) << QString::fromUtf8(selector) << QString::fromUtf8(classes)
                            << QString::fromUtf8(id) << keyed;
    };
    row("class", ".ad", "ad", "", true);
    row("id with descendant", "#banner > a", "", "banner", true);
    // The selector's class is matched against any one of the element's space-separated classes,
    // ignoring ASCII case.
    row("one of several classes, other case", ".Ad-Box", "teaser ad-box", "", true);
    // Keyed on the leading id: the element has id "ad", and its class "x" lets the whole selector
    // apply.
    row("id then class", "#ad.x", "x", "ad", true);
    row("class with pseudo-class", ".ad:not(.x)", "ad", "", true);
    row("class with attribute", ".ad[data-slot]", "ad", "", true);
    row("custom-property-like class", ".--y", "--y", "", true);
    row("non-ASCII class", ".änzeige .c", "änzeige", "", true);
    // Every row from here on is left unkeyed and goes into the sheet at once. Their classes and id
    // only feed the last step of keyedSelectors.
    row("tag first", "div.ad", "ad", "", false);
    row("attribute", "[id^=ad]", "", "ad1", false);
    row("escape", ".a\\:b", "a:b", "", false);
    row("selector list", ".a, .b", "b", "", false);
    row("universal", "*.ad", "ad", "", false);
}

// Each row runs in three steps. First, no elements: 0 rules if keyed, 1 if not. Then an unrelated
// element is added, with no change. Then an element with the row's class and id is added, and
// there must be exactly one rule, matching the selector. For unkeyed rows the last step must not
// add a duplicate.
void TestCosmeticFilter::keyedSelectors()
{
    QFETCH(QString, selector);
    QFETCH(QString, classes);
    QFETCH(QString, id);
    QFETCH(bool, keyed);
    QJSEngine js;
    const QJSValue result = runScript(js, buildCosmeticScript({selector.toStdString()}));
    QVERIFY2(!result.isError(), qPrintable(result.toString()));
    // rules() is empty until the script has added its sheet at index 1.
    const auto ruleCount = [&js] { return js.evaluate(QStringLiteral("rules().length")).toInt(); };
    QCOMPARE(ruleCount(), keyed ? 0 : 1);
    // An element with class "other" and id "o" matches none of the row selectors, so a keyed
    // selector must keep waiting.
    js.evaluate(QStringLiteral("mutate([{type:'childList',addedNodes:[element('other','o')]}])"));
    QCOMPARE(ruleCount(), keyed ? 0 : 1);
    // Passes the class and id as global properties, so they need no quoting when they are put into
    // JavaScript source.
    js.globalObject().setProperty(QStringLiteral("classes"), classes);
    js.globalObject().setProperty(QStringLiteral("id"), id);
    js.evaluate(QStringLiteral("mutate([{type:'childList',addedNodes:[element(classes,id)]}])"));
    QCOMPARE(ruleCount(), 1);
    QCOMPARE(js.evaluate(QStringLiteral("rules()[0]")).toString(),
        selector + QStringLiteral("{display:none!important}"));
}

void TestCosmeticFilter::keyedSelectorsFollowThePage()
{
    // Present at start, added later (also inside an added subtree), class or id set later.
    QJSEngine js;
    // The page starts with one element whose classes are "x start", so only .start has a matching
    // element when the script begins.
    const QJSValue result = runScript(js,
        buildCosmeticScript({".start", ".added", ".inner", ".changed", "#later", ".never"}), true,
        QStringLiteral("element('x start', '')"));
    QVERIFY2(!result.isError(), qPrintable(result.toString()));
    const auto ruleTexts = [&js] {
        return js.evaluate(QStringLiteral("Array.prototype.join.call(rules(), ' ')")).toString();
    };
    // Only the selector whose element is present is in the sheet.
    QCOMPARE(ruleTexts(), QStringLiteral(".start{display:none!important}"));
    // One mutate call carries two records: an added element with class "added", and an added
    // subtree with "inner" two levels down. The script finds the inner element only by searching
    // inside the added node.
    js.evaluate(QStringLiteral("mutate([{type:'childList',addedNodes:[element('added')]},"
                               "{type:'childList',addedNodes:[element('', '', "
                               "[element('', '', [element('inner')])])]}])"));
    // One batch of records, one group.
    QCOMPARE(ruleTexts(),
        QStringLiteral(".start{display:none!important} .added,.inner{display:none!important}"));
    // The element is created with class "a" and given a new class and id before the attributes
    // record, so only the changed attributes make .changed and #later apply.
    js.evaluate(QStringLiteral("var e = element('a'); e.attributes['class'] = 'a changed';"
                               "e.attributes.id = 'later';"
                               "mutate([{type:'attributes',target:e}])"));
    // Each rule text here has no space, so splitting on spaces and taking the last field gives the
    // newest rule. Both orders are accepted, so the order within this group is not fixed.
    const QString last = ruleTexts().section(QLatin1Char(' '), -1);
    QVERIFY2(last == QStringLiteral("#later,.changed{display:none!important}")
            || last == QStringLiteral(".changed,#later{display:none!important}"),
        qPrintable(last));
    // A selector whose element never shows up stays out of the sheet.
    QVERIFY(!ruleTexts().contains(QStringLiteral(".never")));
}

// Both scripts use tag-first selectors, so neither waits for elements, and each inserts its rule
// as soon as it runs.
void TestCosmeticFilter::rerunReplacesAnotherPagesScript()
{
    // The previous page's script ran in the new document first; giving the page its own script
    // again takes the other one's sheet out and puts its own in, once.
    const QString previous = QString::fromStdString(buildCosmeticScript({"div.alt"}));
    const QString own = QString::fromStdString(buildCosmeticScript({"div.neu"}));
    // A non-empty script has a non-empty rerun prelude.
    QVERIFY(!cosmeticRerunPrelude(own).isEmpty());
    QJSEngine js;
    runScript(js, previous.toStdString());
    // Lists each sheet, the "existing" one by name and the others as their rules joined by spaces,
    // separated by '|'.
    const auto sheets = [&js] {
        return js
            .evaluate(QStringLiteral("document.adoptedStyleSheets.map(x => x === 'existing' ? x "
                                     ": Array.prototype.join.call(x.cssRules, ' ')).join('|')"))
            .toString();
    };
    // After the previous page's script there are two sheets: the existing one and one holding
    // div.alt.
    QCOMPARE(sheets(), QStringLiteral("existing|div.alt{display:none!important}"));
    // Run twice: the prelude must take out div.alt on the first run. On the second it must neither
    // duplicate nor drop div.neu.
    for (int i = 0; i < 2; ++i) {
        const QJSValue result = js.evaluate(cosmeticRerunPrelude(own) + own);
        QVERIFY2(!result.isError(), qPrintable(result.toString()));
        QCOMPARE(sheets(), QStringLiteral("existing|div.neu{display:none!important}"));
    }
}

// Generates a main() for the test class that uses a core application with no GUI.
QTEST_GUILESS_MAIN(TestCosmeticFilter)
#include "tst_cosmeticfilter.moc"
