// Procedural hiding rules in the real web engine: each row compiles one rule of a list through the
// parser and the filter engine into the hiding script the tab installs (document creation,
// application world, every frame), loads a local page with nested elements, text and styles, and
// checks the element the rule targets and a look-alike it must leave alone, first on the page as
// loaded and then after the page changed (elements added later, an attribute switched).

#include "engine/webenginecompat.h"
#include "filter/filterengine.h"
#include "filter/filterparser.h"
#include "filter/proceduralscript.h"
#include "support/localhttpserver.h"
#include "support/webenginetest.h"

#include <QSignalSpy>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

#include <memory>

using namespace orv;
using orv::test::HttpResponse;

namespace {

// Reserved in main before the web engine is prepared, because the host rule there embeds it;
// initTestCase then listens on the same port, so site.test reaches m_server.
quint16 serverPort = 0;

// Both the address each row loads and the address handed to cosmeticFor, so the rules chosen for
// the script are the ones for this page; its path /pfad/ is what the :matches-path() row tests
// against.
const QByteArray pageUrl = "http://site.test/pfad/seite.html";

// build(s) writes one set of elements whose ids end in s: at parse time with "", later with "-2".
// flip() switches an attribute without touching the element tree. The elements after the script
// exist once; the other functions change them where a batch of changes touches little of the
// page: an element added deep inside, text changed in place, an attribute of an ancestor
// switched, an element inserted after another, texts swapped so that a match moves, a batch
// too large to take up before one paint.
const QByteArray pageHtml = R"HTML(<!doctype html><html><head><title>Seite</title>
<style>
.vor::before { content: "Werbung"; } .vor-frei::before { content: "Text"; }
.nach::after { content: "Werbung"; } .nach-frei::after { content: "Text"; }
.abs { position: absolute; left: -3000px; } .rel { position: relative; }
</style>
<script>
window.build = s => {
  const d = document.createElement('div');
  d.innerHTML = `
<section id="text${s}" class="karte"><p>Gesponsert: kaufen</p></section>
<section id="text-frei${s}" class="karte"><p>Nachrichten</p></section>
<div id="regex${s}" class="zahl"><span>ANZEIGE 42</span></div>
<div id="regex-frei${s}" class="zahl"><span>Anzeige ohne Zahl</span></div>
<div id="oben${s}" class="huelle"><div class="mitte"><span class="marke">x</span></div></div>
<div id="oben-frei${s}" class="huelle"><span class="marke">x</span></div>
<div id="xp${s}" class="xp"><b>fett</b></div><div id="xp-frei${s}" class="xp"><i>schräg</i></div>
<div id="css${s}" class="stil abs">a</div><div id="css-frei${s}" class="stil rel">b</div>
<div id="vor${s}" class="vor"></div><div id="vor-frei${s}" class="vor-frei"></div>
<div id="nach${s}" class="nach"></div><div id="nach-frei${s}" class="nach-frei"></div>
<div id="lang${s}" class="laenge">abcdefghijklmnopqrstuvwxyz</div>
<div id="lang-frei${s}" class="laenge">kurz</div>
<div id="attr${s}" class="at" data-ad-slot="7"></div><div id="attr-frei${s}" class="at" data-x="1"></div>
<div id="pfad${s}" class="mp">p</div><div id="pfad-frei${s}" class="mp-frei">p</div>
<div id="nicht${s}" class="n"><p>Werbung</p></div><div id="nicht-frei${s}" class="n"><p>Text</p></div>
<div id="hat${s}" class="h"><span class="innen">Werbung</span></div>
<div id="hat-frei${s}" class="h"><span class="innen">Text</span></div>
<div id="kind${s}" class="k"><b class="anzeige"></b></div><div id="kind-frei${s}" class="k"><i><b class="anzeige"></b></i></div>
<div id="entf${s}" class="entf">Werbung</div><div id="entf-frei${s}" class="entf">Text</div>
<div id="farbe${s}" class="farbe">Werbung</div><div id="farbe-frei${s}" class="farbe">Text</div>
<div id="ra${s}" class="ra" data-werbung="1">Werbung</div><div id="ra-frei${s}" class="ra" data-werbung="1">Text</div>
<div id="rk${s}" class="rk werbung">Werbung</div><div id="rk-frei${s}" class="rk werbung">Text</div>
<div id="wacht${s}" class="w" data-zustand="aus">Werbung</div><div id="wacht-frei${s}" class="w" data-zustand="aus">Text</div>`;
  document.body.appendChild(d);
};
window.flip = () => {
  for (const e of document.querySelectorAll('.w')) e.setAttribute('data-zustand', 'an');
};
const $ = id => document.getElementById(id);
window.wachse = () => {
  $('spaet-innen').insertAdjacentHTML('beforeend', '<i><b>Gesponsert</b></i>');
  $('spaet-frei-innen').insertAdjacentHTML('beforeend', '<i><b>Meldung</b></i>');
};
window.schreibe = () => { $('wort-innen').firstChild.data = 'Gesponsert'; };
window.schalte = () => { $('schalter').setAttribute('data-an', '1'); };
window.markiere = () => {
  $('rahmen').querySelector('.platz').insertAdjacentHTML('beforeend', '<span class="werbemarke"></span>');
  $('rahmen-frei').querySelector('.platz').insertAdjacentHTML('beforeend', '<span class="andere"></span>');
};
window.reihe = () => {
  $('anker').insertAdjacentHTML('afterend', '<div id="folge" class="folge">x</div>');
  $('anker-frei').insertAdjacentHTML('afterend', '<div id="folge-frei" class="folge">x</div>');
};
window.viele = () => {
  const d = document.createElement('div');
  d.innerHTML = '<div class="viel"><span>Text</span></div>'.repeat(40000)
    + '<div id="viel" class="viel"><span>Werbung</span></div><div id="viel-frei" class="viel"><span>Text</span></div>';
  document.body.appendChild(d);
};
window.tausche = () => {
  const a = $('tausch'), b = $('tausch-frei');
  a.firstElementChild.textContent = 'Text';
  b.firstElementChild.textContent = 'Werbung';
  a.id = 'tausch-alt';
  b.id = 'tausch';
  a.id = 'tausch-frei';
};
</script></head><body><script>build('')</script>
<section id="spaet" class="spaet"><div><p id="spaet-innen">Nachrichten</p></div></section>
<section id="spaet-frei" class="spaet"><div><p id="spaet-frei-innen">Nachrichten</p></div></section>
<section id="wort" class="wort"><p id="wort-innen">Nachrichten</p></section>
<section id="wort-frei" class="wort"><p>Nachrichten</p></section>
<div id="schalter" data-an="0"><div><div id="wi" class="wi">Werbung</div><div id="wi-frei" class="wi">Text</div></div></div>
<div id="rahmen" class="rahmen"><div><div class="platz"></div></div></div>
<div id="rahmen-frei" class="rahmen"><div><div class="platz"></div></div></div>
<div><div id="anker" class="anker">Anzeige</div></div><div><div id="anker-frei" class="anker">Text</div></div>
<div id="tausch" class="tausch"><p>Werbung</p></div><div id="tausch-frei" class="tausch"><p>Text</p></div>
</body></html>)HTML";

