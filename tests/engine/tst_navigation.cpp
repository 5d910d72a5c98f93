// Main-frame navigations in the real web engine: when the tab takes over a new document, how an
// HTTPS upgrade ends, and what the fingerprinting protection returns to a page. Plain HTTP goes
// to a local server; HTTPS goes through a local TLS front (the self-signed certificate of
// tests/data/engine, accepted with --ignore-certificate-errors) to the same server, which sees
// those requests with the header "X-Tls".

#include "app/paths.h"
#include "engine/browserengine.h"
#include "engine/browsertab.h"
#include "engine/browserview.h"
#include "engine/orvpage.h"
#include "engine/orvscheme.h"
#include "filter/filterliststore.h"
#include "profile/profilesession.h"
#include "shields/shieldsstore.h"
#include "support/localhttpserver.h"
#include "support/localtlsfront.h"
#include "support/webenginetest.h"
#include "userdata/userdata.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEngineLoadingInfo>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <unistd.h>

using namespace orv;
using namespace orv::app;
using orv::test::evaluate;
using orv::test::HttpRequest;
using orv::test::HttpResponse;

namespace {

quint16 httpPort = 0;
quint16 tlsPort = 0;

HttpResponse page(const QByteArray &title, const QByteArray &body = "<p>x</p>")
{
    HttpResponse response;
    response.body = "<!doctype html><html><head><title>" + title + "</title></head><body>" + body
        + "</body></html>";
    return response;
}

HttpResponse redirect(const QByteArray &location)
{
    HttpResponse response;
    response.status = 302;
    response.headers = {{"Location", location}};
    return response;
}

bool overTls(const HttpRequest &request)
{
    return request.headers.contains("x-tls");
}

// Loads the address and waits until a load of its host has finished (an earlier load's late
// report does not count).
bool loadAndWait(BrowserTab *tab, const QString &url)
{
    const QString host = QUrl(url).host();
    bool finished = false;
    const auto watch = QObject::connect(tab->page(), &QWebEnginePage::loadingChanged, tab,
        [&finished, &host](const QWebEngineLoadingInfo &info) {
            if (info.status() != QWebEngineLoadingInfo::LoadStartedStatus
                && info.url().host() == host)
                finished = true;
        });
    tab->load(url);
    const bool done = QTest::qWaitFor([&finished] { return finished; }, 15000);
    QObject::disconnect(watch);
    return done;
}

// Waits until the program's error page is on screen.
bool errorPageShown(BrowserTab *tab)
{
    return QTest::qWaitFor(
        [tab] {
            return evaluate(
                tab->page(), QStringLiteral("document.body ? document.body.innerText : ''"))
                .toString()
                .contains(QLatin1String("Erneut versuchen"));
        },
        15000);
}

// Each reading a fingerprinting script takes, taken twice in this document and once more in a
// fresh about:blank frame and in a srcdoc frame of it. Sets window.__fp to a JSON text of the
// readings, or to "unstable: <name>" when the same data read twice gave two values.
const char fingerprintProbe[] = R"JS((() => {
    const draw = (doc) => {
        const c = doc.createElement('canvas'); c.width = 220; c.height = 40;
        const x = c.getContext('2d'); x.fillStyle = '#f60'; x.fillRect(0, 0, 220, 40);
        x.fillStyle = '#069'; x.font = '18px sans-serif'; x.fillText('Veilport 1.1', 4, 26);
        return [c, x];
    };
    const readings = (doc) => {
        const [c, x] = draw(doc);
        const out = {
            dataUrl: () => c.toDataURL(),
            imageData: () => Array.from(x.getImageData(0, 0, 220, 40).data).join(),
            text: () => String(x.measureText('Veilport misst Text').width),
        };
        const gl = doc.createElement('canvas').getContext('webgl');
        if (gl) out.pixels = () => { const b = new Uint8Array(64 * 64 * 4);
            gl.clearColor(0.2, 0.4, 0.6, 1); gl.clear(gl.COLOR_BUFFER_BIT);
            gl.readPixels(0, 0, 64, 64, gl.RGBA, gl.UNSIGNED_BYTE, b); return Array.from(b).join(); };
        return out;
    };
    const take = (read) => {
        const result = {};
        for (const name in read) {
            const first = read[name](), second = read[name]();
            if (first !== second) throw 'unstable: ' + name;
            result[name] = first;
        }
        return result;
    };
    const audio = async () => {
        const render = async () => {
            const ctx = new OfflineAudioContext(1, 5000, 44100);
            const osc = ctx.createOscillator(); osc.type = 'triangle'; osc.frequency.value = 1000;
            const comp = ctx.createDynamicsCompressor(); osc.connect(comp); comp.connect(ctx.destination);
            osc.start(0);
            const buffer = await ctx.startRendering();
            return Array.from(buffer.getChannelData(0).slice(0, 2000)).join();
        };
        const first = await render(), second = await render();
        if (first !== second) throw 'unstable: samples';
        return first;
    };
    (async () => {
        try {
            const top = take(readings(document));
            top.samples = await audio();
            const blank = document.createElement('iframe');
            document.body.appendChild(blank);
            const inBlank = take(readings(blank.contentWindow.document));
            const srcdoc = document.createElement('iframe');
            srcdoc.srcdoc = '<p>innen</p>';
            const loaded = new Promise((resolve) => srcdoc.onload = resolve);
            document.body.appendChild(srcdoc);
            await loaded;
            const inSrcdoc = take(readings(srcdoc.contentWindow.document));
            window.__fp = JSON.stringify({top, inBlank, inSrcdoc});
        } catch (e) {
            window.__fp = String(e);
        }
    })();
    return 0;
})())JS";

