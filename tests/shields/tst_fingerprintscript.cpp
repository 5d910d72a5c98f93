#include "shields/fingerprintscript.h"

#include <QJSEngine>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace orv::core;

namespace {

// Two fixed, distinct 32-byte seeds; tests compare the script's output under each.
const QByteArray seedA =
    QByteArray::fromHex("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");
const QByteArray seedB =
    QByteArray::fromHex("ffeeddccbbaa99887766554433221100ffeeddccbbaa99887766554433221100");

// A page stand-in: just enough of the browser's objects for the script to wrap. The returned
// text lists the bytes the script flipped in a 128x128 read-out of a canvas with text on it, ""
// when it left the page alone, or "error: ..." when the script failed to parse or the stand-in
// broke.
QString runInPage(const QString &script, const QString &host, const QString &topOrigin = {})
{
    QJSEngine engine;
    // An ancestorOrigins entry makes the page look like a frame inside topOrigin; undefined makes
    // it a top-level page.
    const QString ancestors =
        topOrigin.isEmpty() ? QStringLiteral("undefined") : QStringLiteral("['%1']").arg(topOrigin);
    const QString setup = QStringLiteral(
        "var window=this;"
        "var location={hostname:'%1',ancestorOrigins:%2};"
        "function Navigator(){}"
        "Object.defineProperty(Navigator.prototype,'hardwareConcurrency',{get:function(){"
        "return 16;},configurable:true,enumerable:true});"
        "var navigator=new Navigator();"
        "function CanvasRenderingContext2D(){this.c={};}"
        "Object.defineProperty(CanvasRenderingContext2D.prototype,'canvas',{get:function(){"
        "return this.c;},configurable:true});"
        "CanvasRenderingContext2D.prototype.fillText=function(){};"
        "CanvasRenderingContext2D.prototype.getImageData=function(x,y,w,h){"
        "var d=new Uint8ClampedArray(w*h*4);for(var i=0;i<d.length;i++)d[i]=(i*7)&254;"
        "return {data:d};};"
        "function URL(u){var m=/^[a-z]+:\\/\\/([^/:]*)/.exec(u);if(!m)throw new TypeError('url');"
        "this.hostname=m[1];}")
                              .arg(host, ancestors);
    QJSValue result = engine.evaluate(setup);
    if (result.isError())
        return QStringLiteral("error: setup ") + result.toString();
    result = engine.evaluate(script);
    if (result.isError())
        return QStringLiteral("error: ") + result.toString();
    // The read-out reports an error in two cases. One is when pixels changed but
    // hardwareConcurrency was not blurred to 2, 4 or 8. The other is when window.pwned is set,
    // which happens only if an exception string broke out of its literal and ran.
    result = engine.evaluate(
        QStringLiteral("(function(){var x=new CanvasRenderingContext2D();x.fillText('a',0,0);"
                       "var d=x.getImageData(0,0,128,128).data;"
                       "var out=[];for(var i=0;i<d.length;i++)if(d[i]&1)out.push(i);"
                       "var hc=navigator.hardwareConcurrency;"
                       "if(out.length&&[2,4,8].indexOf(hc)<0)return 'error: concurrency '+hc;"
                       "if(window.pwned)return 'error: escaped';"
                       "return out.join(',');})()"));
    // A 128x128 read gives 65536 bytes; the result lists the indices of odd bytes, joined by
    // commas.
    return result.toString();
}

// Every blurred reading of a stand-in page whose "real" values depend on `content`, each taken
// twice. The text is a JSON object of the readings, or "unstable: ..." when a second reading of
// the same data differed from the first.
QString keyedReadings(const QByteArray &seed, const QString &host, int content)
{
    // A fresh engine on each call, so no state from another host or seed carries over between
    // readings.
    QJSEngine engine;
    // fill, taken from content, drives every real value. The text width is length*10+fill, WebGL
    // pixels are (i+fill)&254, samples are sin(i*fill)/2 and the spectrum is -100-(i*fill)%50, so
    // another content gives other readings.
    const QJSValue setup = engine.evaluate(QStringLiteral(R"JS(
        var window = this;
        var location = {hostname: '%1'};
        var fill = %2;
        function CanvasRenderingContext2D() { this.font = '10px serif'; this.c = {}; }
        Object.defineProperty(CanvasRenderingContext2D.prototype, 'canvas',
            {get: function() { return this.c; }});
        CanvasRenderingContext2D.prototype.fillText = function() {};
        CanvasRenderingContext2D.prototype.getImageData = function(x, y, w, h) {
            var d = new Uint8ClampedArray(w * h * 4);
            for (var i = 0; i < d.length; i++) d[i] = (i * fill) & 254;
            return {data: d}; };
        function TextMetrics(w) { this.w = w; }
        Object.defineProperty(TextMetrics.prototype, 'width', {get: function() { return this.w; }, configurable: true});
        CanvasRenderingContext2D.prototype.measureText = function(t) {
            return new TextMetrics(t.length * 10 + fill); };
        function WebGLRenderingContext() {}
        WebGLRenderingContext.prototype.readPixels = function(x, y, w, h, f, t, buf) {
            for (var i = 0; i < buf.length; i++) buf[i] = (i + fill) & 254; };
        function AudioBuffer() { this.d = new Float32Array(5000);
            for (var i = 0; i < this.d.length; i++) this.d[i] = Math.sin(i * fill) / 2; }
        AudioBuffer.prototype.getChannelData = function() { return this.d; };
        Object.defineProperty(AudioBuffer.prototype, 'numberOfChannels', {get: function() { return 1; }});
        function OfflineAudioCompletionEvent() {}
        Object.defineProperty(OfflineAudioCompletionEvent.prototype, 'renderedBuffer',
            {get: function() { return new AudioBuffer(); }, configurable: true});
        function AnalyserNode() {}
        AnalyserNode.prototype.getFloatFrequencyData = function(a) {
            for (var i = 0; i < a.length; i++) a[i] = -100 - (i * fill) % 50; };
    )JS")
                                               .arg(host)
                                               .arg(content));
    if (setup.isError())
        return QStringLiteral("error: ") + setup.toString();
    // Default on with no exceptions, so whether values get blurred depends only on the host.
    const QJSValue run = engine.evaluate(fingerprintScript(seed, true, {}));
    if (run.isError())
        return QStringLiteral("error: ") + run.toString();
    // Each of the five readings is taken twice. A page that reads the same data twice must see the
    // same blurred value, so a mismatch returns the reading's name instead of a result.
    const QJSValue result = engine.evaluate(QStringLiteral(R"JS((function() {
        var ctx = new CanvasRenderingContext2D(), gl = new WebGLRenderingContext();
        ctx.fillText('Veilport', 0, 10);
        var read = {
            image: function() { return Array.from(ctx.getImageData(0, 0, 64, 64).data).join(); },
            text: function() { return String(ctx.measureText('Veilport fp').width); },
            pixels: function() { var b = new Uint8Array(8192);
                gl.readPixels(0, 0, 32, 64, 0, 0, b); return Array.from(b).join(); },
            samples: function() { return Array.from(
                new OfflineAudioCompletionEvent().renderedBuffer.getChannelData(0)).join(); },
            spectrum: function() { var a = new Float32Array(1024);
                new AnalyserNode().getFloatFrequencyData(a); return Array.from(a).join(); }
        };
        var out = {};
        for (var name in read) {
            var first = read[name](), second = read[name]();
            if (first !== second) return 'unstable: ' + name;
            out[name] = first;
        }
        return JSON.stringify(out);
    })())JS"));
    return result.toString();
}

} // namespace

