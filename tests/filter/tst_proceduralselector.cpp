// Procedural selectors compiled into the page engine's programs: one row per operator and action,
// the ways they combine with CSS, and malformed or unsafe input, which compiles to nothing.

#include "filter/proceduralselector.h"

#include <QTest>

using namespace orv::core;

// Tests three entry points: compileProceduralSelector turns a selector into program text,
// selectorKind classifies a selector, and proceduralOperatorsOf lists operator names. compile and
// kind are table-driven.
class TestProceduralSelector : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each program is a JSON array with one entry per selector in the list. Each entry is [steps,
    // action, watched attributes], with 0 for no action and 0 for no watching, and the rows pin
    // the one-letter step codes.
    void compile_data()
    {
        QTest::addColumn<QString>("selector");
        // cssHas says whether the engine takes native :has(). When true, :has() stays inside the
        // CSS query step.
        QTest::addColumn<bool>("cssHas");
        QTest::addColumn<QString>("program"); // empty: dropped

        // Operators.
        QTest::newRow(":has-text()") << "div.ad:has-text(Anzeige)" << true
                                     << "[[[[\"q\",\"div.ad\"],[\"t\",[\"Anzeige\"]]],0,0]]";
        // A /.../ argument becomes [source, flags]. The doubled backslashes come from JSON
        // escaping in the expected text.
        QTest::newRow(":has-text() with an expression")
            << "div:has-text(/^werbung \\d+$/i)" << true
            << "[[[[\"q\",\"div\"],[\"t\",[\"^werbung \\\\d+$\",\"i\"]]],0,0]]";
        // Argument parsing balances nested parentheses and lets an unpaired quote through as text.
        QTest::newRow(":has-text() with parentheses and a quote")
            << "p:has-text(it's (here))" << true
            << "[[[[\"q\",\"p\"],[\"t\",[\"it's (here)\"]]],0,0]]";
        QTest::newRow(":contains() is :has-text()")
            << "p:contains(x)" << true << "[[[[\"q\",\"p\"],[\"t\",[\"x\"]]],0,0]]";
        QTest::newRow(":upward() by count")
            << ".a:upward(2)" << true << "[[[[\"q\",\".a\"],[\"u\",2]],0,0]]";
        // CSS after an operator splits in two: a step on the same element ("m") and a relative
        // step carrying its combinator ("r").
        QTest::newRow(":upward() by selector, CSS after it")
            << ".a:upward(div.box).b span" << true
            << "[[[[\"q\",\".a\"],[\"U\",\"div.box\"],[\"m\",\".b\"],[\"r\",\" \",\"span\"]],0,0]]";
        QTest::newRow(":nth-ancestor()")
            << ".a:nth-ancestor(1)" << true << "[[[[\"q\",\".a\"],[\"u\",1]],0,0]]";
        // An :xpath() with nothing before it starts from the document, so the program has no "q"
        // step.
        QTest::newRow(":xpath() from the document")
            << ":xpath(//div[@id='a']/..)" << true << "[[[[\"x\",\"//div[@id='a']/..\"]],0,0]]";
        QTest::newRow(":xpath() from elements")
            << "div:xpath(../..)" << true << "[[[[\"q\",\"div\"],[\"x\",\"../..\"]],0,0]]";
        QTest::newRow(":matches-css()")
            << "div:matches-css(position: absolute)" << true
            << "[[[[\"q\",\"div\"],[\"c\",\"\",\"position\",[\"absolute\"]]],0,0]]";
        // The -before form, or a leading "after," argument, picks the pseudo-element; the plain
        // form leaves it empty. A /.../ value gets empty flags.
        QTest::newRow(":matches-css-before()")
            << "p:matches-css-before(content: /Ad /)" << true
            << "[[[[\"q\",\"p\"],[\"c\",\"::before\",\"content\",[\"Ad \",\"\"]]],0,0]]";
        QTest::newRow(":matches-css(after, ...)")
            << "p:matches-css(after, content: x)" << true
            << "[[[[\"q\",\"p\"],[\"c\",\"::after\",\"content\",[\"x\"]]],0,0]]";
        QTest::newRow(":min-text-length()")
            << "div:min-text-length(200)" << true << "[[[[\"q\",\"div\"],[\"l\",200]],0,0]]";
        QTest::newRow(":matches-attr() with expressions")
            << "a:matches-attr(/^on/=/event/)" << true
            << "[[[[\"q\",\"a\"],[\"a\",[\"^on\",\"\"],[\"event\",\"\"]]],0,0]]";
        // A name with no value pattern gets 0 in place of one.
        QTest::newRow(":matches-attr() name only")
            << "a:matches-attr(\"data-ad\")" << true
            << "[[[[\"q\",\"a\"],[\"a\",[\"data-ad\"],0]],0,0]]";
        QTest::newRow(":matches-path() first")
            << ":matches-path(/^\\/news/) .teaser" << true
            << "[[[[\"p\",[\"^\\\\/news\",\"\"]],[\"q\",\".teaser\"]],0,0]]";
        // Inside :not() and :has() the inner selector is relative, and a descendant " " combinator
        // is supplied when none is written.
        QTest::newRow(":not() around a procedural part, in the element's context")
            << "div:not(p:has-text(x))" << true
            << "[[[[\"q\",\"div\"],[\"n\",[[[\"r\",\" \",\"p\"],[\"t\",[\"x\"]]]]]],0,0]]";
        QTest::newRow(":has() around a procedural part")
            << "section:has(> a:has-text(x))" << true
            << "[[[[\"q\",\"section\"],[\"h\",[[[\"r\",\">\",\"a\"],[\"t\",[\"x\"]]]]]],0,0]]";
        QTest::newRow(":watch-attr()")
            << ".a:has-text(x):watch-attr(class, data-x)" << true
            << "[[[[\"q\",\".a\"],[\"t\",[\"x\"]]],0,[\"class\",\"data-x\"]]]";
        // :watch-attr() may sit anywhere among the operators. With no names it gives [], unlike
        // the 0 of a selector without it.
        QTest::newRow(":watch-attr() of every attribute")
            << ".a:watch-attr():has-text(x)" << true << "[[[[\"q\",\".a\"],[\"t\",[\"x\"]]],0,[]]]";
        QTest::newRow("a selector list")
            << "p:has-text(a), b" << true
            << "[[[[\"q\",\"p\"],[\"t\",[\"a\"]]],0,0],[[[\"q\",\"b\"]],0,0]]";
        QTest::newRow("sibling after an operator")
            << "h2:has-text(Anzeige) + div" << true
            << "[[[[\"q\",\"h2\"],[\"t\",[\"Anzeige\"]],[\"r\",\"+\",\"div\"]],0,0]]";

        // Actions.
        QTest::newRow(":remove()")
            << ".a:has-text(x):remove()" << true << "[[[[\"q\",\".a\"],[\"t\",[\"x\"]]],[1],0]]";
        QTest::newRow(":style()") << "body:style(overflow: auto !important)" << true
                                  << "[[[[\"q\",\"body\"]],[2,\"overflow: auto !important\"],0]]";
        QTest::newRow(":remove-attr()") << ".a:remove-attr(/^data-ad/)" << true
                                        << "[[[[\"q\",\".a\"]],[3,[\"^data-ad\",\"\"]],0]]";
        QTest::newRow(":remove-class()")
            << ".a:remove-class(werbung)" << true << "[[[[\"q\",\".a\"]],[4,[\"werbung\"]],0]]";

        // Plain :has() is the style sheet's where the web engine takes it.
        QTest::newRow(":has() with :has()")
            << "div:has(> .ad):has-text(x)" << true
            << "[[[[\"q\",\"div:has(> .ad)\"],[\"t\",[\"x\"]]],0,0]]";
        // With cssHas false, native :has() is compiled into an "h" step, including inside :not()
        // and with a sibling combinator.
        QTest::newRow(":has() without :has()")
            << "div:has(> .ad):has-text(x)" << false
            << "[[[[\"q\",\"div\"],[\"h\",[[[\"r\",\">\",\".ad\"]]]],[\"t\",[\"x\"]]],0,0]]";
        QTest::newRow(":not(:has()) without :has()")
            << "div:not(:has(.x))" << false
            << "[[[[\"q\",\"div\"],[\"n\",[[[\"h\",[[[\"r\",\" \",\".x\"]]]]]]]],0,0]]";
        QTest::newRow("sibling :has() without :has()")
            << "h2:has(+ .ad)" << false
            << "[[[[\"q\",\"h2\"],[\"h\",[[[\"r\",\"+\",\".ad\"]]]]],0,0]]";

        // Malformed and unsafe.
        QTest::newRow("unbalanced") << ".a:has-text(x" << true << "";
        QTest::newRow("empty text") << ".a:has-text()" << true << "";
        // Both 0 and 256 fail while 1 and 2 compile, so the count is bounded on both sides.
        QTest::newRow(":upward(0)") << ".a:upward(0)" << true << "";
        QTest::newRow(":upward(256)") << ".a:upward(256)" << true << "";
        QTest::newRow(":matches-css() without a value") << "a:matches-css(position)" << true << "";
        QTest::newRow("an action before the end") << ".a:remove() span" << true << "";
        QTest::newRow(":remove() with an argument") << ".a:remove(x)" << true << "";
        QTest::newRow("unsupported operator") << ".a:others()" << true << "";
        QTest::newRow("combinator first") << "> .a:has-text(x)" << true << "";
        // :style() values are refused if they load a resource (URL in any case), close the block,
        // use a CSS escape or leave a string open.
        QTest::newRow(":style() loading a resource")
            << ".a:style(background: URL(https://x.example/t.png))" << true << "";
        QTest::newRow(":style() closing its block")
            << ".a:style(color: red} body {color: red)" << true << "";
        QTest::newRow(":style() with an escape") << ".a:style(content: '\\75 rl(')" << true << "";
        QTest::newRow(":style() with an open string") << ".a:style(content: 'x)" << true << "";
        // Braces are refused in the selector itself and inside :matches-media() as well.
        QTest::newRow("a brace in the selector") << "a{}:has-text(x)" << true << "";
        QTest::newRow(":matches-media() with a block")
            << ".a:matches-media(all{}):style(color: red)" << true << "";
    }

    void compile()
    {
        QFETCH(QString, selector);
        QFETCH(bool, cssHas);
        QFETCH(QString, program);
        const std::string text = selector.toStdString();
        // The program is compared as text, so an empty string is what marks a dropped selector.
        QCOMPARE(QString::fromStdString(compileProceduralSelector(text, cssHas)), program);
    }

    // Native :has() and :not() are Plain. A procedural operator anywhere, even nested in :has(),
    // or an action makes a selector Procedural, and an unknown pseudo-class makes it Unsupported.
    void kind_data()
    {
        QTest::addColumn<QString>("selector");
        QTest::addColumn<int>("kind");

        QTest::newRow("plain") << "div.ad > a" << int(SelectorKind::Plain);
        QTest::newRow("native :has() and :not()")
            << "div:has(> a):not(.x)" << int(SelectorKind::Plain);
        QTest::newRow("procedural") << "div:has-text(x)" << int(SelectorKind::Procedural);
        QTest::newRow("procedural inside :has()")
            << "div:has(a:upward(1))" << int(SelectorKind::Procedural);
        QTest::newRow("action") << "body:style(overflow: auto)" << int(SelectorKind::Procedural);
        QTest::newRow("unsupported") << "div:matches-prop(x)" << int(SelectorKind::Unsupported);
    }

    void kind()
    {
        QFETCH(QString, selector);
        QFETCH(int, kind);
        // The enum is compared as an int because the table column stores it that way.
        QCOMPARE(int(selectorKind(selector.toStdString())), kind);
    }

    void operatorNames()
    {
        // Only procedural parts are listed, in order and without arguments. The native :has() is
        // left out, while :not() is listed because it wraps :has-text().
        const std::vector<std::string> names =
            proceduralOperatorsOf("div:has(> a):not(:has-text(x)):upward(2):style(color: red)");
        QCOMPARE(names, (std::vector<std::string> {"not", "has-text", "upward", "style"}));
    }
};

// Runs without a GUI application object; the moc include is needed for the Q_OBJECT class defined
// in this file.
QTEST_GUILESS_MAIN(TestProceduralSelector)
#include "tst_proceduralselector.moc"
