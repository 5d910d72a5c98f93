/*
 * Builds the JavaScript of the fingerprinting protection for web pages, and answers which hosts
 * belong to streaming services. fingerprintScript fills sitePrefix with the run's hex seed, the
 * default switch and the quoted exception list. It puts the result in place of the template's seed
 * statement, so the script's generator state s comes from the site hash __h. It then replaces
 * every __TAG__ with a 16-hex-digit name derived from the seed. The script carries all its data as
 * literals, so the caller needs nothing beyond the returned text. isStreamingHost matches a host
 * against streamingDomains by whole labels; streamingHosts lists those domains followed by
 * playerHosts.
 */
#include "shields/fingerprintscript.h"

#include <QCryptographicHash>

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

// Listed only by streamingHosts. Each lies under a domain in streamingDomains, so isStreamingHost
// already matches them through that domain.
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

// The exact text fingerprintScript searches for in scriptTemplate. It must match the template's
// first statement character for character; otherwise the replacement silently does nothing and s
// is never derived from the site.
constexpr char seedStatement[] = "let s=__SEED__>>>0;";

// The protection itself. Everything runs in one try block; a failure leaves the page alone.
// Every altered reading is a function of the site state s and of the data read: a keyed hash of
// the pixels, samples or text seeds the generator that chooses the changes, so the same content
// read twice gives the same value, while another site or another run gives another.
//
// `make` captures the built-ins it relies on before the page runs and returns `protect`, which
// protects one realm: the page, a frame or window the page reaches before it has a document of
// its own, or a worker. Replaced functions and accessors are proxies of the engine's own, so
// name, length, prototype and property shape stay the engine's; the realm's
// Function.prototype.toString answers their original text from a registry that frames of one
// page share. Asked with the run key, that toString hands out the registry: this is how a second
// copy in the same realm knows to stop, without a global name. Workers of every kind the page
// starts (script address, blob or data address, classic or module, nested) begin with `make`'s
// own text and the same state s, then run the page's script.
constexpr char scriptTemplate[] = R"JS((function(){try{
let s=__SEED__>>>0;
const make=function make(s,K,base,TAG){'use strict';
const A=Reflect.apply,RC=Reflect.construct,dP=Object.defineProperty,gOPD=Object.getOwnPropertyDescriptor;
const Px=Proxy,WM=WeakMap,WS=WeakSet,U8=Uint8Array,U32=Uint32Array,Str=String,Blb=typeof Blob==='function'?Blob:null;
const floor=Math.floor,imul=Math.imul,max=Math.max,isInt=Number.isInteger,isView=ArrayBuffer.isView;
const J=JSON.stringify,enc=encodeURIComponent,URLc=URL,mkURL=URL.createObjectURL;
const FT=Function.prototype.toString,isProto=Object.prototype.isPrototypeOf,SI=String.prototype.indexOf;
const pThen=Promise.prototype.then;
const split=String.prototype.split,join=Array.prototype.join,Mg=Map.prototype.get,Ms=Map.prototype.set,Md=Map.prototype.delete;
const WMg=WM.prototype.get,WMs=WM.prototype.set,WSh=WS.prototype.has,WSa=WS.prototype.add,WSd=WS.prototype.delete;
const has=(w,k)=>A(WSh,w,[k]),add=(w,k)=>{A(WSa,w,[k]);},del=(w,k)=>{A(WSd,w,[k]);};
const gen=(x)=>{let t=(x|1)>>>0;return()=>{t=(t^(t<<13))>>>0;t=(t^(t>>>17))>>>0;t=(t^(t<<5))>>>0;return t/4294967296;};};
const rnd=gen(s);
const fin=(h,n)=>{h=(h^n)>>>0;h=imul(h^(h>>>16),2246822507);h=imul(h^(h>>>13),3266489909);return(h^(h>>>16))>>>0;};
const hashBytes=(v)=>{let h=s|0;const o=v.byteOffset,l=v.byteLength;let i=0;
if(!(o&3)){const w=new U32(v.buffer,o,l>>2);for(;i<w.length;i++){let k=imul(w[i],3432918353);
k=(k<<15)|(k>>>17);h^=imul(k,461845907);h=(h<<13)|(h>>>19);h=(imul(h,5)+3864292196)|0;}i<<=2;}
if(i<l){const b=new U8(v.buffer,o,l);for(;i<l;i++)h=imul(h^b[i],16777619);}return fin(h,l);};
const hashText=(t)=>{let h=s|0;for(let i=0;i<t.length;i++)h=imul(h^t.charCodeAt(i),16777619);return fin(h,t.length);};
const keyed=(v)=>gen(hashBytes(v));
const uniform=(d)=>{if(d.byteOffset&3||d.byteLength&3)return false;const w=new U32(d.buffer,d.byteOffset,d.byteLength>>2);
const f=w[0];for(let i=1;i<w.length;i++)if(w[i]!==f)return false;return true;};
const cores=[2,4,8][floor(rnd()*3)];
// Stand-ins keep the engine's own function: a proxy answers name, length, prototype and property
// shape from it, and the realm's toString answers its text.
let natives=null;
const asked=(w)=>{try{const t=w.Function.prototype.toString;const m=A(t,t,[K]);return m&&typeof m==='object'?m:null;}catch(e){return null;}};
// An error that passes through a stand-in loses the stand-in's lines from its stack.
const tidy=(e)=>{try{if(!e||typeof e!=='object')return;const st=e.stack;if(typeof st!=='string'||A(SI,st,[TAG])<0)return;
const l=A(split,st,['\n']),k=[];for(let i=0;i<l.length;i++)if(A(SI,l[i],[TAG])<0)k[k.length]=l[i];e.stack=A(join,k,['\n']);}catch(x){}};
const reg=(p,t)=>{A(WMs,natives,[p,A(FT,t,[])]);return p;};
const px=(t,fn)=>{const h={apply(tt,self,args){try{return fn(tt,self,args);}catch(e){tidy(e);throw e;}}};return reg(new Px(t,h),t);};
const wm=(o,p,fn)=>{try{const d=gOPD(o,p);if(!d||typeof d.value!=='function')return;
dP(o,p,{value:px(d.value,fn),writable:d.writable,enumerable:d.enumerable,configurable:d.configurable});}catch(e){}};
const wg=(o,p,get,set)=>{try{const d=gOPD(o,p);if(!d||!d.get)return;
dP(o,p,{get:get?px(d.get,get):d.get,set:set&&d.set?px(d.set,set):d.set,enumerable:d.enumerable,configurable:d.configurable});}catch(e){}};
const wc=(o,p,fn)=>{try{const d=gOPD(o,p);if(!d||typeof d.value!=='function')return;const t=d.value;
const h={construct(tt,args,nt){try{return fn(tt,args,nt);}catch(e){tidy(e);throw e;}}};
const P=reg(new Px(t,h),t);dP(o,p,{value:P,writable:d.writable,enumerable:d.enumerable,configurable:d.configurable});
const c=gOPD(t.prototype,'constructor');if(c&&c.value===t)dP(t.prototype,'constructor',{value:P,writable:c.writable,enumerable:c.enumerable,configurable:c.configurable});}catch(e){}};
const fix=(o,p,v)=>wg(o,p,(t,self)=>{A(t,self,[]);return v;});
const on=(o,p)=>{try{for(let x=o;x;x=Object.getPrototypeOf(x))if(gOPD(x,p))return x;}catch(e){}return o;};
const getter=(o,p)=>{try{const d=o&&gOPD(o,p);return d&&d.get||null;}catch(e){return null;}};
const call=(f,self,args)=>f?A(f,self,args||[]):undefined;
const dirty=new WS(),gl=new WS(),rendered=new WS(),noised=new WS(),blobs=new Map(),shared=new Map();
let makeText=null;
const prelude=(u)=>{if(!makeText)makeText=A(FT,make,[]);
return '(function(){try{('+makeText+')('+s+','+J(K)+','+J(u)+','+J(TAG)+')(self);}catch(e){}})();\n//# sourceURL='+TAG+'\n';};
const protect=(W,cover)=>{
if(asked(W))return;
if(!natives){try{for(let w=W;w&&w.parent!==w;){w=w.parent;natives=asked(w);if(natives)break;}}catch(e){}
if(!natives)natives=asked(W.opener)||null;if(!natives)natives=new WM();}
const FP=W.Function.prototype;
wm(FP,'toString',(t,self,args)=>{if(args.length===1&&args[0]===K)return natives;
const n=A(WMg,natives,[self]);return n!==undefined?n:A(t,self,args);});
const N=W.Navigator?W.Navigator.prototype:W.WorkerNavigator?W.WorkerNavigator.prototype:null;
if(N){fix(N,'hardwareConcurrency',cores);if('deviceMemory' in N)fix(N,'deviceMemory',8);}
const sc=W.screen;if(sc&&W.Screen){const S=W.Screen.prototype;const w=sc.width,h=sc.height;
fix(S,'availWidth',w);fix(S,'availHeight',h);fix(S,'availLeft',0);fix(S,'availTop',0);}
// Canvas. A canvas counts as showing the device once anything was rendered into it beyond
// pixels the page set itself: putImageData, solid rectangles on whole pixels and images copied
// unscaled leave it exact; text, paths, strokes, shadows, filters, transforms, scaling and WebGL
// mark it. Only marked canvases get noise on reading.
const HC=W.HTMLCanvasElement&&W.HTMLCanvasElement.prototype,OC=W.OffscreenCanvas&&W.OffscreenCanvas.prototype;
const VidP=[W.HTMLVideoElement,W.VideoFrame,W.SVGImageElement].filter((c)=>c).map((c)=>c.prototype);
const ImgP=W.HTMLImageElement&&W.HTMLImageElement.prototype,BlobP=W.Blob&&W.Blob.prototype;
const imgSrc=getter(ImgP,'currentSrc'),blobType=getter(BlobP,'type');
const CP=[HC,OC],CW=[getter(HC,'width'),getter(OC,'width')],CH=[getter(HC,'height'),getter(OC,'height')];
const dims=(c)=>{for(let i=0;i<2;i++){if(CP[i]&&A(isProto,CP[i],[c]))return{w:call(CW[i],c),h:call(CH[i],c)};}return{w:0,h:0};};
const svgUrl=(u)=>{if(typeof u!=='string')return false;if(A(SI,u,['data:image/svg'])===0)return true;
if(A(SI,u,['blob:'])===0){const b=A(Mg,blobs,[u]);return !!b&&A(SI,Str(call(blobType,b)),['svg'])>=0;}
try{const p=new URLc(u).pathname;return p.length>4&&A(SI,p,['.svg'])===p.length-4;}catch(e){return false;}};
const clean=(x)=>{if(!x||typeof x!=='object')return true;if(has(dirty,x))return false;
for(let i=0;i<VidP.length;i++)if(A(isProto,VidP[i],[x]))return false;
if(ImgP&&A(isProto,ImgP,[x]))return !svgUrl(call(imgSrc,x));
if(BlobP&&A(isProto,BlobP,[x]))return A(SI,Str(call(blobType,x)),['svg'])<0;return true;};
const DM=W.DOMMatrixReadOnly&&W.DOMMatrixReadOnly.prototype;const mg={};
if(DM)for(const p of ['a','b','c','d','e','f'])mg[p]=getter(DM,p);
const widths=new WM(),c2n=[];const natOf=(x)=>{for(let i=0;i<c2n.length;i++)if(A(isProto,c2n[i].P,[x]))return c2n[i];return null;};
const ctx2d=(P)=>{if(!P)return;
const cv=getter(P,'canvas'),st={};
for(const p of ['fillStyle','globalAlpha','globalCompositeOperation','shadowBlur','shadowOffsetX','shadowOffsetY','filter','font'])st[p]=getter(P,p);
const gt=P.getTransform,gid=P.getImageData,pid=P.putImageData,di=P.drawImage;
c2n.push({P,gid,pid,di});
const plain=(c)=>{if(!gt||!st.globalCompositeOperation||!DM)return false;
if(call(st.globalCompositeOperation,c)!=='source-over'||st.globalAlpha&&call(st.globalAlpha,c)!==1)return false;
if(st.filter&&call(st.filter,c)!=='none')return false;
if(call(st.shadowBlur,c)||call(st.shadowOffsetX,c)||call(st.shadowOffsetY,c))return false;
const m=A(gt,c,[]);return call(mg.a,m)===1&&call(mg.b,m)===0&&call(mg.c,m)===0&&call(mg.d,m)===1&&isInt(call(mg.e,m))&&isInt(call(mg.f,m));};
const mark=(c)=>{const k=call(cv,c);if(k)add(dirty,k);};
// The engine writes an opaque colour as #rrggbb; blending a translucent one is the device's.
const opaque=(f)=>typeof f==='string'&&A(SI,f,['#'])===0;
const ints=(a,from,to)=>{for(let i=from;i<to;i++)if(!isInt(a[i]))return false;return true;};
for(const p of ['fill','stroke','fillText','strokeText','strokeRect','clip','drawFocusIfNeeded'])
wm(P,p,(t,self,args)=>{try{mark(self);}catch(e){}return A(t,self,args);});
wm(P,'fillRect',(t,self,args)=>{try{if(!(args.length===4&&ints(args,0,4)&&opaque(call(st.fillStyle,self))&&plain(self)))mark(self);}catch(e){}
return A(t,self,args);});
wm(P,'drawImage',(t,self,args)=>{try{const n=args.length;
if(!(clean(args[0])&&plain(self)&&(n===3&&ints(args,1,3)||n===9&&ints(args,1,9)&&args[3]===args[7]&&args[4]===args[8])))mark(self);
}catch(e){}return A(t,self,args);});
wm(P,'clearRect',(t,self,args)=>{const r=A(t,self,args);try{const k=call(cv,self);
if(k&&!has(gl,k)&&args.length===4&&ints(args,0,4)&&plain(self)){const z=dims(k);
if(args[0]<=0&&args[1]<=0&&args[0]+args[2]>=z.w&&args[1]+args[3]>=z.h)del(dirty,k);}}catch(e){}return r;});
wm(P,'getImageData',(t,self,args)=>{const img=A(t,self,args);try{const k=call(cv,self);
if(k&&has(dirty,k)){const d=img.data;const px=floor(d.length/4);if(px>0&&!uniform(d)){const r=keyed(d);
const n=max(1,floor(d.length/8192));for(let i=0;i<n;i++)d[floor(r()*px)*4]^=1;}}}catch(e){}return img;});
wm(P,'measureText',(t,self,args)=>{const m=A(t,self,args);try{if(typeof args[0]==='string')
A(WMs,widths,[m,1+(gen(hashText(args[0]+'\n'+Str(call(st.font,self))))()-0.5)*2e-5]);}catch(e){}return m;});};
if(W.TextMetrics)wg(W.TextMetrics.prototype,'width',(t,self)=>{const v=A(t,self,[]);const f=A(WMg,widths,[self]);return f===undefined?v:v*f;});
ctx2d(W.CanvasRenderingContext2D&&W.CanvasRenderingContext2D.prototype);
ctx2d(W.OffscreenCanvasRenderingContext2D&&W.OffscreenCanvasRenderingContext2D.prototype);
const noise=(x,w,h)=>{const e=natOf(x);if(!e)return;const img=A(e.gid,x,[0,0,w,h]);const d=img.data;if(uniform(d))return;const px=w*h;const r=keyed(d);
const n=max(1,floor(px/2000));for(let k=0;k<n;k++){const i=floor(r()*px)*4;d[i]^=1;if(r()<0.5)d[i+1]^=1;}A(e.pid,x,[img,0,0]);};
const mkEl=W.Document&&W.Document.prototype.createElement,OCc=W.OffscreenCanvas;
for(const P of [HC,OC]){if(!P)continue;
const gc=P.getContext,sw=gOPD(P,'width'),sh=gOPD(P,'height');
wm(P,'getContext',(t,self,args)=>{const r=A(t,self,args);try{if(r&&typeof args[0]==='string'&&A(SI,args[0],['webgl'])>=0){add(gl,self);add(dirty,self);}}catch(e){}return r;});
for(const p of ['width','height'])wg(P,p,null,(t,self,args)=>{const r=A(t,self,args);try{if(!has(gl,self))del(dirty,self);}catch(e){}return r;});
const copy=(c)=>{const z=dims(c),w=z.w,h=z.h;if(!w||!h||w*h>4000000)return c;let k;
if(P===HC){if(!mkEl)return c;k=A(mkEl,W.document,['canvas']);A(sw.set,k,[w]);A(sh.set,k,[h]);}
else k=new OCc(w,h);
const x=A(gc,k,['2d']);const e=x&&natOf(x);if(!e)return c;A(e.di,x,[c,0,0]);noise(x,w,h);return k;};
const read=(t,self,args)=>{let c=self;try{if(has(dirty,self))c=copy(self);}catch(e){c=self;}return A(t,c,args);};
if(P===HC){wm(P,'toDataURL',read);wm(P,'toBlob',read);
// What a worker draws on a transferred canvas shows on this one.
wm(P,'transferControlToOffscreen',(t,self,args)=>{const r=A(t,self,args);try{add(dirty,self);}catch(e){}return r;});}
else{wm(P,'convertToBlob',read);
wm(P,'transferToImageBitmap',(t,self,args)=>{const b=A(t,self,args);try{if(has(dirty,self))add(dirty,b);}catch(e){}return b;});}}
if(W.ImageBitmapRenderingContext){const P=W.ImageBitmapRenderingContext.prototype,cv=getter(P,'canvas');
wm(P,'transferFromImageBitmap',(t,self,args)=>{try{if(!clean(args[0])){const k=call(cv,self);if(k)add(dirty,k);}}catch(e){}return A(t,self,args);});}
wm(on(W,'createImageBitmap'),'createImageBitmap',(t,self,args)=>{const p=A(t,self,args);try{if(!clean(args[0])||(args.length!==1&&args.length!==5))
A(pThen,p,[(b)=>{add(dirty,b);},()=>{}]);}catch(e){}return p;});
for(const G of [W.WebGLRenderingContext,W.WebGL2RenderingContext]){if(!G)continue;const P=G.prototype;
wm(P,'getParameter',(t,self,args)=>{const p=args[0];if(p===37445)return 'Google Inc.';
if(p===37446)return 'ANGLE (Generic GPU)';return A(t,self,args);});
wm(P,'readPixels',(t,self,args)=>{const res=A(t,self,args);try{const b=args[6];
if(b&&isView(b)&&b.byteLength>0){const u=new U8(b.buffer,b.byteOffset,b.byteLength);
const r=keyed(u);const n=max(1,floor(u.length/4096));for(let k=0;k<n;k++)u[floor(r()*u.length)]^=1;}}catch(e){}return res;});}
// Audio: only what the engine rendered or decoded gets noise; a buffer the page filled itself
// reads back as written.
if(W.AnalyserNode)wm(W.AnalyserNode.prototype,'getFloatFrequencyData',(t,self,args)=>{
const res=A(t,self,args);try{const a=args[0];if(a&&isView(a)&&a.length){const r=keyed(a);
for(let i=0;i<a.length;i+=97)a[i]+=(r()-0.5)*1e-4;}}catch(e){}return res;});
const keep=(p)=>{try{A(pThen,p,[(b)=>{if(b&&typeof b==='object')add(rendered,b);},()=>{}]);}catch(e){}return p;};
if(W.OfflineAudioContext)wm(W.OfflineAudioContext.prototype,'startRendering',(t,self,args)=>keep(A(t,self,args)));
if(W.BaseAudioContext)wm(W.BaseAudioContext.prototype,'decodeAudioData',(t,self,args)=>keep(A(t,self,args)));
if(W.OfflineAudioCompletionEvent)wg(W.OfflineAudioCompletionEvent.prototype,'renderedBuffer',(t,self)=>{
const b=A(t,self,[]);try{if(b)add(rendered,b);}catch(e){}return b;});
if(W.AudioBuffer){const P=W.AudioBuffer.prototype,gcd=P.getChannelData,nc=getter(P,'numberOfChannels');
const settle=(b)=>{if(!has(rendered,b)||has(noised,b))return;add(noised,b);const n=call(nc,b);
for(let c=0;c<n;c++){const a=A(gcd,b,[c]);const r=keyed(a);for(let i=0;i<a.length;i+=211)a[i]+=(r()-0.5)*1e-7;}};
for(const p of ['getChannelData','copyFromChannel'])wm(P,p,(t,self,args)=>{try{settle(self);}catch(e){}return A(t,self,args);});}
// Workers start with this protection, keyed like the page: their script runs after it from a
// small script that brings it first.
const URLs=W.URL;
if(URLs){wm(URLs,'createObjectURL',(t,self,args)=>{const u=A(t,self,args);try{if(BlobP&&A(isProto,BlobP,[args[0]]))A(Ms,blobs,[u,args[0]]);}catch(e){}return u;});
wm(URLs,'revokeObjectURL',(t,self,args)=>{try{A(Md,blobs,[args[0]]);}catch(e){}return A(t,self,args);});}
const ownOrigin=(()=>{try{return W.location.origin;}catch(e){return '';}})();
const baseOf=(()=>{const b=getter(W.Node&&W.Node.prototype,'baseURI');return()=>{try{return b?A(b,W.document,[]):base||W.location.href;}catch(e){return base||'';}};})();
const text=(t)=>mkURL(new Blb([t],{type:'text/javascript'}));
// A classic worker's own script follows from a microtask that calls the engine's importScripts
// directly, so none of the protection's lines sit below the script's own on its stack.
const classic=(pre,src)=>'(function(i,q,b){'+pre+'q(b.call(i,self,'+J(src)+'));})(importScripts,queueMicrotask,Function.prototype.bind);';
const spawn=(t,args,nt,isShared)=>{if(args.length<1)return RC(t,args,nt);let plan=null,pass=args;
try{const raw=args[0];const str=typeof raw==='string'?raw:Str(raw);pass=[str];for(let i=1;i<args.length;i++)pass.push(args[i]);
const o=args[1];let opts=o,type='classic';
if(o&&typeof o==='object'){opts={};for(const k of ['credentials','name','type']){const v=o[k];if(v!==undefined)opts[k]=v;}pass[1]=opts;
if(opts.type!==undefined)type=Str(opts.type);}
const abs=new URLc(str,baseOf()).href,u=new URLc(abs),mod=type==='module';let url=null;
if(u.protocol==='data:'){const pre=prelude(abs);
url='data:text/javascript,'+enc(mod?'import '+J('data:text/javascript,'+enc(pre))+';import '+J(abs)+';':classic(pre,abs));}
else if((u.protocol==='http:'||u.protocol==='https:'||u.protocol==='blob:')&&u.origin===ownOrigin&&Blb){
const key=abs+'|'+type;url=isShared?A(Mg,shared,[key]):null;
if(!url){let src=abs;const b=A(Mg,blobs,[abs]);if(b)src=mkURL(b);const pre=prelude(abs);
url=text(mod?'import '+J(text(pre))+';import '+J(src)+';':classic(pre,src));if(isShared)A(Ms,shared,[key,url]);}}
if(url){plan=[url];for(let i=1;i<pass.length;i++)plan.push(pass[i]);}}catch(e){plan=null;}
if(plan){try{return RC(t,plan,nt);}catch(e){}}
if(pass!==args)pass[0]=args[0];return RC(t,pass,nt);};
wc(W,'Worker',(t,args,nt)=>spawn(t,args,nt,false));
wc(W,'SharedWorker',(t,args,nt)=>spawn(t,args,nt,true));
if(base&&W.WorkerLocation){try{const u=new URLc(base),L=W.WorkerLocation.prototype;
for(const p of ['href','protocol','host','hostname','port','pathname','search','hash'])fix(L,p,u[p]);
wm(L,'toString',()=>u.href);
if(u.protocol==='http:'||u.protocol==='https:'){const rel=(v)=>typeof v==='string'?new URLc(v,base).href:v;
const first=(t,self,args)=>{const a=[];for(let i=0;i<args.length;i++)a.push(args[i]);try{a[0]=rel(a[0]);}catch(e){}return A(t,self,a);};
wm(on(W,'fetch'),'fetch',first);wm(on(W,'importScripts'),'importScripts',(t,self,args)=>{const a=[];for(let i=0;i<args.length;i++){let v=args[i];try{v=rel(v);}catch(e){}a.push(v);}return A(t,self,a);});
if(W.XMLHttpRequest)wm(W.XMLHttpRequest.prototype,'open',(t,self,args)=>{const a=[];for(let i=0;i<args.length;i++)a.push(args[i]);try{a[1]=rel(a[1]);}catch(e){}return A(t,self,a);});
for(const c of ['Request','EventSource'])wc(W,c,(t,args,nt)=>{const a=[];for(let i=0;i<args.length;i++)a.push(args[i]);try{a[0]=rel(a[0]);}catch(e){}return RC(t,a,nt);});}}catch(e){}}
// Frames and windows the page reaches before they load a document of their own.
if(!cover)return;
const reach=(f)=>{try{if(f&&f!==W)protect(f,true);}catch(e){}};
const sweep=()=>{try{for(let i=0;i<W.length;i++)reach(W[i]);}catch(e){}};
for(const E of [W.HTMLIFrameElement,W.HTMLFrameElement,W.HTMLObjectElement]){if(!E)continue;const P=E.prototype;
wg(P,'contentWindow',(t,self)=>{const v=A(t,self,[]);reach(v);return v;});
wg(P,'contentDocument',(t,self)=>{const v=A(t,self,[]);try{if(v)reach(v.defaultView);}catch(e){}return v;});}
const after=(o,p)=>wm(o,p,(t,self,args)=>{const r=A(t,self,args);sweep();return r;});
const NP=W.Node&&W.Node.prototype,EP=W.Element&&W.Element.prototype;
if(NP)for(const p of ['appendChild','insertBefore','replaceChild'])after(NP,p);
if(EP)for(const p of ['append','prepend','after','before','replaceWith','insertAdjacentElement','insertAdjacentHTML'])after(EP,p);
if(W.Document)for(const p of ['write','writeln'])after(W.Document.prototype,p);
if(EP)for(const p of ['innerHTML','outerHTML'])wg(EP,p,null,(t,self,args)=>{const r=A(t,self,args);sweep();return r;});
wm(on(W,'open'),'open',(t,self,args)=>{const v=A(t,self,args);reach(v);return v;});
};
return protect;};
make(s,K,null,'__TAG__')(window,true);
}catch(e){}})();
//# sourceURL=__TAG__
)JS";

