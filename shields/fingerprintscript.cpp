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
// Every altered reading is a function of the site state s and of the data read: a keyed hash of
// the pixels, samples or text seeds the generator that chooses the changes, so the same content
// read twice gives the same value, while another site or another run gives another. Frames that
// the page reaches without a document of their own (a fresh about:blank or srcdoc frame) get the
// same protection from the page that creates them.
constexpr char scriptTemplate[] = R"JS((function(){try{
if(window.__orvFp)return;
Object.defineProperty(window,'__orvFp',{value:1,writable:false});
let s=__SEED__>>>0;
const gen=(x)=>{let t=(x|1)>>>0;return()=>{t=(t^(t<<13))>>>0;t=(t^(t>>>17))>>>0;t=(t^(t<<5))>>>0;return t/4294967296;};};
const rnd=gen(s);
const fin=(h,n)=>{h=(h^n)>>>0;h=Math.imul(h^(h>>>16),2246822507);h=Math.imul(h^(h>>>13),3266489909);return(h^(h>>>16))>>>0;};
const hashBytes=(v)=>{let h=s|0;const o=v.byteOffset,l=v.byteLength;let i=0;
if(!(o&3)){const w=new Uint32Array(v.buffer,o,l>>2);for(;i<w.length;i++){let k=Math.imul(w[i],3432918353);
k=(k<<15)|(k>>>17);h^=Math.imul(k,461845907);h=(h<<13)|(h>>>19);h=(Math.imul(h,5)+3864292196)|0;}i<<=2;}
if(i<l){const b=new Uint8Array(v.buffer,o,l);for(;i<l;i++)h=Math.imul(h^b[i],16777619);}return fin(h,l);};
const hashText=(t)=>{let h=s|0;for(let i=0;i<t.length;i++)h=Math.imul(h^t.charCodeAt(i),16777619);return fin(h,t.length);};
const keyed=(v)=>gen(hashBytes(v));
const cores=[2,4,8][Math.floor(rnd()*3)];
const fix=(o,p,v)=>{try{Object.defineProperty(o,p,{get:()=>v,configurable:true});}catch(e){}};
const wrap=(o,p,f)=>{try{const orig=o&&o[p];if(typeof orig!=='function')return;
Object.defineProperty(o,p,{value:f(orig),configurable:true,writable:true});}catch(e){}};
const foreign=new WeakSet();
const protect=(W,own)=>{
if(!own){if(W.__orvFp)return;Object.defineProperty(W,'__orvFp',{value:1,writable:false});}
const N=W.Navigator?W.Navigator.prototype:W.navigator;
fix(N,'hardwareConcurrency',cores);
if(W.navigator&&'deviceMemory' in W.navigator)fix(N,'deviceMemory',8);
try{const pa=Object.create(W.PluginArray?W.PluginArray.prototype:Object.prototype);
Object.defineProperties(pa,{length:{value:0},item:{value:()=>null},namedItem:{value:()=>null},
refresh:{value:()=>{}}});fix(N,'plugins',pa);}catch(e){}
const C2=W.CanvasRenderingContext2D&&W.CanvasRenderingContext2D.prototype;
const getData=C2&&C2.getImageData;
const noise=(ctx,w,h)=>{const img=getData.call(ctx,0,0,w,h);const d=img.data;const px=w*h;const r=keyed(d);
const n=Math.max(1,Math.floor(px/2000));for(let k=0;k<n;k++){const i=Math.floor(r()*px)*4;
d[i]^=1;if(r()<0.5)d[i+1]^=1;}ctx.putImageData(img,0,0);};
const noisyCopy=(cv)=>{const w=cv.width,h=cv.height;if(!w||!h||w*h>4000000||!getData)return cv;
const c=W.document.createElement('canvas');c.width=w;c.height=h;const x=c.getContext('2d');
if(!x)return cv;x.drawImage(cv,0,0);noise(x,w,h);return c;};
if(W.HTMLCanvasElement){const P=W.HTMLCanvasElement.prototype;
wrap(P,'toDataURL',(o)=>function(){return o.apply(noisyCopy(this),arguments);});
wrap(P,'toBlob',(o)=>function(){return o.apply(noisyCopy(this),arguments);});}
if(C2)wrap(C2,'getImageData',(o)=>function(){const img=o.apply(this,arguments);const d=img.data;
const px=Math.floor(d.length/4);if(px>0){const r=keyed(d);const n=Math.max(1,Math.floor(d.length/8192));
for(let k=0;k<n;k++)d[Math.floor(r()*px)*4]^=1;}return img;});
for(const G of [W.WebGLRenderingContext,W.WebGL2RenderingContext]){if(!G)continue;
const P=G.prototype;
wrap(P,'getParameter',(o)=>function(p){if(p===37445)return 'Google Inc.';
if(p===37446)return 'ANGLE (Generic GPU)';return o.apply(this,arguments);});
wrap(P,'readPixels',(o)=>function(){const res=o.apply(this,arguments);const b=arguments[6];
if(b&&ArrayBuffer.isView(b)&&b.byteLength>0){const u=new Uint8Array(b.buffer,b.byteOffset,b.byteLength);
const r=keyed(u);const n=Math.max(1,Math.floor(u.length/4096));for(let k=0;k<n;k++)u[Math.floor(r()*u.length)]^=1;}
return res;});}
if(W.AnalyserNode)wrap(W.AnalyserNode.prototype,'getFloatFrequencyData',(o)=>function(a){
const res=o.apply(this,arguments);if(a&&a.length&&ArrayBuffer.isView(a)){const r=keyed(a);
for(let i=0;i<a.length;i+=97)a[i]+=(r()-0.5)*1e-4;}return res;});
if(W.AudioBuffer){const seen=new WeakSet();
wrap(W.AudioBuffer.prototype,'getChannelData',(o)=>function(){const a=o.apply(this,arguments);
if(a&&!seen.has(a)){seen.add(a);const r=keyed(a);for(let i=0;i<a.length;i+=211)a[i]+=(r()-0.5)*1e-7;}return a;});}
const sc=W.screen;if(sc){const S=W.Screen?W.Screen.prototype:sc;
fix(S,'availWidth',sc.width);fix(S,'availHeight',sc.height);
fix(S,'availLeft',0);fix(S,'availTop',0);}
if(C2)wrap(C2,'measureText',(o)=>function(t){const m=o.apply(this,arguments);
const r=gen(hashText(String(t)+'\n'+(this.font||'')));
try{Object.defineProperty(m,'width',{value:m.width*(1+(r()-0.5)*2e-5),configurable:true});}
catch(e){}return m;});
const cover=(f)=>{if(!f||f===W||foreign.has(f))return;try{protect(f,false);}catch(e){foreign.add(f);}};
const sweep=()=>{try{for(let i=0;i<W.length;i++)cover(W[i]);}catch(e){}};
for(const E of [W.HTMLIFrameElement,W.HTMLFrameElement]){if(!E)continue;const P=E.prototype;
for(const p of ['contentWindow','contentDocument']){try{const d=Object.getOwnPropertyDescriptor(P,p);
if(!d||!d.get)continue;const g=d.get;Object.defineProperty(P,p,{get:function(){const v=g.call(this);
if(v)cover(p==='contentWindow'?v:v.defaultView);return v;},enumerable:d.enumerable,configurable:true});}catch(e){}}}
const after=(o,p)=>wrap(o,p,(f)=>function(){const res=f.apply(this,arguments);sweep();return res;});
const NP=W.Node&&W.Node.prototype,EP=W.Element&&W.Element.prototype;
for(const p of ['appendChild','insertBefore','replaceChild'])after(NP,p);
for(const p of ['append','prepend','after','before','replaceWith','insertAdjacentElement','insertAdjacentHTML'])after(EP,p);
if(W.Document)for(const p of ['write','writeln'])after(W.Document.prototype,p);
if(EP)for(const p of ['innerHTML','outerHTML']){try{const d=Object.getOwnPropertyDescriptor(EP,p);
if(!d||!d.set)continue;const st=d.set;Object.defineProperty(EP,p,{get:d.get,set:function(v){st.call(this,v);sweep();},
enumerable:d.enumerable,configurable:true});}catch(e){}}
};
protect(window,true);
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
