#include "filter/proceduralscript.h"

#include "filter/cosmeticscript.h"
#include "filter/proceduralselector.h"

#include <functional>
#include <string_view>

namespace orv::core {

namespace {

constexpr std::string_view Prefix = "(()=>{try{const P=[";

// The engine. P holds the programs (see compileProceduralSelector), I the identity of this set.
// Text matchers become functions once (a regular expression that does not compile drops its
// program); a program whose action styles a plain selector becomes one rule of the sheet.
//
// Every other program starts with a CSS query (after path and media conditions, which hold for
// the whole page); each element it finds is a candidate, and the remaining tasks map it to the
// elements the program acts on. For hiding and styling the engine remembers what each candidate
// gave, and an element is marked as long as one candidate gives it. The first pass, the one at
// DOMContentLoaded and one after a change of the page's path take up the whole document. A batch
// of changes takes up only the candidates it can have changed: those in added subtrees and below
// changed attributes, and the ancestors of every changed node (their text and descendants
// changed). That holds for programs that look down from the candidate or up its own ancestors;
// one whose CSS or relation looks at siblings also takes up the subtree of each element whose
// children changed. A program that looks down from an ancestor or a sibling, or anywhere else in
// the document (an ":xpath()" that is absolute or leaves the element's subtree other than by
// ".."), takes up the whole document with every batch. Computed styles are taken again in the
// whole document when a style sheet comes, goes or loads, and at the window's load. Long work
// goes on in slices of B milliseconds, the rest in the next task.
// Element and node methods come from the prototypes, so that no page element stands in for
// them by its name.
constexpr std::string_view Tail = R"JS(;
const W=window,O=W.__orvProcedural;if(O){if(O.i===I)return;try{O.x()}catch(e){}}
const d=document,N=Node.prototype,E=Element.prototype,
g=(p,n)=>Object.getOwnPropertyDescriptor(p,n).get,
pe=g(N,"parentElement"),nt=g(N,"nodeType"),ic=g(N,"isConnected"),tc=g(N,"textContent"),
ln=g(E,"localName"),at=g(E,"attributes"),cl=g(E,"classList"),
ps=g(E,"previousElementSibling"),qa=E.querySelectorAll,dq=Document.prototype.querySelectorAll,
mt=E.matches,ce=E.closest,ga=E.getAttribute,sa=E.setAttribute,ra=E.removeAttribute,rm=E.remove,
gs=W.getComputedStyle.bind(W),A="o"+Math.random().toString(36).slice(2,10),
S=new CSSStyleSheet(),mq=[],B=50,tn=()=>performance.now(),
mk=(m,x)=>{if(m.length>1){const r=new RegExp(m[0],m[1]);return s=>r.test(s)}
const t=m[0];return x?s=>s===t:s=>s.includes(t)},
pr=ts=>ts.map(t=>{switch(t[0]){case"t":case"p":return[t[0],mk(t[1],0)];
case"c":return[t[0],t[1],t[2],mk(t[3],1)];case"a":return[t[0],mk(t[1],1),t[2]?mk(t[2],1):0];
case"h":case"n":return[t[0],t[1].map(pr)];case"w":mq.push(t[1]);return t;default:return t}}),
hk=(ts,k)=>ts.some(t=>t[0]===k||(t[0]==="h"||t[0]==="n")&&t[1].some(s=>hk(s,k))),
sb=s=>/[+~]|:(?:nth-|first-|last-|only-)/.test(
s.replace(/"(?:[^"\\]|\\.)*"|'(?:[^'\\]|\\.)*'/g,"").replace(/\[[^\]]*\]/g,"")),
xu=s=>/^\s*\.\.(?:\s*\/\s*\.\.)*\s*$/.test(s),
xg=s=>(s=s.replace(/"[^"]*"|'[^']*'/g,""),/(?:^|[(|\[,])\s*\/|\.\.|\b(?:ancestor|parent|preceding|following)[a-z-]*\s*::|\bid\s*\(/.test(s)),
nl=(ts,top)=>{let h=0,k=0;for(const t of ts)switch(t[0]){case"q":return-1;
case"m":if(t[1].includes(":has(")&&(h||sb(t[1])))return-1;if(sb(t[1]))k=1;break;
case"r":if(h)return-1;if(t[1]==="+"||t[1]==="~"){if(!top)return-1;k=h=1}break;
case"t":case"l":case"c":if(h)return-1;break;
case"h":case"n":if(h||t[1].some(s=>nl(s,0)<0))return-1;break;
case"u":case"U":if(!top)return-1;if(t[0]==="U"&&sb(t[1]))k=1;h=1;break;
case"x":if(top&&xu(t[1])){h=1;break}if(h||xg(t[1]))return-1}return k},
ns=(q,ts)=>{const a=sb(q)?q.includes(":has(")?-1:1:0,b=nl(ts,1);return a<0||b<0?0:1+Math.max(a,b)},
Q=[];
for(const p of P){try{const a=p[1],t=pr(p[0]);let i=0;
while(i<t.length&&(t[i][0]==="p"||t[i][0]==="w"))i++;
const q=i<t.length&&t[i][0]==="q"?t[i][1]:null,v=a===0||a[0]===2;
Q.push({t,a:a&&a[0]>2?[a[0],mk(a[1],1)]:a,w:p[2],k:Q.length,c:0,K:(a===0?"h":"s")+Q.length,
g:t.slice(0,i),q,z:t.slice(q?i+1:i),nw:q?ns(q,t.slice(i+1)):0,cs:hk(t,"c"),
ph:hk(t,"p"),m:v?new Map():null,r:new Map(),T:new Set(),f:[],fi:0})}catch(e){}}
const ir=r=>{try{S.insertRule(r,S.cssRules.length);return 1}catch(e){return 0}};
for(const p of Q){const a=p.a;if(a===0)ir("["+A+'~="h'+p.k+'"]{display:none!important}');
if(a===0||a[0]!==2)continue;const q=p.t.filter(x=>x[0]==="q"),v=p.t.filter(x=>x[0]==="w"),
m=v.length?v[0][1]:"";
if(q.length===1&&v.length<2&&p.t.length===1+v.length)
p.c=ir(m?"@media "+m+"{"+q[0][1]+"{"+a[1]+"}}":q[0][1]+"{"+a[1]+"}");
if(!p.c)ir("["+A+'~="s'+p.k+'"]{'+a[1]+"}")}
const U=a=>Array.from(new Set(a)),
rel=(x,c,s)=>{if(c===" "||c===">")return qa.call(x,":scope"+c+s);const p=pe.call(x);if(!p)return[];
let i=1;for(let y=ps.call(x);y;y=ps.call(y))i++;return qa.call(p,":scope>:nth-child("+i+")"+c+s)},
run=(ts,n)=>{for(const t of ts){if(!n.length)break;n=st(t,n)}return n},
st=(t,n)=>{const o=[];switch(t[0]){
case"q":for(const x of n)for(const y of x===d?dq.call(d,t[1]):qa.call(x,t[1]))o.push(y);return o;
case"r":for(const x of n)for(const y of rel(x,t[1],t[2]))o.push(y);return U(o);
case"m":return n.filter(x=>x!==d&&mt.call(x,t[1]));
case"t":return n.filter(x=>t[1](tc.call(x)||""));
case"u":for(let x of n){for(let i=t[1];x&&i>0;i--)x=pe.call(x);if(x)o.push(x)}return U(o);
case"U":for(const x of n){const p=pe.call(x),y=p&&ce.call(p,t[1]);if(y)o.push(y)}return U(o);
case"x":for(const x of n){const r=d.evaluate(t[1],x,null,7,null);
for(let i=0;i<r.snapshotLength;i++){const y=r.snapshotItem(i);if(y.nodeType===1)o.push(y)}}
return U(o);
case"c":return n.filter(x=>t[3](gs(x,t[1]||null).getPropertyValue(t[2])));
case"l":return n.filter(x=>(tc.call(x)||"").length>=t[1]);
case"a":return n.filter(x=>{for(const a of at.call(x))if(t[1](a.name)&&(!t[2]||t[2](a.value)))
return true;return false});
case"p":return t[1](location.pathname+location.search)?n:[];
case"w":return W.matchMedia(t[1]).matches?n:[];
case"h":return n.filter(x=>t[1].some(s=>run(s,[x]).length));
case"n":return n.filter(x=>!t[1].some(s=>run(s,[x]).length))}return o},
mark=(x,k,on)=>{const v=ga.call(x,A),l=v?v.split(" "):[],i=l.indexOf(k);if(on===i>=0)return;
if(on)l.push(k);else l.splice(i,1);if(l.length)sa.call(x,A,l.join(" "));else ra.call(x,A)};
let w=0,tm=0,lp="";
const ad=()=>{if(!w&&d.documentElement){w=1;try{d.adoptedStyleSheets=[...d.adoptedStyleSheets,S]}
catch(e){}}},
ph=Q.some(p=>p.ph),cs=Q.some(p=>p.cs),sg=Q.some(p=>p.nw===2),al=()=>1,no=()=>0,sy=p=>p.cs,
up=(p,x)=>{const n=(p.r.get(x)||0)+1;p.r.set(x,n);if(n===1)p.T.add(x)},
dn=(p,x)=>{const n=p.r.get(x)-1;if(n>0)p.r.set(x,n);else{p.r.delete(x);p.T.add(x)}},
dr=(p,x)=>{const v=p.m.get(x);if(v){for(const y of v)dn(p,y);p.m.delete(x)}},
ac=(p,f)=>{const a=p.a;if(a[0]===1){for(const x of f)rm.call(x)}
else if(a[0]===3){for(const x of f)for(const b of Array.from(at.call(x)))if(a[1](b.name))
ra.call(x,b.name)}
else{for(const x of f){const c=cl.call(x);for(const b of Array.from(c))if(a[1](b))c.remove(b)}}},
ev=(p,x)=>{let o;try{o=run(p.z,[x]);if(x===d)o=o.filter(y=>y!==d)}catch(e){o=[]}
if(!p.m){ac(p,o);return}const v=p.m.get(x);
if(v){if(v.length===o.length&&v.every((y,i)=>y===o[i]))return;for(const y of v)dn(p,y)}
if(o.length){p.m.set(x,o);for(const y of o)up(p,y)}else if(v)p.m.delete(x)},
gt=p=>!p.g.length||run(p.g,[d]).length>0,
fs=(p,on)=>{if(p.m)for(const x of p.m.keys())if(!on||x!==d&&(!ic.call(x)||!mt.call(x,p.q)))dr(p,x);
p.f=on?[p.q?dq.call(d,p.q):[d]]:[];p.fi=0},
fl=l=>{const e=tn()+B;for(const p of Q)for(;p.f.length;p.f.shift(),p.fi=0){const f=p.f[0];
while(p.fi<f.length){const x=f[p.fi++];
if(x===d||ic.call(x)&&(!l||mt.call(x,p.q)))ev(p,x);else if(p.m)dr(p,x);
if(!(p.fi&31)&&tn()>e){sl();return}}}},
ap=()=>{for(const p of Q)if(p.T.size){for(const x of p.T)mark(x,p.K,p.r.has(x));p.T.clear()}},
sl=()=>{if(!tm)tm=setTimeout(()=>{tm=0;try{fl(1);ap()}catch(e){}},0)},
tp=R=>{const M=new Map(),o=[],ws=x=>{const q=[];let r=false;for(;x;x=pe.call(x)){
const k=M.get(x);if(k!==undefined){r=k;break}if(R.has(x)){r=true;break}q.push(x)}
for(const z of q)M.set(z,r);return r};
for(const x of R)if(ic.call(x)){const p=pe.call(x);if(!p||!ws(p))o.push(x)}return{o,ws}},
sp=rs=>{const R=new Set(),C=new Set(),Y=new Set();let n=0,y=0,k=0;
const ua=x=>{for(;x&&!Y.has(x);x=pe.call(x))Y.add(x)},
sn=x=>{const l=ln.call(x);return l==="style"||l==="link"},
ss=x=>cs&&(sn(x)||qa.call(x,"style,link").length>0);
for(const m of rs){const t=m.target;
if(m.type==="attributes"){if(m.attributeName===A)continue;n=k=1;R.add(t);ua(t);continue}
n=1;if(m.type==="characterData"){const p=pe.call(t);ua(p);if(p&&ln.call(p)==="style")y=1;continue}
if(nt.call(t)===1){ua(t);C.add(t);if(ln.call(t)==="style")y=1}
for(const x of m.addedNodes)if(nt.call(x)===1){R.add(x);if(cs&&sn(x))y=1}
for(const x of m.removedNodes)if(nt.call(x)===1){k=1;if(!y&&ss(x))y=1}}
if(!n)return null;
const s=tp(R);s.Y=Y;
if(cs&&!y)for(const r of s.o)if(qa.call(r,"style,link").length){y=1;break}
s.y=y;s.k=k;if(sg){for(const x of R)C.add(x);s.w=tp(C)}return s},
cn=(q,s)=>{const c=new Set();
if(s.o.length>64){for(const x of dq.call(d,q))if(s.Y.has(x)||s.ws(x))c.add(x);return c}
for(const r of s.o){if(mt.call(r,q))c.add(r);for(const x of qa.call(r,q))c.add(x)}
for(const x of s.Y)if(ic.call(x)&&mt.call(x,q))c.add(x);return c},
nr=(p,s)=>{const w=p.nw===2?s.w:s,c=cn(p.q,{o:w.o,ws:w.ws,Y:s.Y});
if(p.m&&(s.k||p.nw===2)){for(const x of p.m.keys())if(!ic.call(x)||!c.has(x)&&(s.Y.has(x)||w.ws(x)))dr(p,x)}
else if(p.m)for(const x of s.Y)if(!c.has(x)&&p.m.has(x))dr(p,x);
if(c.size)p.f.push(Array.from(c))},
pass=(s,F)=>{ad();if(ph){const l=location.pathname+location.search;if(l!==lp){lp=l;F=al}}
for(const p of Q){if(p.c)continue;try{if(F(p)||s&&(!p.nw||p.cs&&s.y))fs(p,gt(p));
else if(s&&gt(p))nr(p,s)}catch(e){}}fl(0);ap()},
wa=[];let all=false;
for(const p of Q)if(p.w){if(p.w.length)wa.push(...p.w);else all=true}
const op={childList:true,subtree:true,characterData:true};
if(all||wa.length){op.attributes=true;if(!all)op.attributeFilter=wa}
const mo=new MutationObserver(r=>{try{const s=sp(r);if(s)pass(s,no)}catch(e){}}),
ch=()=>{try{pass(null,al)}catch(e){}},cy=()=>{try{pass(null,sy)}catch(e){}},
lk=e=>{try{const t=e.target;if(nt.call(t)===1&&(ln.call(t)==="link"||ln.call(t)==="style"))cy()}
catch(e){}},ml=mq.map(q=>W.matchMedia(q));
for(const m of ml)m.addEventListener("change",ch);
d.addEventListener("DOMContentLoaded",ch);if(cs){W.addEventListener("load",cy);d.addEventListener("load",lk,true)}
W.__orvProcedural={i:I,x:()=>{mo.disconnect();clearTimeout(tm);
for(const m of ml)m.removeEventListener("change",ch);d.removeEventListener("DOMContentLoaded",ch);
W.removeEventListener("load",cy);d.removeEventListener("load",lk,true);
for(const p of Q)for(const x of p.r.keys())ra.call(x,A);
try{d.adoptedStyleSheets=d.adoptedStyleSheets.filter(y=>y!==S)}catch(e){}}};
mo.observe(d,op);ch()}catch(e){}})();
)JS";

} // namespace