class TestFingerprintScript : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parsesForEveryInput_data();
    void parsesForEveryInput();
    void seedWrittenAsHex();
    void siteSelection_data();
    void siteSelection();
    void seedChangesValues();
    void alteredReadings();
    void readingsFollowContentSiteAndSeed();
    void streamingHosts_data();
    void streamingHosts();
    void streamingList();
};

// Rows mix seeds, the default, and exception strings meant to break out of a JavaScript string
// literal or an inline script element, or to clash with substitution markers.
void TestFingerprintScript::parsesForEveryInput_data()
{
    QTest::addColumn<QByteArray>("seed");
    QTest::addColumn<bool>("defaultOn");
    QTest::addColumn<QStringList>("exceptions");

    QTest::newRow("plain") << seedA << true << QStringList {"netflix.com", "example.org"};
    QTest::newRow("no exceptions, off") << seedB << false << QStringList {};
    // An empty seed and an empty exception host must still yield a script that parses.
    QTest::newRow("empty seed") << QByteArray() << true << QStringList {""};
    // Written unescaped, the last entry would close the array and set window.pwned.
    QTest::newRow("quotes and backslashes")
        << seedA << true << QStringList {"a\"b", "c\\", "\\\"", "d'e", "\"];window.pwned=1;//"};
    QTest::newRow("script end") << seedA << false << QStringList {"</script><script>x()", "<!--"};
    // Before ES2019, a raw U+2028 ended a JavaScript string literal just like \n and \r.
    QTest::newRow("line breaks") << seedA << true
                                 << QStringList {"a\nb", "c\rd", QString(QChar(0x2028)), "e\tf"};
    // Text resembling QString::arg markers or the __SEED__ name must not disturb how the seed and
    // lists are filled in.
    QTest::newRow("placeholders") << seedA << true << QStringList {"%1", "%2%3", "__SEED__"};
    QTest::newRow("unicode") << seedA << true << QStringList {"bücher.de", "例え.jp"};
}

