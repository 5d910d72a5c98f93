// The fingerprinting protection against a page that tries to go around it or to see it, in the
// real web engine: every route to a canvas, WebGL or audio reading (the page, offscreen
// canvases, workers of every kind, frames the page makes) gets the same keyed noise; replaced
// functions look like the engine's own; pixels and samples the page supplied itself read back
// exactly. Two sites and a site without protection go to a local server through Chromium's
// host-resolver rules.

#include "engine/browserengine.h"
#include "engine/browsertab.h"
#include "engine/browserview.h"
#include "engine/orvpage.h"
#include "profile/profilesession.h"
#include "shields/shieldsstore.h"
#include "support/localhttpserver.h"
#include "support/webenginetest.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <QWebEngineLoadingInfo>
#include <QWebEngineScript>

#include <memory>

using namespace orv;
using namespace orv::app;
using orv::test::evaluate;
using orv::test::HttpRequest;
using orv::test::HttpResponse;

namespace {

// Port of the local server, reserved in main before the test object exists; initTestCase listens
// on it and the host-resolver rule sends every *.test host to it.
quint16 httpPort = 0;

// Readings and shapes, the same text in the page, its frames and its workers. fpMeasure draws
// text on an offscreen canvas and reads it three ways (image data, PNG, WebGL pixels); fpShape
// describes a property the way a page could compare it with the engine's own.
const char library[] = R"JS(
function fpLib(scope) {
  const hash = (u) => { let h = 2166136261;
    for (let i = 0; i < u.length; i++) h = Math.imul(h ^ u[i], 16777619) >>> 0;
    return h.toString(16); };
  const text = (x) => { x.fillStyle = '#f60'; x.fillRect(0, 0, 200, 40); x.fillStyle = '#069';
    x.font = '18px sans-serif'; x.fillText('Veilport 1.1', 4, 26); };
  scope.fpHash = hash;
  scope.fpMeasure = async () => {
    const c = new OffscreenCanvas(200, 40); const x = c.getContext('2d'); text(x);
    const out = [hash(x.getImageData(0, 0, 200, 40).data)];
    const b = await c.convertToBlob();
    out.push(hash(new Uint8Array(await b.arrayBuffer())));
    const g = new OffscreenCanvas(32, 32).getContext('webgl');
    if (g) { const p = new Uint8Array(32 * 32 * 4); g.clearColor(0.2, 0.4, 0.6, 1);
      g.clear(g.COLOR_BUFFER_BIT); g.readPixels(0, 0, 32, 32, g.RGBA, g.UNSIGNED_BYTE, p);
      out.push(hash(p)); } else out.push('ohne WebGL');
    return out.join('/');
  };
  scope.fpCanvas = (doc) => { const c = doc.createElement('canvas'); c.width = 200; c.height = 40;
    text(c.getContext('2d')); return hash(new TextEncoder().encode(c.toDataURL())); };
  scope.fpShape = (o, p) => {
    const d = Object.getOwnPropertyDescriptor(o, p);
    if (!d) return 'fehlt';
    const r = {w: d.writable, e: d.enumerable, c: d.configurable};
    for (const k of ['value', 'get', 'set']) {
      const f = d[k];
      if (typeof f !== 'function') { r[k] = typeof f; continue; }
      let bad, made;
      try { f.call(Object.create(null)); bad = 'kein Fehler'; } catch (e) { bad = String(e) + '\n' + e.stack; }
      try { new f(); made = 'gebaut'; } catch (e) { made = String(e) + '\n' + e.stack; }
      r[k] = {text: Function.prototype.toString.call(f), string: String(f), name: f.name,
        length: f.length, keys: Reflect.ownKeys(f).map(String).join(),
        proto: Object.getPrototypeOf(f) === scope.Function.prototype,
        instance: f instanceof scope.Function, bad, made,
        own: JSON.stringify(Object.getOwnPropertyDescriptors(f),
          (k, v) => k === 'value' && v && typeof v === 'object' ? typeof v : v)};
    }
    return JSON.stringify(r);
  };
}
fpLib(self);
)JS";

