#include "shields/fingerprintscript.h"

#include <array>

namespace orv::core {

namespace {

// Registrable domains (or the service's own subdomain) of the streaming services, in the
// order the settings show them.
constexpr std::array<const char *, 30> streamingDomains {
    "netflix.com", // Netflix
    "primevideo.com", // Prime Video
    "disneyplus.com", // Disney+
    "joyn.de", // Joyn
    "joyn.at", // Joyn Austria
    "plus.rtl.de", // RTL+
    "wowtv.de", // WOW
    "skyshowtime.com", // SkyShowtime
    "sky.de", // Sky Deutschland
    "dazn.com", // DAZN
    "paramountplus.com", // Paramount+
    "crunchyroll.com", // Crunchyroll
    "max.com", // Max
    "hbomax.com", // HBO Max
    "tv.apple.com", // Apple TV
    "music.apple.com", // Apple Music
    "magentatv.de", // MagentaTV
    "waipu.tv", // waipu
    "rtlplus.com", // RTL+ (second address)
    "zattoo.com", // Zattoo
    "spotify.com", // Spotify
    "tidal.com", // TIDAL
    "deezer.com", // Deezer
    "canalplus.com", // Canal+
    "mubi.com", // MUBI
    "pluto.tv", // Pluto TV
    "starzplay.com", // Starz Play
    "discoveryplus.com", // discovery+
    "amazon.de", // Amazon (Prime Video playback)
    "amazon.com", // Amazon international
};

constexpr std::array<const char *, 6> playerHosts {
    "open.spotify.com", // Spotify web player
    "play.max.com", // Max player
    "app.zattoo.com", // Zattoo web app
    "play.waipu.tv", // waipu player
    "web.magentatv.de", // MagentaTV web client
    "listen.tidal.com", // TIDAL web player
};

// Chooses the top-level site, leaves when protection is off for it, and derives the generator
// state __h from the run's seed and the site. Filled with K, DEF and EX.
constexpr char sitePrefix[] =
    "const K='%1',DEF=%2,EX=[%3];"
    "let __host='';"
    "try{const ao=location.ancestorOrigins;"
    "if(ao&&ao.length){try{__host=new URL(ao[ao.length-1]).hostname;}"
    "catch(e){__host=location.hostname;}}"
    "else{__host=location.hostname;}}catch(e){__host='';}"
    "if(!__host)return;"
    "const __key=__host.startsWith('www.')?__host.slice(4):__host;"
    "if(EX.includes(__key)===DEF)return;"
    "const __l=__key.split('.');let __site;"
    "if(__l.length<=2||/^[0-9.]+$/.test(__key)||__key.includes(':')){__site=__key;}"
    "else if(__l[__l.length-1].length===2&&['co','com','net','org','gov','edu','ac','or','ne',"
    "'go','gv','ltd','plc','sch','nhs','mil','nom','gob','gouv'].includes(__l[__l.length-2]))"
    "{__site=__l.slice(-3).join('.');}"
    "else{__site=__l.slice(-2).join('.');}"
    "const __t=K+'|'+__site;let __h=2166136261;"
    "for(let i=0;i<__t.length;i++){__h=Math.imul((__h^__t.charCodeAt(i))>>>0,16777619)>>>0;}"
    "__h=(__h^(__h>>>15))>>>0;__h=Math.imul(__h,2246822507)>>>0;__h=(__h^(__h>>>13))>>>0;";

constexpr char seedStatement[] = "let s=__SEED__>>>0;";

// The protection itself. Everything runs in one try block; a failure leaves the page alone.
constexpr char scriptTemplate[] = R"JS((function(){try{
if(window.__orvFp)return;
Object.defineProperty(window,'__orvFp',{value:1,writable:false});
let s=__SEED__>>>0;
const rnd=()=>{s=(s^(s<<13))>>>0;s=(s^(s>>>17))>>>0;s=(s^(s<<5))>>>0;return s/4294967296;};
const fix=(o,p,v)=>{try{Object.defineProperty(o,p,{get:()=>v,configurable:true});}catch(e){}};
const wrap=(o,p,f)=>{try{const orig=o&&o[p];if(typeof orig!=='function')return;
Object.defineProperty(o,p,{value:f(orig),configurable:true,writable:true});}catch(e){}};
const N=window.Navigator?Navigator.prototype:navigator;
fix(N,'hardwareConcurrency',[2,4,8][Math.floor(rnd()*3)]);
if('deviceMemory' in navigator)fix(N,'deviceMemory',8);
try{const pa=Object.create(window.PluginArray?PluginArray.prototype:Object.prototype);
Object.defineProperties(pa,{length:{value:0},item:{value:()=>null},namedItem:{value:()=>null},
refresh:{value:()=>{}}});fix(N,'plugins',pa);}catch(e){}
const C2=window.CanvasRenderingContext2D&&CanvasRenderingContext2D.prototype;
const getData=C2&&C2.getImageData;
const noise=(ctx,w,h)=>{const img=getData.call(ctx,0,0,w,h);const d=img.data;const px=w*h;
const n=Math.max(1,Math.floor(px/2000));for(let k=0;k<n;k++){const i=Math.floor(rnd()*px)*4;
d[i]^=1;if(rnd()<0.5)d[i+1]^=1;}ctx.putImageData(img,0,0);};
const noisyCopy=(cv)=>{const w=cv.width,h=cv.height;if(!w||!h||w*h>4000000||!getData)return cv;
const c=document.createElement('canvas');c.width=w;c.height=h;const x=c.getContext('2d');
if(!x)return cv;x.drawImage(cv,0,0);noise(x,w,h);return c;};
if(window.HTMLCanvasElement){const P=HTMLCanvasElement.prototype;
wrap(P,'toDataURL',(o)=>function(){return o.apply(noisyCopy(this),arguments);});
wrap(P,'toBlob',(o)=>function(){return o.apply(noisyCopy(this),arguments);});}
if(C2)wrap(C2,'getImageData',(o)=>function(){const img=o.apply(this,arguments);const d=img.data;
const px=Math.floor(d.length/4);if(px>0){const n=Math.max(1,Math.floor(d.length/8192));
for(let k=0;k<n;k++)d[Math.floor(rnd()*px)*4]^=1;}return img;});
for(const G of [window.WebGLRenderingContext,window.WebGL2RenderingContext]){if(!G)continue;
const P=G.prototype;
wrap(P,'getParameter',(o)=>function(p){if(p===37445)return 'Google Inc.';
if(p===37446)return 'ANGLE (Generic GPU)';return o.apply(this,arguments);});
wrap(P,'readPixels',(o)=>function(){const r=o.apply(this,arguments);const b=arguments[6];
if(b&&ArrayBuffer.isView(b)&&b.byteLength>0){const u=new Uint8Array(b.buffer,b.byteOffset,b.byteLength);
const n=Math.max(1,Math.floor(u.length/4096));for(let k=0;k<n;k++)u[Math.floor(rnd()*u.length)]^=1;}
return r;});}
if(window.AnalyserNode)wrap(AnalyserNode.prototype,'getFloatFrequencyData',(o)=>function(a){
const r=o.apply(this,arguments);if(a&&a.length){for(let i=0;i<a.length;i+=97)a[i]+=(rnd()-0.5)*1e-4;}
return r;});
if(window.AudioBuffer){const seen=new WeakSet();
wrap(AudioBuffer.prototype,'getChannelData',(o)=>function(){const a=o.apply(this,arguments);
if(a&&!seen.has(a)){seen.add(a);for(let i=0;i<a.length;i+=211)a[i]+=(rnd()-0.5)*1e-7;}return a;});}
if(window.screen){const S=window.Screen?Screen.prototype:screen;
fix(S,'availWidth',screen.width);fix(S,'availHeight',screen.height);
fix(S,'availLeft',0);fix(S,'availTop',0);}
if(C2)wrap(C2,'measureText',(o)=>function(){const m=o.apply(this,arguments);
try{Object.defineProperty(m,'width',{value:m.width*(1+(rnd()-0.5)*2e-5),configurable:true});}
catch(e){}return m;});
}catch(e){}})();
)JS";