void TestFingerprintScript::parsesForEveryInput()
{
    QFETCH(QByteArray, seed);
    QFETCH(bool, defaultOn);
    QFETCH(QStringList, exceptions);

    const QString script = fingerprintScript(seed, defaultOn, exceptions);
    // No "</" may appear anywhere, so the script can sit inside an HTML script element without
    // ending it early.
    QVERIFY(!script.contains(QLatin1String("</")));
    // The seed placeholder must be filled in even when an exception contains its name.
    QVERIFY(!script.contains(QLatin1String("__SEED__>>>0")));

    // Parse only: wrapped in a function that is never called.
    QJSEngine engine;
    const QJSValue parsed =
        engine.evaluate(QStringLiteral("(function(){\n") + script + QStringLiteral("\n})"));
    QVERIFY2(!parsed.isError(), qPrintable(parsed.toString()));

    // And run in a stand-in page, where nothing may escape its string literal.
    QVERIFY(!runInPage(script, QStringLiteral("example.org")).startsWith(QLatin1String("error")));
}

void TestFingerprintScript::seedWrittenAsHex()
{
    // Four bytes become lowercase hex in K; DEF mirrors the default, and EX holds the empty
    // exception list.
    const QString script = fingerprintScript(QByteArray::fromHex("00ABff10"), true, {});
    QVERIFY(script.contains(QLatin1String("const K='00abff10',DEF=true,EX=[];")));
    // The state s starts from __h with its low bit set and is converted to an unsigned 32-bit
    // integer.
    QVERIFY(script.contains(QLatin1String("let s=(__h|1)>>>0;")));
}