// Worker scripts: each measures and answers its creator.
const char answerDedicated[] =
    "fpMeasure().then((r) => postMessage(r), (e) => postMessage('Fehler: ' + e));\n";
// A shared worker answers through the port of each connect event, so every page that connects gets
// its own measurement.
const char answerShared[] = "onconnect = (ev) => { const p = ev.ports[0];"
                            "fpMeasure().then((r) => p.postMessage(r),"
                            "(e) => p.postMessage('Fehler: ' + e)); };\n";
// The worker's own view of the replaced functions, for the shape table.
const char answerShapes[] =
    "postMessage(JSON.stringify({"
    "getImageData: fpShape(OffscreenCanvasRenderingContext2D.prototype, 'getImageData'),"
    "convertToBlob: fpShape(OffscreenCanvas.prototype, 'convertToBlob'),"
    "toString: fpShape(Function.prototype, 'toString'),"
    "cores: fpShape(WorkerNavigator.prototype, 'hardwareConcurrency'),"
    "href: fpShape(WorkerLocation.prototype, 'href'),"
    "worker: fpShape(self, 'Worker'),"
    "globals: Object.getOwnPropertyNames(self).sort().join()}));\n";

// Every route, each a promise of one reading. Workers made from a blob address lose the address
// right after they start, as pages often do.
const char routes[] = R"JS((() => {
  const ask = (w) => new Promise((resolve) => { w.onmessage = (e) => resolve(e.data);
    w.onerror = (e) => resolve('Fehler: ' + (e.message || 'Arbeiter')); });
  const askShared = (w) => new Promise((resolve) => { w.port.onmessage = (e) => resolve(e.data);
    w.onerror = () => resolve('Fehler: geteilter Arbeiter'); });
  const blobWorker = (type) => { const u = URL.createObjectURL(new Blob(
      [fpSource + fpAnswer], {type: 'text/javascript'}));
    const w = new Worker(u, {type}); URL.revokeObjectURL(u); return ask(w); };
  const frame = (setup) => new Promise((resolve) => { const f = document.createElement('iframe');
    setup(f); document.body.appendChild(f);
    const go = () => { try { const w = f.contentWindow; w.eval(fpSource);
      Promise.all([w.fpMeasure(), w.fpCanvas(w.document)]).then((r) => resolve(r.join('/')),
        (e) => resolve('Fehler: ' + e)); } catch (e) { resolve('Fehler: ' + e); } };
    if (setup === blankFrame) go(); else f.onload = go; });
  const blankFrame = () => {};
  const audio = async () => { const ctx = new OfflineAudioContext(1, 5000, 44100);
    const osc = ctx.createOscillator(); osc.type = 'triangle'; osc.frequency.value = 1000;
    const comp = ctx.createDynamicsCompressor(); osc.connect(comp); comp.connect(ctx.destination);
    osc.start(0); const b = await ctx.startRendering();
    const a = new Float32Array(2000); b.copyFromChannel(a, 0);
    return fpHash(new Uint8Array(b.getChannelData(0).buffer)) + '/' + fpHash(new Uint8Array(a.buffer)); };
  const glCanvas = () => { const c = document.createElement('canvas'); c.width = c.height = 32;
    const g = c.getContext('webgl'); if (!g) return 'ohne WebGL';
    const p = new Uint8Array(32 * 32 * 4); g.clearColor(0.2, 0.4, 0.6, 1); g.clear(g.COLOR_BUFFER_BIT);
    g.readPixels(0, 0, 32, 32, g.RGBA, g.UNSIGNED_BYTE, p); return fpHash(p); };
  const all = {
    canvas: () => fpCanvas(document),
    webgl: glCanvas,
    audio,
    offscreen: () => fpMeasure(),
    dedicated: () => ask(new Worker('/arbeiter.js')),
    module: () => ask(new Worker('/arbeiter.mjs', {type: 'module'})),
    blob: () => blobWorker('classic'),
    blobModule: () => blobWorker('module'),
    data: () => ask(new Worker('data:text/javascript,' + encodeURIComponent(fpSource + fpAnswer))),
    nested: () => ask(new Worker('/verschachtelt.js')),
    importScripts: () => ask(new Worker('/laden.js')),
    shared: () => askShared(new SharedWorker('/geteilt.js')),
    blankFrame: () => frame(blankFrame),
    srcdocFrame: () => frame((f) => { f.srcdoc = '<p>innen</p>'; }),
    javascriptFrame: () => frame((f) => { f.src = "javascript:'<p>innen</p>'"; }),
  };
  (async () => { const out = {};
    for (const name in all) { try { out[name] = String(await all[name]()); }
      catch (e) { out[name] = 'Fehler: ' + e; } }
    window.__fp = JSON.stringify(out); })();
  return 0; })())JS";