// What a rule did to an element X (a JavaScript expression that is true when done).
QString effectOf(const QString &effect)
{
    // Each expression names the element as a capital X, which done() replaces by a lookup; none of
    // them may contain another capital X, because every X is replaced.
    if (effect == QLatin1String("hidden"))
        return QStringLiteral("getComputedStyle(X).display==='none'");
    // getElementById gives null once :remove() has taken the element out; for the look-alike the
    // same expression is false while it still exists.
    if (effect == QLatin1String("removed"))
        return QStringLiteral("X===null");
    // The computed color comes back as "rgb(1, 2, 3)" with spaces, which is why the :style() row
    // sets exactly these numbers.
    if (effect == QLatin1String("styled"))
        return QStringLiteral("getComputedStyle(X).color==='rgb(1, 2, 3)'");
    if (effect == QLatin1String("noattr"))
        return QStringLiteral("!X.hasAttribute('data-werbung')");
    // Any other name ends here, in practice "noclass": the :remove-class(/^werb/) row takes
    // "werbung" away and leaves "rk".
    return QStringLiteral("!X.classList.contains('werbung')");
}

// The element that looks like the target but must stay: "text" -> "text-frei", "text-2" ->
// "text-frei-2".
QString lookAlike(const QString &id)
{
    // Ids from build('-2') carry the suffix last, so "-frei" goes before it: "text-2" chopped by
    // two is "text", plus "-frei-2" gives "text-frei-2"; every other id just gets "-frei".
    if (id.endsWith(QLatin1String("-2")))
        return id.chopped(2) + QStringLiteral("-frei-2");
    return id + QStringLiteral("-frei");
}

} // namespace