// Characters that could end the string literal or the script element are dropped, and so are
// control characters, which a string literal cannot hold either.
QString quotedException(const QString &exception)
{
    QString out;
    out.reserve(exception.size() + 2);
    out += QLatin1Char('"');
    for (const QChar c : exception) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('"') || c == QLatin1Char('<'))
            continue;
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || c.unicode() == 0x2028
            || c.unicode() == 0x2029)
            continue;
        out += c;
    }
    out += QLatin1Char('"');
    return out;
}

} // namespace

QString fingerprintScript(const QByteArray &seed, bool defaultOn, const QStringList &exceptions)
{
    QStringList quoted;
    quoted.reserve(exceptions.size());
    for (const QString &exception : exceptions)
        quoted.append(quotedException(exception));

    const QString prefix = QString::fromLatin1(sitePrefix)
                               .arg(QString::fromLatin1(seed.toHex()),
                                   defaultOn ? QStringLiteral("true") : QStringLiteral("false"),
                                   quoted.join(QLatin1Char(',')));
    QString script = QString::fromLatin1(scriptTemplate);
    script.replace(QLatin1String(seedStatement), prefix + QStringLiteral("let s=(__h|1)>>>0;"));
    return script;
}

bool isStreamingHost(const QString &host)
{
    const QByteArray lower = host.toLatin1().toLower();
    for (const char *domain : streamingDomains) {
        const QByteArrayView d(domain);
        if (lower == d)
            return true;
        if (lower.size() > d.size() && lower.endsWith(d)
            && lower.at(lower.size() - d.size() - 1) == '.')
            return true;
    }
    return false;
}

const QStringList &streamingHosts()
{
    static const QStringList hosts = [] {
        QStringList list;
        for (const char *domain : streamingDomains)
            list.append(QString::fromLatin1(domain));
        for (const char *host : playerHosts)
            list.append(QString::fromLatin1(host));
        return list;
    }();
    return hosts;
}

} // namespace orv::core