// Characters that could end the string literal or the script element are dropped, and so are
// control characters, which a string literal cannot hold either.
QString quotedException(const QString &exception)
{
    // Wraps the text in double quotes as an element of the EX array literal, dropping the
    // characters named above instead of escaping them, so an entry containing them no longer
    // equals the host it was written as. Example: ex"am<ple.org becomes "example.org".
    QString out;
    out.reserve(exception.size() + 2);
    out += QLatin1Char('"');
    for (const QChar c : exception) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('"') || c == QLatin1Char('<'))
            continue;
        // Besides the C0 controls and DEL, U+2028 and U+2029 are dropped, the two Unicode line and
        // paragraph separators.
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
    // Each exception is quoted separately, so the comma-joined result forms the body of the
    // JavaScript array literal EX.
    QStringList quoted;
    quoted.reserve(exceptions.size());
    for (const QString &exception : exceptions)
        quoted.append(quotedException(exception));

    const QString prefix = QString::fromLatin1(sitePrefix)
                               .arg(QString::fromLatin1(seed.toHex()),
                                   defaultOn ? QStringLiteral("true") : QStringLiteral("false"),
                                   quoted.join(QLatin1Char(',')));
    // Stack lines of the script carry this name of the run, so errors passing through it can
    // drop them.
    const QString tag = QString::fromLatin1(
        QCryptographicHash::hash(seed + QByteArrayLiteral("|quelle"), QCryptographicHash::Sha256)
            .toHex()
            .left(16));
    QString script = QString::fromLatin1(scriptTemplate);
    // The prefix's return statements leave the template's outer function, which is why it must
    // stand inside that function. The site hashed into __h keeps IPs, hosts with colons and
    // two-label hosts whole. A two-letter TLD after a listed second level such as co keeps three
    // labels (a.b.co.uk gives b.co.uk); any other host keeps its last two labels. OR-ing 1 makes s
    // odd and therefore non-zero, so the xorshift generator gen does not get stuck at zero.
    script.replace(QLatin1String(seedStatement), prefix + QStringLiteral("let s=(__h|1)>>>0;"));
    // Every occurrence is replaced: the sourceURL line and the TAG argument given to make, which
    // prelude hands on to each worker. The tag is the first 16 hex digits of SHA-256 over the seed
    // and a fixed suffix, so it changes with the seed and stays the same for one seed.
    script.replace(QLatin1String("__TAG__"), tag);
    return script;
}

bool isStreamingHost(const QString &host)
{
    // Domains in the table are lowercase, so lowering the host makes the comparison
    // case-insensitive.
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
    // Built once on the first call; a function-local static is initialised exactly once even when
    // threads race. The returned reference stays valid for the rest of the program.
    static const QStringList hosts = [] {
        QStringList list;
        for (const char *domain : streamingDomains)
            list.append(QString::fromLatin1(domain));
        // Player hosts follow the 30 domains, so the first entries keep the settings order of
        // streamingDomains.
        for (const char *host : playerHosts)
            list.append(QString::fromLatin1(host));
        return list;
    }();
    return hosts;
}

} // namespace orv::core