// All rows share one server, profile and page; each row replaces the page's scripts and loads the
// page again, so nothing one rule did carries into the next.
class TestProceduralHiding : public QObject
{
    Q_OBJECT
private:
    test::LocalHttpServer m_server;
    std::unique_ptr<QWebEngineProfile> m_profile;
    // The page uses the profile, which cleanupTestCase releases only after the page.
    std::unique_ptr<QWebEnginePage> m_page;

    // True only when the effect's expression holds for the element with this id, read from the
    // live page.
    bool done(const QString &effect, const QString &id)
    {
        QString check = effectOf(effect);
        // For effect "hidden" and id "text" this yields
        // getComputedStyle(document.getElementById('text')).display==='none'.
        check.replace(QLatin1Char('X'), QStringLiteral("document.getElementById('%1')").arg(id));
        // Runs in the main world while the hiding script lives in the application world; both see
        // the same document and computed styles, so the page's own view shows what the rule did.
        return test::evaluate(m_page.get(), check, QWebEngineScript::MainWorld).toBool();
    }

private Q_SLOTS:
    // One route serves the page; every other request to the server has no route.
    void initTestCase()
    {
        QVERIFY(m_server.listen(serverPort));
        HttpResponse page;
        page.body = pageHtml;
        m_server.route("site.test", "/pfad/seite.html", page);
        // A profile made with no name is off the record, so rows leave nothing on disk.
        m_profile = std::make_unique<QWebEngineProfile>();
        m_page = std::make_unique<QWebEnginePage>(m_profile.get());
    }