// Pixels and samples the page supplies itself: each check answers "genau" when they read back
// as written.
const char exactChecks[] = R"JS((() => {
  const same = (a, b) => a.length === b.length && a.every((v, i) => v === b[i]) ? 'genau' : 'verändert';
  const canvas = (w, h) => { const c = document.createElement('canvas'); c.width = w; c.height = h; return c; };
  const out = {};
  { const c = canvas(120, 60), x = c.getContext('2d'); x.fillStyle = '#3a7bd5'; x.fillRect(0, 0, 120, 60);
    const d = x.getImageData(0, 0, 120, 60).data; const want = new Uint8ClampedArray(d.length);
    for (let i = 0; i < want.length; i += 4) { want[i] = 0x3a; want[i + 1] = 0x7b; want[i + 2] = 0xd5; want[i + 3] = 255; }
    out.solidFill = same(d, want);
    const o = canvas(120, 60), y = o.getContext('2d'); y.putImageData(new ImageData(want, 120, 60), 0, 0);
    out.solidDataUrl = c.toDataURL() === o.toDataURL() ? 'genau' : 'verändert'; }
  const own = new Uint8ClampedArray(64 * 48 * 4);
  for (let i = 0, t = 12345; i < own.length; i++) { t = Math.imul(t ^ (t >>> 15), 2246822507) + i >>> 0;
    own[i] = (i & 3) === 3 ? 255 : t & 255; }
  { const c = canvas(64, 48), x = c.getContext('2d'); x.putImageData(new ImageData(own.slice(), 64, 48), 0, 0);
    out.putImageData = same(x.getImageData(0, 0, 64, 48).data, own);
    const o = canvas(64, 48), y = o.getContext('2d'); y.drawImage(c, 0, 0);
    out.drawnUnscaled = same(y.getImageData(0, 0, 64, 48).data, own);
    const oc = new OffscreenCanvas(64, 48), z = oc.getContext('2d');
    z.putImageData(new ImageData(own.slice(), 64, 48), 0, 0);
    out.offscreenPut = same(z.getImageData(0, 0, 64, 48).data, own); }
  { const ctx = new OfflineAudioContext(2, 3000, 44100); const b = ctx.createBuffer(2, 3000, 44100);
    const want = new Float32Array(3000); for (let i = 0; i < want.length; i++) want[i] = Math.sin(i / 7) * 0.8;
    b.copyToChannel(want, 0); b.getChannelData(1).set(want);
    const back = new Float32Array(3000); b.copyFromChannel(back, 1);
    out.audioBuffer = same(b.getChannelData(0), want) === 'genau' && same(back, want) === 'genau' ? 'genau' : 'verändert'; }
  return JSON.stringify(out); })())JS";

