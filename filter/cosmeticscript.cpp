#include "filter/cosmeticscript.h"

#include "filter/jsliteral.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <string_view>

namespace orv::core {

namespace {

constexpr std::string_view Prefix =
    "(()=>{try{if(window.__orvCosmetic)return;window.__orvCosmetic=1;const s=[";

// Builds one style sheet and adopts it as soon as the document element exists. Selectors that
// begin with a plain class or id (".name", "#name", no escapes, no selector list) can only match
// once an element with that class or id is in the document, so they wait in a table keyed by it,
// in lower case (quirks mode matches classes and ids case-insensitively); the others go into the
// sheet at once. The classes and ids present at start, and those that appear later (a mutation
// observer on added elements and on class and id changes, whose records arrive in batches before
// the next paint), move their selectors into the sheet; a class attribute text already seen is
// not looked at again. Each batch goes in as groups of 40 selectors per style rule; a group with
// an invalid selector is retried selector by selector. Element methods are taken from the
// prototypes, so that no page element can stand in for them by its name.
// The tail starts with the script's identity (IdOpen, 16 hexadecimal digits of a hash of the
// selector literals, IdClose). Once the sheet exists, the window's flag becomes an object holding
// that identity and a function that takes the sheet out of the document and stops the observer, so
// that a script built for another page that ran first can be told apart and undone.
constexpr std::string_view IdOpen = "];const i=\"";
constexpr std::string_view IdClose = "\";";
constexpr size_t IdLength = 16;
constexpr std::string_view Tail =
    "const d=document,h=\"{display:none!important}\",c=new CSSStyleSheet(),"
    "p=g=>{for(let i=0;g.length>i;i+=40){const q=g.slice(i,i+40);"
    "try{c.insertRule(q.join(\",\")+h,c.cssRules.length)}catch(e){"
    "for(const x of q){try{c.insertRule(x+h,c.cssRules.length)}catch(f){}}}}},"
    "k=[new Map(),new Map()],u=[],"
    "r=/^[.#](-?[_a-zA-Z\\u0080-\\uffff][\\w\\u0080-\\uffff-]*|--[\\w\\u0080-\\uffff-]*)"
    "(?=$|[.#[:>+~\\s])/;"
    "for(const x of s){const m=!x.includes(\",\")&&r.exec(x);"
    "if(m){const q=k[x[0]===\"#\"?1:0],n=m[1].toLowerCase(),l=q.get(n);"
    "if(l)l.push(x);else q.set(n,[x])}else u.push(x)}"
    "let w=0,m=null;window.__orvCosmetic={i,x:()=>{w=2;if(m)m.disconnect();"
    "try{d.adoptedStyleSheets=d.adoptedStyleSheets.filter(y=>y!==c)}catch(e){}}};p(u);"
    "const a=()=>{if(w)return;w=1;try{d.adoptedStyleSheets=[...d.adoptedStyleSheets,c]}catch(e){}};"
    "if(d.documentElement)a();else d.addEventListener(\"readystatechange\",a,{once:true});"
    "if(k[0].size+k[1].size){const E=Element.prototype,ga=E.getAttribute,qa=E.querySelectorAll,"
    "fc=Object.getOwnPropertyDescriptor(E,\"firstElementChild\").get,o=[],"
    "t=(q,n)=>{const l=q.get(n);if(l){q.delete(n);for(const x of l)o.push(x)}},"
    "j=new Set(),v=x=>{const i=ga.call(x,\"id\");if(i)t(k[1],i.toLowerCase());"
    "const y=ga.call(x,\"class\");if(y&&!j.has(y)){j.add(y);"
    "for(const z of y.split(/\\s+/))if(z)t(k[0],z.toLowerCase())}},"
    "b=x=>{v(x);if(fc.call(x))for(const y of qa.call(x,\"[class],[id]\"))v(y)},"
    "f=()=>{if(o.length){p(o);o.length=0}};"
    "for(const y of Document.prototype.querySelectorAll.call(d,\"[class],[id]\"))v(y);f();"
    "if(k[0].size+k[1].size){m=new MutationObserver(z=>{try{"
    "for(const x of z){if(x.type===\"attributes\")v(x.target);"
    "else for(const y of x.addedNodes)if(y.nodeType===1)b(y)}"
    "f();if(!w&&d.documentElement)a();if(!(k[0].size+k[1].size))m.disconnect()}catch(e){}});"
    "m.observe(d,{childList:true,subtree:true,attributes:true,"
    "attributeFilter:[\"class\",\"id\"]})}}"
    "}catch(e){}})();";

} // namespace

std::string buildCosmeticScript(const std::vector<std::string> &selectors)
{
    if (selectors.empty())
        return {};
    size_t size = Prefix.size() + IdOpen.size() + IdLength + IdClose.size() + Tail.size();
    for (const std::string &selector : selectors)
        size += selector.size() + 3;
    std::string out;
    out.reserve(size + 64);
    out.append(Prefix);
    for (size_t i = 0; i < selectors.size(); ++i) {
        if (i)
            out.push_back(',');
        appendJsLiteral(out, selectors[i]);
    }
    // The identity: a hash of the literals (the escaping is one to one), good for this run.
    const uint64_t hash =
        std::hash<std::string_view> {}(std::string_view(out).substr(Prefix.size()));
    static constexpr char Hex[] = "0123456789abcdef";
    out.append(IdOpen);
    for (int shift = 60; shift >= 0; shift -= 4)
        out.push_back(Hex[(hash >> shift) & 15]);
    out.append(IdClose);
    out.append(Tail);
    return out;
}

QString cosmeticRerunPrelude(const QString &script)
{
    const qsizetype open = script.lastIndexOf(QLatin1String(IdOpen.data(), IdOpen.size()));
    if (open < 0 || script.size() < open + qsizetype(IdOpen.size() + IdLength))
        return {};
    const QString id = script.mid(open + qsizetype(IdOpen.size()), qsizetype(IdLength));
    return QStringLiteral("(()=>{try{const o=window.__orvCosmetic;if(o&&o.i!==\"%1\"){"
                          "if(o.x)o.x();window.__orvCosmetic=0}}catch(e){}})();")
        .arg(id);
}

} // namespace orv::core