    // An empty id means the rule matches nothing as loaded, so only the state after the change is
    // checked.
    void rule_data()
    {
        QTest::addColumn<QString>("selector"); // of the rule site.test##selector
        QTest::addColumn<QString>("effect");
        QTest::addColumn<QString>("id"); // target; "-frei" added: the look-alike left alone
        QTest::addColumn<QString>("change"); // what the page does after load
        QTest::addColumn<QString>("laterId"); // the target after the change

        // Operators; each also applies to elements the page adds later.
        QTest::newRow(":has-text()") << ".karte:has-text(Gesponsert)"
                                     << "hidden"
                                     << "text"
                                     << "build('-2')"
                                     << "text-2";
        // The C++ "\\d" reaches the rule as \d; "ANZEIGE 42" matches /anzeige \d+/i despite its
        // case, "Anzeige ohne Zahl" has no number after the word.
        QTest::newRow(":has-text() expression") << ".zahl:has-text(/anzeige \\d+/i)"
                                                << "hidden"
                                                << "regex"
                                                << "build('-2')"
                                                << "regex-2";
        // From .marke two steps up is .marke to .mitte to .huelle, the element "oben"; the
        // look-alike has no .mitte, so ".mitte > .marke" never starts there.
        QTest::newRow(":upward() count") << ".mitte > .marke:upward(2)"
                                         << "hidden"
                                         << "oben"
                                         << "build('-2')"
                                         << "oben-2";
        // Climbs to the nearest ancestor matching .huelle instead of counting steps.
        QTest::newRow(":upward() selector") << ".mitte .marke:upward(.huelle)"
                                            << "hidden"
                                            << "oben"
                                            << "build('-2')"
                                            << "oben-2";
        // self::*[b] keeps a .xp element only with a <b> child; the look-alike holds <i>.
        QTest::newRow(":xpath()") << ".xp:xpath(self::*[b])"
                                  << "hidden"
                                  << "xp"
                                  << "build('-2')"
                                  << "xp-2";
        QTest::newRow(":matches-css()") << ".stil:matches-css(position: absolute)"
                                        << "hidden"
                                        << "css"
                                        << "build('-2')"
                                        << "css-2";
        // The computed content of ::before is the quoted string "Werbung", which the expression
        // finds; the look-alike's pseudo-element says "Text".
        QTest::newRow(":matches-css-before()") << "div:matches-css-before(content: /Werbung/)"
                                               << "hidden"
                                               << "vor"
                                               << "build('-2')"
                                               << "vor-2";
        QTest::newRow(":matches-css-after()") << "div:matches-css-after(content: /Werbung/)"
                                              << "hidden"
                                              << "nach"
                                              << "build('-2')"
                                              << "nach-2";
        // The target's text has 26 letters, at least 20; "kurz" has 4.
        QTest::newRow(":min-text-length()") << ".laenge:min-text-length(20)"
                                            << "hidden"
                                            << "lang"
                                            << "build('-2')"
                                            << "lang-2";
        // The attribute name is matched as an expression, so data-ad-slot with value 7 counts
        // while data-x does not.
        QTest::newRow(":matches-attr()") << ".at:matches-attr(/^data-ad/=\"7\")"
                                         << "hidden"
                                         << "attr"
                                         << "build('-2')"
                                         << "attr-2";
        // Of the two selectors only the first holds on /pfad/seite.html, so .mp is hidden and
        // .mp-frei, the look-alike, stays because no page path contains "anderer-pfad".
        QTest::newRow(":matches-path()")
            << ":matches-path(/\\/pfad\\//) .mp, :matches-path(/anderer-pfad/) .mp-frei"
            << "hidden"
            << "pfad"
            << "build('-2')"
            << "pfad-2";
        // The negation lets only a .n through whose text lacks "Text": "Werbung" passes, the
        // look-alike is excluded.
        QTest::newRow(":not() around :has-text()") << ".n:not(:has-text(Text))"
                                                   << "hidden"
                                                   << "nicht"
                                                   << "build('-2')"
                                                   << "nicht-2";
        // The procedural :has-text() sits inside :has(), so .h is chosen by what a descendant
        // says.
        QTest::newRow(":has() around :has-text()") << ".h:has(.innen:has-text(Werbung))"
                                                   << "hidden"
                                                   << "hat"
                                                   << "build('-2')"
                                                   << "hat-2";
        // Plain CSS: the style sheet where the engine takes :has(), the procedural engine else.
        QTest::newRow("plain :has()") << ".k:has(> .anzeige)"
                                      << "hidden"
                                      << "kind"
                                      << "build('-2')"
                                      << "kind-2";
        // At load data-zustand is "aus" on both .w, so nothing matches; flip() sets "an" on both
        // and :watch-attr() makes the rule look again, where the text then picks "wacht" and
        // spares "wacht-frei".
        QTest::newRow(":watch-attr()")
            << ".w[data-zustand=an]:has-text(Werbung):watch-attr(data-zustand)"
            << "hidden"
            << ""
            << "flip()"
            << "wacht";
        // Changes that touch little of the page: the result changes outside what was added.
        QTest::newRow("element added deep inside a match") << ".spaet:has-text(Gesponsert)"
                                                           << "hidden"
                                                           << ""
                                                           << "wachse()"
                                                           << "spaet";
        // Only a text node's data changes, no element is added; wort-frei keeps "Nachrichten".
        QTest::newRow("text changed in place") << ".wort:has-text(Gesponsert)"
                                               << "hidden"
                                               << ""
                                               << "schreibe()"
                                               << "wort";
        // The switched attribute is on #schalter, an ancestor of both .wi; after the switch their
        // text decides, so "wi" is hidden and "wi-frei" stays.
        QTest::newRow(":watch-attr() on an ancestor")
            << "[data-an=\"1\"] .wi:has-text(Werbung):watch-attr(data-an)"
            << "hidden"
            << ""
            << "schalte()"
            << "wi";
        // The added span is deep inside, but :upward(.rahmen) hides an ancestor of it; rahmen-frei
        // gets a span of another class and stays.
        QTest::newRow(":upward() target outside the added element")
            << ".platz > .werbemarke:upward(.rahmen)"
            << "hidden"
            << ""
            << "markiere()"
            << "rahmen";
        // The match is the anchor, already there, but the element to hide is the one inserted
        // after it; #folge-frei follows an anchor with "Text".
        QTest::newRow("element inserted after a match") << ".anker:has-text(Anzeige) + .folge"
                                                        << "hidden"
                                                        << ""
                                                        << "reihe()"
                                                        << "folge";
        // 40000 look-alikes come before the target in one batch; all of them must be looked at
        // within the 5 seconds the check waits.
        QTest::newRow("batch of 40000 elements, the target last") << ".viel:has-text(Werbung)"
                                                                  << "hidden"
                                                                  << ""
                                                                  << "viele()"
                                                                  << "viel";
        // tausche swaps texts and ids, so the element hidden at load becomes "tausch-frei" and
        // must be shown again, while the other one, now "tausch" with "Werbung", must be hidden;
        // the interim id "tausch-alt" avoids two elements sharing one id.
        QTest::newRow("match moves to another element") << ".tausch:has-text(Werbung)"
                                                        << "hidden"
                                                        << "tausch"
                                                        << "tausche()"
                                                        << "tausch";
        // Actions.
        QTest::newRow(":remove()") << ".entf:has-text(Werbung):remove()"
                                   << "removed"
                                   << "entf"
                                   << "build('-2')"
                                   << "entf-2";
        // !important lets the given color win over the page's own styles.
        QTest::newRow(":style()")
            << ".farbe:has-text(Werbung):style(color: rgb(1, 2, 3) !important)"
            << "styled"
            << "farbe"
            << "build('-2')"
            << "farbe-2";
        // Both .ra carry data-werbung; only the one whose text is "Werbung" loses it.
        QTest::newRow(":remove-attr()") << ".ra:has-text(Werbung):remove-attr(data-werbung)"
                                        << "noattr"
                                        << "ra"
                                        << "build('-2')"
                                        << "ra-2";
        QTest::newRow(":remove-class()") << ".rk:has-text(Werbung):remove-class(/^werb/)"
                                         << "noclass"
                                         << "rk"
                                         << "build('-2')"
                                         << "rk-2";
    }