// Each row runs the script on two pages, A and B, each with a host and an optional top-frame
// origin, and names how their outputs relate.
void TestFingerprintScript::siteSelection_data()
{
    QTest::addColumn<bool>("defaultOn");
    QTest::addColumn<QStringList>("exceptions");
    QTest::addColumn<QString>("hostA");
    QTest::addColumn<QString>("topA");
    QTest::addColumn<QString>("hostB");
    QTest::addColumn<QString>("topB");
    QTest::addColumn<QString>("relation"); // same, different, bothOff, aOff

    const QStringList none;
    // same: A is altered and both outputs match. different: both are altered but unequal. bothOff:
    // neither is altered. aOff: A is untouched and B is altered.
    QTest::newRow("subdomains share a site") << true << none << "shop.example.org"
                                             << ""
                                             << "news.example.org"
                                             << ""
                                             << "same";
    QTest::newRow("www and bare") << true << none << "www.example.org"
                                  << ""
                                  << "example.org"
                                  << ""
                                  << "same";
    // Two labels under co.uk still count as one site, so both shop and news pages share
    // example.co.uk.
    QTest::newRow("country second level") << true << none << "shop.example.co.uk"
                                          << ""
                                          << "news.example.co.uk"
                                          << ""
                                          << "same";
    QTest::newRow("different sites") << true << none << "example.org"
                                     << ""
                                     << "example.net"
                                     << ""
                                     << "different";
    QTest::newRow("frame takes the top site") << true << none << "ads.tracker.net"
                                              << "https://www.example.org"
                                              << "example.org"
                                              << ""
                                              << "same";
    QTest::newRow("unparsable top origin falls back") << true << none << "ads.tracker.net"
                                                      << "null"
                                                      << "tracker.net"
                                                      << ""
                                                      << "same";
    QTest::newRow("default off, no exceptions") << false << none << "example.org"
                                                << ""
                                                << "example.net"
                                                << ""
                                                << "bothOff";
    // An exception flips the default for its site, subdomains such as www included.
    QTest::newRow("exception off with default on")
        << true << QStringList {"example.org"} << "www.example.org"
        << ""
        << "example.net"
        << ""
        << "aOff";
    // A frame is judged by its top page, so a frame under an excepted page is left alone.
    QTest::newRow("frame in excepted page")
        << true << QStringList {"example.org"} << "cdn.other.net"
        << "https://example.org"
        << "other.net"
        << ""
        << "aOff";
    // With the default off, only the listed site is altered: example.org stays untouched while
    // example.net is blurred.
    QTest::newRow("exception on with default off")
        << false << QStringList {"example.net"} << "example.org"
        << ""
        << "example.net"
        << ""
        << "aOff";
    // A page with an empty host is never altered.
    QTest::newRow("no host") << true << none << ""
                             << ""
                             << "example.net"
                             << ""
                             << "aOff";
}

void TestFingerprintScript::siteSelection()
{
    QFETCH(bool, defaultOn);
    QFETCH(QStringList, exceptions);
    QFETCH(QString, hostA);
    QFETCH(QString, topA);
    QFETCH(QString, hostB);
    QFETCH(QString, topB);
    QFETCH(QString, relation);

    // One script serves both pages, so only the host and top origin differ.
    const QString script = fingerprintScript(seedA, defaultOn, exceptions);
    const QString a = runInPage(script, hostA, topA);
    const QString b = runInPage(script, hostB, topB);
    QVERIFY2(!a.startsWith(QLatin1String("error")), qPrintable(a));
    QVERIFY2(!b.startsWith(QLatin1String("error")), qPrintable(b));
    if (relation == QLatin1String("same")) {
        QVERIFY(!a.isEmpty());
        QCOMPARE(a, b);
    } else if (relation == QLatin1String("different")) {
        QVERIFY(!a.isEmpty() && !b.isEmpty());
        QVERIFY(a != b);
    } else if (relation == QLatin1String("bothOff")) {
        QCOMPARE(a, QString());
        QCOMPARE(b, QString());
    } else {
        QCOMPARE(a, QString());
        QVERIFY(!b.isEmpty());
    }
}

// The same seed and host give the same flipped bytes across separate engines; another seed gives
// other bytes.
void TestFingerprintScript::seedChangesValues()
{
    const QString first =
        runInPage(fingerprintScript(seedA, true, {}), QStringLiteral("example.org"));
    const QString again =
        runInPage(fingerprintScript(seedA, true, {}), QStringLiteral("example.org"));
    const QString restart =
        runInPage(fingerprintScript(seedB, true, {}), QStringLiteral("example.org"));
    QVERIFY(!first.isEmpty());
    QCOMPARE(again, first);
    QVERIFY(restart != first);
}