// Each replaced function and accessor, in the page, in a frame of the page and in a worker.
struct ShapeRow
{
    // Row title in the test table and key in the JSON result; it is pasted inside single quotes in
    // the page script, so it must not contain a single quote.
    const char *name;
    // JavaScript run in the page and turned to text with String(); its value on the protected site
    // is compared character by character with the one on the unprotected site.
    const char *expression;
};
// The last three rows look through frames: one made on the spot that loads the library, one made
// on the spot that reads the page's function through its own Function.prototype.toString, and the
// frame from the page's markup, whose onload handler left its reading in window.__loadedFrame.
const ShapeRow shapeRows[] = {
    {"toDataURL", "fpShape(HTMLCanvasElement.prototype, 'toDataURL')"},
    {"toBlob", "fpShape(HTMLCanvasElement.prototype, 'toBlob')"},
    {"getContext", "fpShape(HTMLCanvasElement.prototype, 'getContext')"},
    {"canvas width", "fpShape(HTMLCanvasElement.prototype, 'width')"},
    {"getImageData", "fpShape(CanvasRenderingContext2D.prototype, 'getImageData')"},
    {"measureText", "fpShape(CanvasRenderingContext2D.prototype, 'measureText')"},
    {"fillText", "fpShape(CanvasRenderingContext2D.prototype, 'fillText')"},
    {"fillRect", "fpShape(CanvasRenderingContext2D.prototype, 'fillRect')"},
    {"drawImage", "fpShape(CanvasRenderingContext2D.prototype, 'drawImage')"},
    {"text width", "fpShape(TextMetrics.prototype, 'width')"},
    {"offscreen getImageData",
        "fpShape(OffscreenCanvasRenderingContext2D.prototype, 'getImageData')"},
    {"convertToBlob", "fpShape(OffscreenCanvas.prototype, 'convertToBlob')"},
    {"transferToImageBitmap", "fpShape(OffscreenCanvas.prototype, 'transferToImageBitmap')"},
    {"createImageBitmap", "fpShape(window, 'createImageBitmap')"},
    {"getParameter", "fpShape(WebGLRenderingContext.prototype, 'getParameter')"},
    {"readPixels", "fpShape(WebGLRenderingContext.prototype, 'readPixels')"},
    {"readPixels 2", "fpShape(WebGL2RenderingContext.prototype, 'readPixels')"},
    {"getChannelData", "fpShape(AudioBuffer.prototype, 'getChannelData')"},
    {"copyFromChannel", "fpShape(AudioBuffer.prototype, 'copyFromChannel')"},
    {"startRendering", "fpShape(OfflineAudioContext.prototype, 'startRendering')"},
    {"renderedBuffer", "fpShape(OfflineAudioCompletionEvent.prototype, 'renderedBuffer')"},
    {"getFloatFrequencyData", "fpShape(AnalyserNode.prototype, 'getFloatFrequencyData')"},
    {"hardwareConcurrency", "fpShape(Navigator.prototype, 'hardwareConcurrency')"},
    {"plugins", "fpShape(Navigator.prototype, 'plugins')"},
    {"plugin count", "fpShape(PluginArray.prototype, 'length')"},
    {"availWidth", "fpShape(Screen.prototype, 'availWidth')"},
    {"Function toString", "fpShape(Function.prototype, 'toString')"},
    {"Worker", "fpShape(window, 'Worker')"},
    {"SharedWorker", "fpShape(window, 'SharedWorker')"},
    {"Worker constructor link", "String(Worker.prototype.constructor === Worker)"},
    {"createObjectURL", "fpShape(URL, 'createObjectURL')"},
    {"contentWindow", "fpShape(HTMLIFrameElement.prototype, 'contentWindow')"},
    {"appendChild", "fpShape(Node.prototype, 'appendChild')"},
    {"innerHTML", "fpShape(Element.prototype, 'innerHTML')"},
    {"window.open", "fpShape(window, 'open')"},
    {"global names", "Object.getOwnPropertyNames(window).sort().join()"},
    {"plugins object",
        "JSON.stringify([Object.getOwnPropertyNames(navigator.plugins), "
        "navigator.plugins.length, String(navigator.plugins)])"},
    {"text metrics object",
        "'[' + Object.getOwnPropertyNames(document.createElement('canvas').getContext('2d')"
        ".measureText('x')).join() + ']'"},
    {"frame toDataURL",
        "(() => { const f = document.createElement('iframe'); document.body.appendChild(f);"
        "f.contentWindow.eval(fpSource);"
        "return f.contentWindow.eval(\"fpShape(HTMLCanvasElement.prototype, 'toDataURL')\"); })()"},
    {"frame reads page function",
        "(() => { const f = document.createElement('iframe'); document.body.appendChild(f);"
        "return f.contentWindow.Function.prototype.toString.call("
        "HTMLCanvasElement.prototype.toDataURL); })()"},
    {"loaded frame reads page function", "window.__loadedFrame"},
};