    // Each row compiles its rule into a hiding script, installs it, loads the page, checks target
    // and look-alike, runs the change and checks again.
    void rule()
    {
        QFETCH(QString, selector);
        QFETCH(QString, effect);
        QFETCH(QString, id);
        QFETCH(QString, change);
        QFETCH(QString, laterId);

        // For the first row this is "site.test##.karte:has-text(Gesponsert)".
        const std::string rules = "site.test##" + selector.toStdString();
        std::vector<core::ParsedList> lists;
        lists.push_back(core::parseFilterText(rules));
        // A rule the parser refused would leave nothing to check, so the row stops here instead of
        // passing on an empty result.
        QCOMPARE(lists.front().rejected, 0);
        const auto engine = core::FilterEngine::build(std::move(lists));
        core::CosmeticCapabilities caps;
        // Tells the script builder whether this engine takes :has() in a style sheet, which
        // decides where the plain :has() row's rule goes.
        caps.cssHas = app::compat::cssHasSelector();
        const std::string script =
            core::buildHidingScript(engine->cosmeticFor(pageUrl.toStdString()), caps);
        // An empty script means no rule reached the page.
        QVERIFY(!script.empty());

        QWebEngineScriptCollection &scripts = m_page->scripts();
        // Removes the previous row's script, so only this row's rule acts on the page.
        scripts.clear();
        QWebEngineScript hiding;
        hiding.setName(QStringLiteral("orv-ausblenden"));
        hiding.setSourceCode(QString::fromStdString(script));
        // Installed at document creation so the rule is in place before the page's inline
        // build('') writes the first elements.
        hiding.setInjectionPoint(QWebEngineScript::DocumentCreation);
        // The application world keeps the script's own variables apart from the page's
        // window.build and the others.
        hiding.setWorldId(QWebEngineScript::ApplicationWorld);
        hiding.setRunsOnSubFrames(true);
        scripts.insert(hiding);

        // The spy exists before load so a quick finish is not missed.
        QSignalSpy finished(m_page.get(), &QWebEnginePage::loadFinished);
        m_page->load(QUrl(QString::fromLatin1(pageUrl)));
        QVERIFY(finished.wait(15000));
        // The signal's first argument is whether the load succeeded.
        QVERIFY(finished.first().first().toBool());

        if (!id.isEmpty()) {
            // Retried because the script may act only some time after the load has finished.
            QTRY_VERIFY_WITH_TIMEOUT(done(effect, id), 5000);
            QVERIFY(!done(effect, lookAlike(id)));
        }

        // The trailing ";0" makes the evaluated value a plain number rather than whatever the
        // change function returns.
        test::evaluate(m_page.get(), change + QStringLiteral(";0"), QWebEngineScript::MainWorld);
        // The later target must get the effect within 5 seconds, and its look-alike must be
        // without it at that point.
        QTRY_VERIFY_WITH_TIMEOUT(done(effect, laterId), 5000);
        QVERIFY(!done(effect, lookAlike(laterId)));
    }

    void cleanupTestCase()
    {
        // The page is released before the profile it was made with.
        m_page.reset();
        m_profile.reset();
    }
};

int main(int argc, char **argv)
{
    // The port is taken before preparing the engine, since the MAP rule below sends every *.test
    // host to it.
    serverPort = test::reserveLocalPort();
    test::prepareWebEngineTest(QStringLiteral("MAP *.test 127.0.0.1:%1").arg(serverPort));
    return test::runWebEngineTest<TestProceduralHiding>(argc, argv);
}

#include "tst_proceduralhiding.moc"