// Every reading the script blurs, in a stand-in page with fixed "real" values.
void TestFingerprintScript::alteredReadings()
{
    QJSEngine engine;
    const QJSValue setup = engine.evaluate(QStringLiteral(R"JS(
        var window = this;
        var location = {hostname: 'www.example.org'};
        function prop(P, name, get, set) {
            Object.defineProperty(P, name, {get: get, set: set, configurable: true, enumerable: true}); }
        function Navigator() {}
        prop(Navigator.prototype, 'hardwareConcurrency', function() { return 16; });
        prop(Navigator.prototype, 'deviceMemory', function() { return 32; });
        function PluginArray() {}
        prop(PluginArray.prototype, 'length', function() { return 3; });
        PluginArray.prototype.item = function() { return 'real'; };
        prop(Navigator.prototype, 'plugins', function() { return new PluginArray(); });
        var navigator = new Navigator();
        function Screen() {}
        prop(Screen.prototype, 'width', function() { return 1920; });
        prop(Screen.prototype, 'height', function() { return 1080; });
        prop(Screen.prototype, 'availWidth', function() { return 1850; });
        prop(Screen.prototype, 'availHeight', function() { return 1000; });
        prop(Screen.prototype, 'availLeft', function() { return 70; });
        prop(Screen.prototype, 'availTop', function() { return 30; });
        var screen = new Screen();
        function TextMetrics(w) { this.w = w; }
        prop(TextMetrics.prototype, 'width', function() { return this.w; });
        TextMetrics.prototype.actualBoundingBoxAscent = 7;
        function CanvasRenderingContext2D(canvas) { this.c = canvas; this.puts = 0; }
        prop(CanvasRenderingContext2D.prototype, 'canvas', function() { return this.c; });
        CanvasRenderingContext2D.prototype.getImageData = function(x, y, w, h) {
            var d = new Uint8ClampedArray(w * h * 4);
            for (var i = 0; i < d.length; i++) d[i] = (i * 5) & 254;
            return {data: d}; };
        CanvasRenderingContext2D.prototype.putImageData = function() { this.puts++; };
        CanvasRenderingContext2D.prototype.drawImage = function() {};
        CanvasRenderingContext2D.prototype.fillText = function() {};
        CanvasRenderingContext2D.prototype.measureText = function(t) {
            return new TextMetrics(t.length * 10); };
        function HTMLCanvasElement(w, h, tag) {
            this.w = w; this.h = h; this.tag = tag;
            this.ctx = new CanvasRenderingContext2D(this); }
        prop(HTMLCanvasElement.prototype, 'width', function() { return this.w; },
             function(v) { this.w = v; });
        prop(HTMLCanvasElement.prototype, 'height', function() { return this.h; },
             function(v) { this.h = v; });
        HTMLCanvasElement.prototype.getContext = function() { return this.ctx; };
        HTMLCanvasElement.prototype.toDataURL = function() { return 'url:' + this.tag; };
        HTMLCanvasElement.prototype.toBlob = function(cb) { cb('blob:' + this.tag); };
        function drawn(w, h, tag) {
            var c = new HTMLCanvasElement(w, h, tag); c.getContext('2d').fillText('x', 0, 0); return c; }
        var copies = [];
        function Document() {}
        Document.prototype.createElement = function() {
            var c = new HTMLCanvasElement(0, 0, 'copy'); copies.push(c); return c; };
        var document = new Document();
        function WebGLRenderingContext() {}
        WebGLRenderingContext.prototype.getParameter = function(p) { return 'real' + p; };
        WebGLRenderingContext.prototype.readPixels = function(x, y, w, h, f, t, buf) {
            for (var i = 0; i < buf.length; i++) buf[i] = 0; };
        function AudioBuffer() { this.d = new Float32Array(1000); }
        AudioBuffer.prototype.getChannelData = function() { return this.d; };
        prop(AudioBuffer.prototype, 'numberOfChannels', function() { return 1; });
        function OfflineAudioCompletionEvent() {}
        prop(OfflineAudioCompletionEvent.prototype, 'renderedBuffer',
             function() { return new AudioBuffer(); });
        function AnalyserNode() {}
        AnalyserNode.prototype.getFloatFrequencyData = function(a) {
            for (var i = 0; i < a.length; i++) a[i] = -100; };
    )JS"));
    QVERIFY2(!setup.isError(), qPrintable(setup.toString()));
    // Global names are recorded after setup and before the script, to show later that the script
    // adds none.
    engine.evaluate(QStringLiteral("var names = Object.getOwnPropertyNames(window).join();"));
    const QString script = fingerprintScript(seedA, true, {});
    for (int run = 0; run < 2; ++run) { // the second run must change nothing
        const QJSValue result = engine.evaluate(script);
        QVERIFY2(!result.isError(), qPrintable(result.toString()));
    }

    // Failed labels are joined by semicolons, so an empty string means every check passed.
    // Expected results: concurrency 2, 4 or 8; memory 8; avail screen equal to the full size at
    // 0,0. A drawn 300x150 canvas exports through one noisy copy, while 3000x2000, 0x0 and
    // never-drawn canvases export unchanged. getImageData flips 1 or 2 red bytes; the text width
    // moves by at most 1e-5 relative; two labelled WebGL parameters change. Rendered audio changes
    // every 211th sample once, by at most 5e-8, and every 97th spectrum bin changes.
    const QJSValue checks = engine.evaluate(QStringLiteral(R"JS((function() {
        var fail = [];
        function check(ok, what) { if (!ok) fail.push(what); }
        check(Object.getOwnPropertyNames(window).join() === names, 'no new globals');
        check([2, 4, 8].indexOf(navigator.hardwareConcurrency) >= 0, 'concurrency');
        check(navigator.deviceMemory === 8, 'memory');
        check(navigator.plugins.length === 3, 'plugins as the engine lists them');
        check(screen.availWidth === 1920 && screen.availHeight === 1080, 'avail size');
        check(screen.availLeft === 0 && screen.availTop === 0, 'avail position');

        var page = drawn(300, 150, 'page');
        check(page.toDataURL() === 'url:copy', 'data url from a noisy copy');
        check(copies.length === 1 && copies[0].width === 300 && copies[0].ctx.puts === 1,
              'copy got one noise step');
        var blob = ''; page.toBlob(function(b) { blob = b; });
        check(blob === 'blob:copy', 'blob from a copy');
        check(page.ctx.puts === 0, 'page canvas untouched');
        check(drawn(3000, 2000, 'big').toDataURL() === 'url:big', 'big canvas');
        check(drawn(0, 0, 'empty').toDataURL() === 'url:empty', 'empty canvas');
        check(new HTMLCanvasElement(300, 150, 'own').toDataURL() === 'url:own', 'own pixels');

        var d = page.ctx.getImageData(0, 0, 64, 64).data; // 16384 bytes: 2 pixels
        var flipped = 0, wrong = 0;
        for (var i = 0; i < d.length; i++) { if (d[i] & 1) { flipped++; if (i % 4) wrong++; } }
        check(flipped >= 1 && flipped <= 2 && !wrong, 'image data red bits ' + flipped);

        var m = page.ctx.measureText('abc');
        check(m.width !== 30 && Math.abs(m.width - 30) <= 30 * 1e-5, 'text width ' + m.width);
        check(m.actualBoundingBoxAscent === 7, 'other metrics');

        var gl = new WebGLRenderingContext();
        check(gl.getParameter(37445) === 'Google Inc.', 'vendor');
        check(gl.getParameter(37446) === 'ANGLE (Generic GPU)', 'renderer');
        check(gl.getParameter(7936) === 'real7936', 'other parameter');
        var px = new Uint8Array(8192);
        gl.readPixels(0, 0, 32, 64, 0, 0, px);
        var ones = 0; for (var j = 0; j < px.length; j++) if (px[j]) ones++;
        check(ones >= 1 && ones <= 2, 'read pixels ' + ones);

        var own = new AudioBuffer();
        check(own.getChannelData(0).every(function(v) { return v === 0; }), 'own samples');
        var buffer = new OfflineAudioCompletionEvent().renderedBuffer;
        var first = Array.from(buffer.getChannelData(0));
        check(first[0] !== 0 && first[211] !== 0 && first[1] === 0 && first[210] === 0,
              'channel data every 211th');
        check(Math.abs(first[0]) <= 5e-8, 'channel noise size');
        var again = Array.from(buffer.getChannelData(0));
        check(again.join() === first.join(), 'channel data only once');

        var freq = new Float32Array(300);
        new AnalyserNode().getFloatFrequencyData(freq);
        var changed = 0, others = 0;
        for (var k = 0; k < freq.length; k++) {
            if (k % 97 === 0) { if (freq[k] !== -100) changed++; }
            else if (freq[k] !== -100) others++;
        }
        check(changed >= 1 && !others, 'frequency data every 97th');
        return fail.join('; ');
    })())JS"));
    // An exception thrown inside the checks arrives as an error value; otherwise the joined
    // failure list must be empty.
    QVERIFY2(!checks.isError(), qPrintable(checks.toString()));
    QCOMPARE(checks.toString(), QString());
}