// The text as a JavaScript string literal.
QByteArray literal(const QByteArray &text)
{
    // A one-element JSON array holds the text as a quoted, escaped JSON string; for the text a"b
    // the array prints as ["a\"b"].
    const QByteArray array =
        QJsonDocument(QJsonArray {QString::fromUtf8(text)}).toJson(QJsonDocument::Compact);
    // Dropping the first and last byte removes the brackets and leaves "a\"b", which the page
    // script uses as a string literal.
    return array.mid(1, array.size() - 2);
}

// Wraps a script body with a JavaScript content type, which module workers require before they run
// a script.
HttpResponse script(const QByteArray &body)
{
    HttpResponse response;
    response.contentType = "text/javascript";
    response.body = body;
    return response;
}

// Waits up to 30 s for the load of url to leave the started state, and returns whether it did; a
// failed load also counts as done, so true only means the load ended.
bool loadAndWait(BrowserTab *tab, const QString &url)
{
    const QString host = QUrl(url).host();
    bool finished = false;
    // Events for other hosts are ignored, so the state left by the previous page cannot end the
    // wait early.
    const auto watch = QObject::connect(tab->page(), &QWebEnginePage::loadingChanged, tab,
        [&finished, &host](const QWebEngineLoadingInfo &info) {
            if (info.status() != QWebEngineLoadingInfo::LoadStartedStatus
                && info.url().host() == host)
                finished = true;
        });
    tab->load(url);
    const bool done = QTest::qWaitFor([&finished] { return finished; }, 30000);
    // The connection is dropped before returning because the lambda holds references to finished
    // and host, which live only in this call.
    QObject::disconnect(watch);
    return done;
}

// Runs a script that leaves a JSON text in window.__fp and returns that text parsed.
QJsonObject awaited(BrowserTab *tab, const QString &script)
{
    // The slot is cleared first, so text left by an earlier script is never taken as this script's
    // answer.
    evaluate(tab->page(), QStringLiteral("window.__fp = ''; 0"), QWebEngineScript::MainWorld);
    // The script returns at once and fills window.__fp later, once its promises, workers or frames
    // have answered.
    evaluate(tab->page(), script, QWebEngineScript::MainWorld);
    QString text;
    const bool answered = QTest::qWaitFor(
        [&] {
            // Polls the page until the slot is non-empty or 30 s have passed.
            text = evaluate(
                tab->page(), QStringLiteral("window.__fp || ''"), QWebEngineScript::MainWorld)
                       .toString();
            return !text.isEmpty();
        },
        30000);
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    // On a timeout or a text that is not a JSON object, the result is an empty object; each test
    // row then finds empty values and fails with its own message.
    if (!answered || !document.isObject())
        qWarning("page answered: %s", qPrintable(text.left(300)));
    return document.object();
}

} // namespace