std::string buildProceduralScript(const std::vector<std::string> &compiled)
{
    std::string programs;
    for (const std::string &text : compiled) {
        // Each is a JSON array of programs; the script takes them as one array.
        if (text.size() < 3 || text.front() != '[' || text.back() != ']')
            continue;
        if (!programs.empty())
            programs.push_back(',');
        programs.append(std::string_view(text).substr(1, text.size() - 2));
    }
    if (programs.empty())
        return {};
    std::string out;
    out.reserve(Prefix.size() + programs.size() + Tail.size() + 48);
    out.append(Prefix);
    out.append(programs);
    // The identity: a hash of the programs, good for this run.
    const uint64_t hash = std::hash<std::string> {}(programs);
    static constexpr char Hex[] = "0123456789abcdef";
    out.append("],I=\"");
    for (int shift = 60; shift >= 0; shift -= 4)
        out.push_back(Hex[(hash >> shift) & 15]);
    out.push_back('"');
    out.append(Tail);
    return out;
}

std::string buildHidingScript(const CosmeticResult &result, const CosmeticCapabilities &caps)
{
    std::vector<std::string> compiled;
    std::string plainScript;
    if (caps.cssHas) {
        plainScript = buildCosmeticScript(result.selectors);
    } else {
        // Without ":has()" in style sheets such a selector would only be dropped there.
        std::vector<std::string> plain;
        plain.reserve(result.selectors.size());
        for (const std::string &selector : result.selectors) {
            if (selector.find(":has(") == std::string::npos) {
                plain.push_back(selector);
                continue;
            }
            std::string program = compileProceduralSelector(selector, false);
            if (!program.empty())
                compiled.push_back(std::move(program));
        }
        plainScript = buildCosmeticScript(plain);
    }
    for (const std::string &selector : result.procedural) {
        std::string program = compileProceduralSelector(selector, caps.cssHas);
        if (!program.empty())
            compiled.push_back(std::move(program));
    }
    return plainScript + buildProceduralScript(compiled);
}

} // namespace orv::core