// A page that reads a value twice gets the same value; another site or another run gives
// another.
void TestFingerprintScript::readingsFollowContentSiteAndSeed()
{
    // Text that is not JSON, such as an "unstable:" or "error:" result, is logged and yields an
    // empty object, which then fails the size checks.
    const auto parsed = [](const QString &text) {
        const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
        if (!document.isObject())
            qWarning("%s", qPrintable(text.left(200)));
        return document.object();
    };
    // Every run uses content 3, so only the seed and host vary.
    const QJsonObject base = parsed(keyedReadings(seedA, QStringLiteral("shop.example.org"), 3));
    const QJsonObject sameSite =
        parsed(keyedReadings(seedA, QStringLiteral("news.example.org"), 3));
    const QJsonObject otherSite = parsed(keyedReadings(seedA, QStringLiteral("example.net"), 3));
    const QJsonObject otherRun =
        parsed(keyedReadings(seedB, QStringLiteral("shop.example.org"), 3));
    const QJsonObject real = parsed(keyedReadings(seedA, QString(), 3)); // no host: untouched
    // Five readings: image, text, pixels, samples and spectrum.
    QCOMPARE(base.size(), 5);
    QCOMPARE(real.size(), 5);
    QCOMPARE(sameSite, base);
    // Each reading must differ from its real value and must change with the site and with the
    // seed.
    for (const QString &name : base.keys()) {
        QVERIFY2(base.value(name) != real.value(name), qPrintable(name));
        QVERIFY2(otherSite.value(name) != base.value(name), qPrintable(name));
        QVERIFY2(otherRun.value(name) != base.value(name), qPrintable(name));
    }
}