// initTestCase gathers every reading once; the test functions only compare the stored JSON, except
// ownContentReadsBackExactly, which loads its own page.
class TestFingerprinting : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<BrowserEngine> m_engine;
    std::unique_ptr<BrowserTab> m_tab;
    test::LocalHttpServer m_server;
    // Two different seeds stand for two runs of the browser; the noise must change when the seed
    // changes.
    const QByteArray m_seedA = QByteArray(32, 'a');
    const QByteArray m_seedB = QByteArray(32, 'b');
    // Route readings: site A twice, site B, site A in another run.
    QJsonObject m_first, m_again, m_otherSite, m_otherRun;
    // Shapes on a protected and on an unprotected site.
    QJsonObject m_shapes, m_nativeShapes;

    // Reads every route on seite.html of host; returns an empty object if the page does not finish
    // loading.
    QJsonObject routeReadings(const QString &host)
    {
        if (!loadAndWait(m_tab.get(), QStringLiteral("http://%1/seite.html").arg(host)))
            return {};
        return awaited(m_tab.get(), QString::fromLatin1(routes));
    }

    // Describes every row of shapeRows on seite.html of host, plus the worker's own description
    // under the key "worker".
    QJsonObject shapes(const QString &host)
    {
        if (!loadAndWait(m_tab.get(), QStringLiteral("http://%1/seite.html").arg(host))) {
            qWarning("%s did not load", qPrintable(host));
            return {};
        }
        // The whole table is built into one script, so all rows are read from the same page load.
        QString script = QStringLiteral("(() => { const out = {};");
        // Each row gets its own try block, so a row that throws records its error text and the
        // rows after it are still read.
        for (const ShapeRow &row : shapeRows)
            script += QStringLiteral(
                "try { out['%1'] = String(%2); } catch (e) { out['%1'] = 'Fehler: ' + e; }")
                          .arg(QLatin1String(row.name), QString::fromUtf8(row.expression));
        // The 8 s fallback stays under awaited's 30 s limit, so a worker that never answers
        // becomes an error entry instead of an empty result; the trailing 0 gives the script a
        // plain completion value.
        script += QStringLiteral(
            "const done = (v) => { out.worker = v; window.__fp = JSON.stringify(out); };"
            "const w = new Worker('/formen.js'); w.onmessage = (e) => done(e.data);"
            "w.onerror = (e) => done('Fehler: ' + e.message);"
            "setTimeout(() => done('Fehler: keine Antwort'), 8000); })(); 0");
        return awaited(m_tab.get(), script);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Every site name resolves to this one server, so a single handler serves all hosts and
        // only the path selects the answer.
        QVERIFY(m_server.listen(httpPort));
        const QByteArray lib = QByteArray(library);
        m_server.setHandler([lib](const HttpRequest &request) {
            const QByteArray path = request.path();
            // One script serves both the classic and the module worker; the library and the answer
            // use no import or export, so they run the same either way.
            if (path == "/arbeiter.js" || path == "/arbeiter.mjs")
                return script(lib + answerDedicated);
            // The plain library, with no answer, for importScripts in laden.js.
            if (path == "/messen.js")
                return script(lib);
            // importScripts resolves 'messen.js' against the worker's own address /laden.js, so it
            // loads /messen.js from the same host.
            if (path == "/laden.js") // a relative address, as a worker from this site gives it
                return script(QByteArray("importScripts('messen.js');\n") + answerDedicated);
            // A worker that starts arbeiter.js itself and passes the inner worker's answer or
            // error on to the page.
            if (path == "/verschachtelt.js")
                return script("const inner = new Worker('arbeiter.js');"
                              "inner.onmessage = (e) => postMessage(e.data);"
                              "inner.onerror = (e) => postMessage('Fehler: ' + e.message);\n");
            if (path == "/geteilt.js")
                return script(lib + answerShared);
            if (path == "/formen.js")
                return script(lib + answerShapes);
            // Every other path gets the test page, which runs the library and also defines
            // fpSource and fpAnswer for the routes script.
            HttpResponse page;
            // The page knows the library as text too, to hand it to frames and blob workers.
            page.body = "<!doctype html><html><head><title>Seite</title><script>" + lib
                + "const fpSource = " + literal(lib) + ", fpAnswer = " + literal(answerDedicated)
                + ";</script></head><body><p>x</p>"
                  "<iframe id=geladen src=\"/rahmen.html\" "
                  "onload=\"window.__loadedFrame = this.contentWindow.Function.prototype.toString"
                  ".call(HTMLCanvasElement.prototype.toDataURL)\"></iframe></body></html>";
            // The frame inside the page gets a small document of its own instead of the test page.
            if (path == "/rahmen.html")
                page.body = "<!doctype html><p>Rahmen</p>";
            return page;
        });

        std::unique_ptr<ProfileSession> session = ProfileSession::create(
            QStringLiteral("Fingerabdruck"), false, QStringLiteral("pw-12345"));
        m_engine = std::make_unique<BrowserEngine>(std::move(session));
        core::SiteShields defaults = m_engine->shields().defaults();
        defaults.httpsUpgrade = false;
        m_engine->shields().setDefaults(defaults);
        // fp-off.test keeps every default except fingerprinting; its readings are the reference
        // for how unprotected functions look.
        core::SiteShields off = defaults;
        off.fingerprinting = false;
        m_engine->shields().setSite(QStringLiteral("fp-off.test"), off);
        // The spy is made after both calls, so this wait passes only if shieldsChanged arrives
        // later from the event loop; no page loads before that.
        QSignalSpy shieldsChanged(m_engine.get(), &BrowserEngine::shieldsChanged);
        QVERIFY(shieldsChanged.wait(5000));
        m_tab = std::make_unique<BrowserTab>(m_engine.get(), false, nullptr);
        m_tab->view()->resize(800, 600);
        m_tab->view()->show();

        // The order matters: site A twice, site B and both shape tables use seed A, the second run
        // uses seed B, and seed A is put back for ownContentReadsBackExactly, which loads site A
        // again.
        m_engine->setFingerprintSeed(m_seedA);
        m_first = routeReadings(QStringLiteral("fp-a.test"));
        m_again = routeReadings(QStringLiteral("www.fp-a.test"));
        m_otherSite = routeReadings(QStringLiteral("fp-b.test"));
        m_shapes = shapes(QStringLiteral("fp-a.test"));
        m_nativeShapes = shapes(QStringLiteral("fp-off.test"));
        m_engine->setFingerprintSeed(m_seedB);
        m_otherRun = routeReadings(QStringLiteral("fp-a.test"));
        m_engine->setFingerprintSeed(m_seedA);
        // Only the first readings and both shape tables are checked here; the other reading sets
        // show up as empty values in the per-route rows.
        QVERIFY(!m_first.isEmpty());
        QVERIFY(!m_shapes.isEmpty());
        QVERIFY(!m_nativeShapes.isEmpty());
    }

    // Each route reads what it reads the same way within one site and run, and differently on
    // another site or in another run. Routes that read the offscreen canvas read exactly what
    // the page itself reads there.
    void everyRouteGetsTheSiteNoise_data()
    {
        QTest::addColumn<QString>("route");
        // likeThePage marks routes that run fpMeasure and so must give exactly the page's own
        // offscreen reading.
        QTest::addColumn<bool>("likeThePage");
        QTest::newRow("page canvas") << "canvas" << false;
        QTest::newRow("page WebGL") << "webgl" << false;
        QTest::newRow("page audio") << "audio" << false;
        QTest::newRow("page offscreen canvas") << "offscreen" << true;
        QTest::newRow("worker from the site") << "dedicated" << true;
        QTest::newRow("module worker from the site") << "module" << true;
        QTest::newRow("worker from a blob") << "blob" << true;
        QTest::newRow("module worker from a blob") << "blobModule" << true;
        QTest::newRow("worker from a data address") << "data" << true;
        QTest::newRow("worker started by a worker") << "nested" << true;
        QTest::newRow("worker loading with importScripts") << "importScripts" << true;
        QTest::newRow("shared worker") << "shared" << true;
        // Frame routes give fpMeasure and fpCanvas joined by '/', checked against the page's
        // offscreen and canvas readings.
        QTest::newRow("about:blank frame") << "blankFrame" << false;
        QTest::newRow("srcdoc frame") << "srcdocFrame" << false;
        QTest::newRow("javascript: frame") << "javascriptFrame" << false;
    }

    void everyRouteGetsTheSiteNoise()
    {
        QFETCH(QString, route);
        QFETCH(bool, likeThePage);
        const QString value = m_first.value(route).toString();
        // Only the bare WebGL route reads exactly "ohne WebGL"; offscreen routes only end with it,
        // so they still run.
        if (value == QLatin1String("ohne WebGL"))
            QSKIP("The test display offers no WebGL.");
        QVERIFY2(!value.isEmpty() && !value.startsWith(QLatin1String("Fehler")), qPrintable(value));
        QCOMPARE(m_again.value(route).toString(), value);
        // The reading must differ on another site and with another seed; for offscreen readings
        // without WebGL the last part stays the same, but the first two must still make the whole
        // text differ.
        QVERIFY2(m_otherSite.value(route).toString() != value, qPrintable(value));
        QVERIFY2(m_otherRun.value(route).toString() != value, qPrintable(value));
        if (likeThePage)
            QCOMPARE(value, m_first.value(QStringLiteral("offscreen")).toString());
        if (route.endsWith(QLatin1String("Frame"))) // the frame reads what the page reads
            QCOMPARE(value,
                m_first.value(QStringLiteral("offscreen")).toString() + QLatin1Char('/')
                    + m_first.value(QStringLiteral("canvas")).toString());
    }

    // Each replaced function or accessor answers like the engine's own on a site without
    // protection: its text, name, length, own properties, prototype, and the errors (with their
    // stack) of a wrong call and of construction.
    void replacedFunctionsLookNative_data()
    {
        QTest::addColumn<QString>("check");
        for (const ShapeRow &row : shapeRows)
            QTest::newRow(row.name) << QString::fromUtf8(row.name);
        QTest::newRow("in a worker") << "worker";
    }

    void replacedFunctionsLookNative()
    {
        QFETCH(QString, check);
        // The reference must be a real description: no error text, and not "fehlt", the marker for
        // a property missing from the object.
        const QString native = m_nativeShapes.value(check).toString();
        QVERIFY2(!native.isEmpty() && !native.startsWith(QLatin1String("Fehler"))
                && native != QLatin1String("fehlt"),
            qPrintable(native));
        // Stack lines name the page's address, which differs by its host.
        QString expected = native;
        // Error stacks name the page's address, so the host of the reference is swapped for the
        // protected host before comparing.
        expected.replace(QLatin1String("fp-off.test"), QLatin1String("fp-a.test"));
        const QString shape = m_shapes.value(check).toString();
        // Finds the first differing character, only to keep the failure message short.
        qsizetype differs = 0;
        while (differs < shape.size() && differs < expected.size()
            && shape.at(differs) == expected.at(differs))
            ++differs;
        // Both texts are shown from 80 characters before the first difference, 300 characters
        // long: a difference at index 500 shows characters 420 to 719; one at index 50 starts at
        // 0.
        QVERIFY2(shape == expected,
            qPrintable(QStringLiteral("ours: %1\nnative: %2")
                           .arg(shape.mid(std::max<qsizetype>(0, differs - 80), 300),
                               expected.mid(std::max<qsizetype>(0, differs - 80), 300))));
    }

    // Pixels and samples the page set itself read back as written.
    void ownContentReadsBackExactly_data()
    {
        QTest::addColumn<QString>("check");
        // Each row is a key of the JSON object built by exactChecks; the script answers "genau" or
        // "verändert" for each.
        QTest::newRow("solid fill") << "solidFill";
        QTest::newRow("solid fill as PNG") << "solidDataUrl";
        QTest::newRow("putImageData round trip") << "putImageData";
        QTest::newRow("own canvas drawn unscaled") << "drawnUnscaled";
        QTest::newRow("offscreen putImageData") << "offscreenPut";
        QTest::newRow("audio buffer filled by the page") << "audioBuffer";
    }

    void ownContentReadsBackExactly()
    {
        QFETCH(QString, check);
        // Every row loads the page again and runs all checks, then reads only its own key.
        QVERIFY(loadAndWait(m_tab.get(), QStringLiteral("http://fp-a.test/seite.html")));
        // exactChecks runs with no waiting and returns its JSON text as the script's value, so
        // window.__fp and awaited are not used here; if that text does not parse, the value is
        // empty and the comparison fails.
        const QJsonObject result = QJsonDocument::fromJson(
            evaluate(m_tab->page(), QString::fromLatin1(exactChecks), QWebEngineScript::MainWorld)
                .toString()
                .toUtf8())
                                       .object();
        QCOMPARE(result.value(check).toString(), QStringLiteral("genau"));
    }

    void cleanupTestCase()
    {
        // The tab is released before the engine shuts down, because it was made with a pointer to
        // the engine.
        m_tab.reset();
        // The shutdown result passed through saveFailure must be an empty text.
        QCOMPARE(saveFailure(m_engine->shutdown()), QString());
        m_engine.reset();
    }
};

int main(int argc, char **argv)
{
    // The port is reserved before the engine starts, because the host-resolver rule given to the
    // engine names it.
    httpPort = test::reserveLocalPort();
    // The rule maps every host ending in .test to the local server, so the test sites are
    // different sites to the browser but reach one server.
    test::prepareWebEngineTest(QStringLiteral("MAP *.test 127.0.0.1:%1").arg(httpPort));
    return test::runWebEngineTest<TestFingerprinting>(argc, argv);
}

#include "tst_fingerprinting.moc"
