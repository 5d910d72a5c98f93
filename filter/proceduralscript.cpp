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
// program); a program whose action styles a plain selector becomes one rule of the sheet. The
// others run from the document: each task maps the elements found so far to the next ones.
// Element and node methods come from the prototypes, so that no page element stands in for
// them by its name.
constexpr std::string_view Tail = R"JS(;
const W=window,O=W.__orvProcedural;if(O){if(O.i===I)return;try{O.x()}catch(e){}}
const d=document,N=Node.prototype,E=Element.prototype,
g=(p,n)=>Object.getOwnPropertyDescriptor(p,n).get,
pe=g(N,"parentElement"),tc=g(N,"textContent"),at=g(E,"attributes"),cl=g(E,"classList"),
ps=g(E,"previousElementSibling"),qa=E.querySelectorAll,dq=Document.prototype.querySelectorAll,
mt=E.matches,ce=E.closest,ga=E.getAttribute,sa=E.setAttribute,ra=E.removeAttribute,rm=E.remove,
gs=W.getComputedStyle.bind(W),A="o"+Math.random().toString(36).slice(2,10),
S=new CSSStyleSheet(),mq=[],
mk=(m,x)=>{if(m.length>1){const r=new RegExp(m[0],m[1]);return s=>r.test(s)}
const t=m[0];return x?s=>s===t:s=>s.includes(t)},
pr=ts=>ts.map(t=>{switch(t[0]){case"t":case"p":return[t[0],mk(t[1],0)];
case"c":return[t[0],t[1],t[2],mk(t[3],1)];case"a":return[t[0],mk(t[1],1),t[2]?mk(t[2],1):0];
case"h":case"n":return[t[0],t[1].map(pr)];case"w":mq.push(t[1]);return t;default:return t}}),
Q=[];
for(const p of P){try{const a=p[1];Q.push({t:pr(p[0]),a:a&&a[0]>2?[a[0],mk(a[1],1)]:a,
w:p[2],k:Q.length,s:new Set(),c:0})}catch(e){}}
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
let w=0;
const ad=()=>{if(!w&&d.documentElement){w=1;try{d.adoptedStyleSheets=[...d.adoptedStyleSheets,S]}
catch(e){}}},
pass=()=>{ad();for(const p of Q){if(p.c)continue;let f;try{f=run(p.t,[d])}catch(e){f=[]}
const a=p.a;if(a===0||a[0]===2){const k=(a===0?"h":"s")+p.k,now=new Set(f);
for(const x of now)if(!p.s.has(x))mark(x,k,true);for(const x of p.s)if(!now.has(x))mark(x,k,false);
p.s=now}else if(a[0]===1){for(const x of f)rm.call(x)}
else if(a[0]===3){for(const x of f)for(const b of Array.from(at.call(x)))if(a[1](b.name))
ra.call(x,b.name)}
else{for(const x of f){const c=cl.call(x);for(const b of Array.from(c))if(a[1](b))c.remove(b)}}}},
wa=[];let all=false;
for(const p of Q)if(p.w){if(p.w.length)wa.push(...p.w);else all=true}
const op={childList:true,subtree:true};if(all||wa.length){op.attributes=true;if(!all)op.attributeFilter=wa}
const mo=new MutationObserver(r=>{try{if(r.some(m=>m.type!=="attributes"||m.attributeName!==A)){
pass();mo.takeRecords()}}catch(e){}});
const ch=()=>{try{pass();mo.takeRecords()}catch(e){}},ml=mq.map(q=>W.matchMedia(q));
for(const m of ml)m.addEventListener("change",ch);
W.__orvProcedural={i:I,x:()=>{mo.disconnect();for(const m of ml)m.removeEventListener("change",ch);
for(const p of Q)for(const x of p.s)ra.call(x,A);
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