// Matching ignores case and goes by whole labels from the right. A listed domain and its
// subdomains match, while a prefix inside a label, or the domain followed by further labels, does
// not.
void TestFingerprintScript::streamingHosts_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("streaming");

    QTest::newRow("domain") << "netflix.com" << true;
    QTest::newRow("subdomain in capitals") << "WWW.NETFLIX.COM" << true;
    QTest::newRow("player host") << "open.spotify.com" << true;
    QTest::newRow("apple tv") << "tv.apple.com" << true;
    QTest::newRow("apple itself") << "www.apple.com" << false;
    QTest::newRow("no dot boundary") << "notnetflix.com" << false;
    QTest::newRow("suffix of label") << "xamazon.de" << false;
    QTest::newRow("longer tld") << "netflix.com.evil.org" << false;
    QTest::newRow("empty") << "" << false;
}

void TestFingerprintScript::streamingHosts()
{
    QFETCH(QString, host);
    QFETCH(bool, streaming);
    QCOMPARE(isStreamingHost(host), streaming);
}

void TestFingerprintScript::streamingList()
{
    // Pins the list's size, its first entry and index 29, and requires each entry to match itself.
    const QStringList &hosts = orv::core::streamingHosts();
    QCOMPARE(hosts.size(), 36);
    QCOMPARE(hosts.first(), QStringLiteral("netflix.com"));
    QCOMPARE(hosts.at(29), QStringLiteral("amazon.com"));
    for (const QString &host : hosts)
        QVERIFY2(isStreamingHost(host), qPrintable(host));
    // Building a set drops duplicates, so equal sizes mean each host appears only once.
    QCOMPARE(QSet<QString>(hosts.cbegin(), hosts.cend()).size(), hosts.size());
}

QTEST_GUILESS_MAIN(TestFingerprintScript)
#include "tst_fingerprintscript.moc"