QJsonObject fingerprintOf(BrowserTab *tab)
{
    evaluate(tab->page(), QString::fromUtf8(fingerprintProbe), QWebEngineScript::MainWorld);
    QString text;
    const bool answered = QTest::qWaitFor(
        [&] {
            text = evaluate(
                tab->page(), QStringLiteral("window.__fp || ''"), QWebEngineScript::MainWorld)
                       .toString();
            return !text.isEmpty();
        },
        15000);
    if (!answered || !text.startsWith(QLatin1Char('{')))
        qWarning("fingerprint probe: %s", qPrintable(text.left(200)));
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

} // namespace

class TestNavigation : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<BrowserEngine> m_engine;
    std::unique_ptr<BrowserTab> m_tab;
    test::LocalHttpServer m_server;
    test::LocalTlsFront m_tls;
    QDateTime m_started = QDateTime::currentDateTime().addSecs(-1);
    QTemporaryDir m_downloads; // where the file a link downloads goes, away from the home folder

    int requests(const QByteArray &host, const QByteArray &path, bool tls) const
    {
        int found = 0;
        for (const HttpRequest &request : m_server.requests()) {
            if (request.host == host && request.path() == path && overTls(request) == tls)
                ++found;
        }
        return found;
    }

    void upgradeSite(const QString &site)
    {
        core::SiteShields shields = m_engine->shields().defaults();
        shields.httpsUpgrade = true;
        m_engine->shields().setSite(site, shields);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_server.listen(httpPort));
        QVERIFY(m_tls.listen(tlsPort, httpPort));
        m_server.setHandler([](const HttpRequest &request) {
            const QByteArray path = request.path();
            if (request.host == "up.test")
                return page(overTls(request) ? "Sicher" : "Unsicher");
            if (request.host == "bounce.test") // the HTTPS address sends to plain HTTP
                return overTls(request) ? redirect("http://bounce.test/start") : page("Schleife");
            if (request.host == "pingpong.test") // and the plain one sends back
                return overTls(request) ? redirect("http://pingpong.test/start")
                                        : redirect("https://pingpong.test/start");
            if (path == "/leer") {
                HttpResponse empty;
                empty.status = 204;
                return empty;
            }
            if (path == "/daten.bin") {
                HttpResponse file;
                file.contentType = "application/octet-stream";
                file.body = QByteArray(2048, 'x');
                file.headers = {{"Content-Disposition", "attachment; filename=daten.bin"}};
                return file;
            }
            if (path == "/werbung.html")
                return page("Werbung",
                    "<script src=\"http://script.ioam.de/iam.js\"></script>"
                    "<div class=werbung>Werbung</div>"
                    "<a id=leer href=\"http://noscript.test/leer\">leer</a>"
                    "<a id=datei href=\"http://noscript.test/daten.bin\">datei</a>");
            return page("Seite");
        });

        QVERIFY(core::saveOwnRules(core::filterDir(), QStringLiteral("site.test##.werbung\n")));
        std::unique_ptr<ProfileSession> session =
            ProfileSession::create(QStringLiteral("Navigation"), false, QStringLiteral("pw-12345"));
        m_engine = std::make_unique<BrowserEngine>(std::move(session));
        m_engine->userData()->downloadFolder = m_downloads.path();
        core::SiteShields defaults = m_engine->shields().defaults();
        defaults.httpsUpgrade = false;
        m_engine->shields().setDefaults(defaults);
        core::SiteShields noScript = defaults;
        noScript.blockScripts = true;
        m_engine->shields().setSite(QStringLiteral("noscript.test"), noScript);
        core::SiteShields noFingerprinting = defaults;
        noFingerprinting.fingerprinting = false;
        m_engine->shields().setSite(QStringLiteral("fp-off.test"), noFingerprinting);
        QSignalSpy shieldsChanged(m_engine.get(), &BrowserEngine::shieldsChanged);
        QVERIFY(shieldsChanged.wait(5000));

        m_tab = std::make_unique<BrowserTab>(m_engine.get(), false, nullptr);
        m_tab->view()->resize(800, 600);
        m_tab->view()->show();
    }

    // A tab that has no page yet, and is never shown, names the address it is loading from the
    // moment it is asked for, before the engine starts on it, so a window closed or stored early
    // keeps it; the document's own address follows once it arrives. A first navigation that
    // brings no document leaves the tab without an address.
    void freshTabNamesItsAddress_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("arrived");
        QTest::newRow("page") << "http://site.test/erst.html"
                              << "http://site.test/erst.html";
        QTest::newRow("internal") << "orv://start/"
                                  << "orv://start/";
        QTest::newRow("204") << "http://noscript.test/leer"
                             << "";
    }

    void freshTabNamesItsAddress()
    {
        QFETCH(QString, url);
        QFETCH(QString, arrived);
        BrowserTab tab(m_engine.get(), false, nullptr);
        tab.load(url);
        QCOMPARE(tab.currentUrl(), url);
        QVERIFY(tab.isLoading());
        QVERIFY(QTest::qWaitFor([&tab] { return !tab.isLoading(); }, 15000));
        QCOMPARE(tab.currentUrl(), arrived);
        QVERIFY(!tab.view()->isVisible());
    }

    // Once the upgraded page is there, a later failure of its address is an ordinary failure:
    // the program's error page, no silent return to plain HTTP.
    void upgradeIsForgottenOnceItsPageArrived()
    {
        upgradeSite(QStringLiteral("up.test"));
        QVERIFY(loadAndWait(m_tab.get(), QStringLiteral("http://up.test/seite.html")));
        QCOMPARE(m_tab->title(), QStringLiteral("Sicher"));
        QCOMPARE(m_tab->currentUrl(), QStringLiteral("https://up.test/seite.html"));
        QCOMPARE(m_tab->stats().upgraded.load(), 1);

        m_tls.shutDown();
        m_server.clearRequests();
        m_tab->reload(true);
        QTRY_COMPARE_WITH_TIMEOUT(
            m_tab->failedUrl(), QStringLiteral("https://up.test/seite.html"), 15000);
        QVERIFY(errorPageShown(m_tab.get()));
        QVERIFY(!m_engine->shields().isHttpsFailed(QStringLiteral("up.test")));
        QCOMPARE(requests("up.test", "/seite.html", false), 0);
        QVERIFY(m_tls.listen(tlsPort, httpPort));
    }

    // An HTTPS address that sends the browser back to plain HTTP is loaded over HTTP once; the
    // site is no longer upgraded.
    void bounceToPlainHttpLoadsOnce()
    {
        upgradeSite(QStringLiteral("bounce.test"));
        m_server.clearRequests();
        QVERIFY(loadAndWait(m_tab.get(), QStringLiteral("http://bounce.test/start")));
        QCOMPARE(m_tab->title(), QStringLiteral("Schleife"));
        QCOMPARE(m_tab->currentUrl(), QStringLiteral("http://bounce.test/start"));
        QVERIFY(m_tab->failedUrl().isEmpty());
        QVERIFY(m_engine->shields().isHttpsFailed(QStringLiteral("bounce.test")));
        QCOMPARE(requests("bounce.test", "/start", true), 1);
        QCOMPARE(requests("bounce.test", "/start", false), 1);
    }

    // A site whose two addresses send to each other ends on the error page, and the tab does not
    // start over by itself.
    void siteLoopEndsOnTheErrorPage()
    {
        upgradeSite(QStringLiteral("pingpong.test"));
        m_server.clearRequests();
        m_tab->load(QStringLiteral("http://pingpong.test/start"));
        QTRY_VERIFY_WITH_TIMEOUT(!m_tab->failedUrl().isEmpty(), 15000);
        QVERIFY(errorPageShown(m_tab.get()));
        QVERIFY(m_engine->shields().isHttpsFailed(QStringLiteral("pingpong.test")));
        const int seen = m_server.count("pingpong.test", "/start");
        QVERIFY(seen > 0 && seen <= 25);
        // Another page loads after it; nothing went on meanwhile.
        QVERIFY(loadAndWait(m_tab.get(), QStringLiteral("http://site.test/seite.html")));
        QCOMPARE(m_server.count("pingpong.test", "/start"), seen);
    }

    // A navigation that brings no document (a 204 answer, a download) leaves the page on screen
    // as it was: counters, address, element hiding and JavaScript.
    void documentlessNavigationKeepsThePage_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QByteArray>("path");
        QTest::newRow("204") << "leer" << QByteArray("/leer");
        QTest::newRow("download") << "datei" << QByteArray("/daten.bin");
    }
    void documentlessNavigationKeepsThePage()
    {
        QFETCH(QString, link);
        QFETCH(QByteArray, path);
        const QString address = QStringLiteral("http://site.test/werbung.html");
        QVERIFY(loadAndWait(m_tab.get(), address));
        QCOMPARE(m_tab->stats().blocked.load(), 1);
        const QString hiding = m_tab->cosmeticScript();
        QVERIFY(hiding.contains(QLatin1String("werbung")));
        QVERIFY(m_tab->page()->settings()->testAttribute(QWebEngineSettings::JavascriptEnabled));

        m_server.clearRequests();
        bool ended = false;
        const auto watch = connect(m_tab->page(), &QWebEnginePage::loadingChanged, this,
            [&ended](const QWebEngineLoadingInfo &info) {
                if (info.status() != QWebEngineLoadingInfo::LoadStartedStatus)
                    ended = true;
            });
        evaluate(
            m_tab->page(), QStringLiteral("document.getElementById('%1').click();0").arg(link));
        QTRY_COMPARE_WITH_TIMEOUT(m_server.count("noscript.test", path), 1, 15000);
        QTRY_VERIFY_WITH_TIMEOUT(ended, 15000);
        disconnect(watch);

        QCOMPARE(m_tab->currentUrl(), address);
        QCOMPARE(m_tab->displayUrl(), address);
        QCOMPARE(m_tab->stats().blocked.load(), 1);
        QCOMPARE(m_tab->stats().blockedUrls(),
            QStringList {QStringLiteral("http://script.ioam.de/iam.js")});
        QCOMPARE(m_tab->cosmeticScript(), hiding);
        const QList<QWebEngineScript> scripts =
            m_tab->page()->scripts().find(QStringLiteral("orv-ausblenden"));
        QCOMPARE(scripts.size(), 1);
        QCOMPARE(scripts.first().sourceCode(), hiding);
        QVERIFY(m_tab->page()->settings()->testAttribute(QWebEngineSettings::JavascriptEnabled));
        QVERIFY(m_tab->failedUrl().isEmpty());

        // A navigation that does bring its document starts the page afresh.
        QVERIFY(loadAndWait(m_tab.get(), QStringLiteral("http://noscript.test/seite.html")));
        QCOMPARE(m_tab->stats().blocked.load(), 0);
        QCOMPARE(m_tab->currentUrl(), QStringLiteral("http://noscript.test/seite.html"));
        QVERIFY(!m_tab->cosmeticScript().contains(QLatin1String("werbung")));
        QVERIFY(!m_tab->page()->settings()->testAttribute(QWebEngineSettings::JavascriptEnabled));
    }

    // Each noisy reading is the same when read twice, also in frames made by the page itself;
    // another site or another run reads another value.
    void fingerprintNoiseIsStablePerSiteAndRun()
    {
        const QByteArray seedA(32, 'a');
        const QByteArray seedB(32, 'b');
        m_engine->setFingerprintSeed(seedA);
        QHash<QString, QJsonObject> seen;
        for (const char *host : {"fp-a.test", "www.fp-a.test", "fp-b.test", "fp-off.test"}) {
            QVERIFY(loadAndWait(
                m_tab.get(), QStringLiteral("http://%1/seite.html").arg(QLatin1String(host))));
            seen.insert(QLatin1String(host), fingerprintOf(m_tab.get()));
        }
        m_engine->setFingerprintSeed(seedB);
        QVERIFY(loadAndWait(m_tab.get(), QStringLiteral("http://fp-a.test/seite.html")));
        const QJsonObject restarted = fingerprintOf(m_tab.get());

        const QJsonObject a = seen.value(QStringLiteral("fp-a.test"));
        const QJsonObject real = seen.value(QStringLiteral("fp-off.test")).value("top").toObject();
        const QJsonObject top = a.value("top").toObject();
        QVERIFY(top.contains("dataUrl") && top.contains("samples") && top.contains("text"));
        // A probe that failed leaves readings out, and missing ones would pass every comparison
        // below: each site and run read everything the first one did.
        const auto complete = [&top](const QJsonObject &reading) {
            for (const char *part : {"top", "inBlank", "inSrcdoc"}) {
                const QJsonObject values = reading.value(QLatin1String(part)).toObject();
                if (values.isEmpty())
                    return false;
                for (auto value = values.begin(); value != values.end(); ++value) {
                    if (value.value().toString().isEmpty())
                        return false;
                }
            }
            return reading.value("top").toObject().keys() == top.keys();
        };
        for (auto reading = seen.cbegin(); reading != seen.cend(); ++reading)
            QVERIFY2(complete(reading.value()), qPrintable(reading.key()));
        QVERIFY2(complete(restarted), "second run");
        QCOMPARE(seen.value(QStringLiteral("www.fp-a.test")), a);
        // Fresh frames of the page read what the page reads.
        for (const char *frame : {"inBlank", "inSrcdoc"}) {
            const QJsonObject inFrame = a.value(QLatin1String(frame)).toObject();
            for (const QString &name : inFrame.keys())
                QVERIFY2(inFrame.value(name) == top.value(name), frame);
        }
        const QJsonObject other = seen.value(QStringLiteral("fp-b.test")).value("top").toObject();
        const QJsonObject rerun = restarted.value("top").toObject();
        for (const QString &name : top.keys()) {
            QVERIFY2(top.value(name) != real.value(name), qPrintable(name));
            QVERIFY2(other.value(name) != top.value(name), qPrintable(name));
            QVERIFY2(rerun.value(name) != top.value(name), qPrintable(name));
        }
    }

    // Private profiles come and go while the web engine runs, without touching the environment
    // or the application's names.
    void privateProfileLeavesTheEnvironmentAlone()
    {
        char **environmentBefore = environ;
        const char *dataHomeBefore = std::getenv("XDG_DATA_HOME");
        const QString organization = QCoreApplication::organizationName();
        {
            BrowserTab tab(m_engine.get(), true, nullptr);
            QVERIFY(tab.page()->profile()->isOffTheRecord());
            QVERIFY(loadAndWait(&tab, QStringLiteral("http://site.test/seite.html")));
            QCOMPARE(tab.title(), QStringLiteral("Seite"));
        }
        m_engine->releasePrivateProfile(0);
        QVERIFY(environ == environmentBefore);
        QVERIFY(std::getenv("XDG_DATA_HOME") == dataHomeBefore);
        QCOMPARE(QCoreApplication::organizationName(), organization);
    }

    void nothingOutsideTheWorkingFolder()
    {
        m_tab.reset();
        QCOMPARE(saveFailure(m_engine->shutdown()), QString());
        m_engine.reset();
        const QString home = QDir::homePath();
        const QStringList ours = {core::profilesDir(), core::filterDir(),
            core::dataDir() + QStringLiteral("/fehler.log")};
        QStringList leaks;
        QDirIterator it(home, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System,
            QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (std::any_of(ours.cbegin(), ours.cend(), [&path](const QString &own) {
                    return path.startsWith(own) || own.startsWith(path);
                }))
                continue;
            // The session bus of the test display is not the browser's. Chromium opens the
            // desktop's shared certificate store under ~/.pki on its first HTTPS connection;
            // it holds no browsing data.
            const QFileInfo info(path);
            if (info.isDir() || path.contains(QLatin1String("/.dbus/"))
                || path.contains(QLatin1String("/.pki/nssdb/")) || info.lastModified() < m_started)
                continue;
            leaks.append(path.mid(home.size()));
        }
        QVERIFY2(leaks.isEmpty(), qPrintable(leaks.join(QLatin1Char('\n'))));
    }
};

int main(int argc, char **argv)
{
    httpPort = test::reserveLocalPort();
    tlsPort = test::reserveLocalPort();
    const QString rules = QStringLiteral("MAP *.test:443 127.0.0.1:%1, MAP *.test 127.0.0.1:%2, "
                                         "MAP *.ioam.de 127.0.0.1:%2")
                              .arg(tlsPort)
                              .arg(httpPort);
    test::prepareWebEngineTest(rules, "--ignore-certificate-errors");
    return test::runWebEngineTest<TestNavigation>(argc, argv);
}

#include "tst_navigation.moc"
