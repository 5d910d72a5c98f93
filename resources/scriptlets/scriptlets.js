// Veilport's scriptlets: the page functions that scriptlet rules ("example.org##+js(name, …)")
// call in the page's own script world, before the page's scripts run.
//
// The browser cuts this file at its "//@" markers and builds one page script per profile from
// the parts (filter/scriptletlibrary.cpp): the prelude, which knows the frame's host and leaves
// when nothing is selected for it; the helpers; the section of every scriptlet a selected call
// names; and the runner. Comment lines and indentation are dropped on the way. The whole runs
// inside one arrow function that has DEF, EX (the shields), T, G and C (the calls) in scope, so
// nothing here becomes a global name of the page. A scriptlet's error is caught by the runner;
// only the aborting scriptlets throw into the page, on purpose, from the accessors they set.

//@prelude
// The top-level site decides whether the shields let scriptlets run; the frame's own host,
// or its parent's for about:blank and srcdoc frames, picks the calls.
let top = '';
let host = '';
try {
    host = location.hostname;
    if (!host && self.origin && self.origin !== 'null')
        host = new URL(self.origin).hostname;
    const ancestors = location.ancestorOrigins;
    top = ancestors && ancestors.length ? new URL(ancestors[ancestors.length - 1]).hostname : host;
} catch (e) {
}
if (!top)
    top = host;
// Web documents and the frames they make; never the browser's own pages.
const protocol = location.protocol;
if (protocol !== 'http:' && protocol !== 'https:' && protocol !== 'about:' && protocol !== 'blob:')
    return;
const siteKey = top.startsWith('www.') ? top.slice(4) : top;
if (EX.includes(siteKey) === DEF)
    return;
const S = Object.prototype.hasOwnProperty.call(T, host) ? T[host] : G;
if (!S.length)
    return;

//@helpers
const win = window;
const doc = document;
const defineProperty = Object.defineProperty;
const ownDescriptor = Object.getOwnPropertyDescriptor;
const hasOwn = (o, p) => Object.prototype.hasOwnProperty.call(o, p);
const apply = Reflect.apply;
const functionText = Function.prototype.toString;
const addListener = EventTarget.prototype.addEventListener;
const listen = (target, type, handler, options) => {
    try {
        apply(addListener, target, [type, handler, options]);
    } catch (e) {
    }
};
const noop = function () {};
// The class of the ad-blocker detection scripts (BlockAdBlock and its copies), made to never
// detect anything: "not detected" callbacks run, the others never do.
const quietDetector = () => {
    const Detector = function () {};
    Detector.prototype = {
        onDetected() { return this; },
        onNotDetected(callback) {
            if (typeof callback === 'function')
                setTimeout(callback, 1);
            return this;
        },
        on(detected, callback) { return detected ? this : this.onNotDetected(callback); },
        check() { return false; },
        emitEvent() { return this; },
        clearEvent() {},
        setOption() { return this; },
    };
    return Detector;
};
const abortMessage = 'veilport-' + Math.random().toString(36).slice(2);
const abort = () => {
    throw new ReferenceError(abortMessage);
};
// The text of a function, a handler object or anything else, as a needle sees it.
const textOf = value => {
    try {
        if (typeof value === 'function')
            return apply(functionText, value, []);
        if (value && typeof value.handleEvent === 'function')
            return apply(functionText, value.handleEvent, []);
        return String(value);
    } catch (e) {
        return '';
    }
};
// A needle: empty matches everything, "/expression/flags" is a regular expression, any
// other text is looked for literally.
const pattern = text => {
    if (text === undefined || text === '')
        return /^/;
    const literal = /^\/(.+)\/([dimsuy]*)g?([dimsuy]*)$/.exec(text);
    if (literal) {
        try {
            return new RegExp(literal[1], literal[2] + literal[3]);
        } catch (e) {
        }
    }
    return new RegExp(text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&'));
};
// A needle that a leading "!" turns round.
const needle = text => {
    let negated = false;
    if (text && text.startsWith('!')) {
        negated = true;
        text = text.slice(1);
    }
    const re = pattern(text);
    return value => re.test(value) !== negated;
};
const isObject = value => (typeof value === 'object' && value !== null) || typeof value === 'function';
// Calls install(owner, name) for the last link of a property chain ("a.b.c") as soon as its
// owner exists: now, or when the page assigns the missing link.
const onChain = (owner, chain, install) => {
    const dot = chain.indexOf('.');
    if (dot < 0) {
        install(owner, chain);
        return;
    }
    const name = chain.slice(0, dot);
    const rest = chain.slice(dot + 1);
    let value;
    try {
        value = owner[name];
    } catch (e) {
        return;
    }
    if (isObject(value)) {
        onChain(value, rest, install);
        return;
    }
    const descriptor = ownDescriptor(owner, name);
    if (descriptor && !descriptor.configurable)
        return;
    defineProperty(owner, name, {
        configurable: true,
        enumerable: true,
        get() {
            return value;
        },
        set(next) {
            value = next;
            if (isObject(next))
                onChain(next, rest, install);
        },
    });
};
// Replaces a function found through a property chain by a wrapper that keeps its identity
// towards the page (a proxy: same name, same source text).
const wrapFunction = (chain, handler) => {
    onChain(win, chain, (owner, name) => {
        const original = owner[name];
        if (typeof original !== 'function')
            return;
        owner[name] = new Proxy(original, { apply: handler });
    });
};
// The values a rule may give a property, a cookie or a storage item without being trusted.
const constantOf = text => {
    switch (text) {
    case 'undefined': return { value: undefined };
    case 'false': return { value: false };
    case 'true': return { value: true };
    case 'null': return { value: null };
    case '': case "''": case 'emptyStr': return { value: '' };
    case 'noopFunc': return { value: function () {} };
    case 'trueFunc': return { value: function () { return true; } };
    case 'falseFunc': return { value: function () { return false; } };
    case 'throwFunc': return { value: function () { throw new Error(''); } };
    case 'emptyArr': return { value: [] };
    case 'emptyObj': return { value: {} };
    case 'noopCallbackFunc': return { value: function () { return function () {}; } };
    case 'NaN': return { value: NaN };
    case 'Infinity': return { value: Infinity };
    case '-Infinity': return { value: -Infinity };
    case 'yes': case 'no': case 'on': case 'off': return { value: text };
    }
    if (/^-?\d+$/.test(text)) {
        const number = parseInt(text, 10);
        if (Math.abs(number) <= 0x7fff)
            return { value: number };
    }
    return null;
};
const asCalled = (value, how) => {
    switch (how) {
    case 'asFunction': return function () { return value; };
    case 'asCallback': return function () { return function () { return value; }; };
    case 'asResolved': return Promise.resolve(value);
    case 'asRejected': return Promise.reject(value);
    }
    return value;
};
// Makes the property at the chain read as the value and ignore what the page writes.
const setConstant = (chain, value) => {
    onChain(win, chain, (owner, name) => {
        const descriptor = ownDescriptor(owner, name);
        if (descriptor && !descriptor.configurable)
            return;
        defineProperty(owner, name, {
            configurable: true,
            enumerable: true,
            get() {
                return value;
            },
            set() {},
        });
    });
};
// Calls visit now and whenever the document changes, at most once per task.
const watchDocument = visit => {
    let queued = false;
    const run = () => {
        queued = false;
        try {
            visit();
        } catch (e) {
        }
    };
    run();
    const observer = new MutationObserver(() => {
        if (!queued) {
            queued = true;
            setTimeout(run, 0);
        }
    });
    observer.observe(doc, { childList: true, subtree: true, attributes: true });
    listen(doc, 'DOMContentLoaded', run);
};
// Calls change(textNode) for every text node under an element of the given name (or every
// text node for "#text") the page adds, before a script it belongs to runs.
const watchText = (nodeName, change) => {
    const name = (nodeName || '').toLowerCase();
    const wanted = node => {
        if (node.nodeType !== 3)
            return false;
        if (name === '#text' || name === '')
            return true;
        const parent = node.parentNode;
        return !!parent && parent.nodeName.toLowerCase() === name;
    };
    const visit = node => {
        if (wanted(node)) {
            change(node);
        } else if (node.nodeType === 1 && node.nodeName.toLowerCase() === name) {
            for (const child of node.childNodes) {
                if (wanted(child))
                    change(child);
            }
        }
    };
    const observer = new MutationObserver(records => {
        for (const record of records) {
            if (record.type === 'characterData')
                visit(record.target);
            for (const node of record.addedNodes)
                visit(node);
        }
    });
    observer.observe(doc, { childList: true, subtree: true, characterData: true });
};
// What a fetch or XMLHttpRequest call asks for, for the "key:value" needles of the rules.
const requestNeedles = text => {
    const keys = ['url', 'method', 'body', 'mode', 'credentials', 'cache', 'redirect',
        'referrer', 'referrerPolicy', 'integrity'];
    const needles = [];
    for (const part of (text || '').split(/\s+/)) {
        if (!part)
            continue;
        const colon = part.indexOf(':');
        const key = colon > 0 ? part.slice(0, colon) : '';
        if (keys.includes(key))
            needles.push([key, pattern(part.slice(colon + 1))]);
        else
            needles.push(['url', pattern(part)]);
    }
    return needles;
};
const requestMatches = (needles, details) =>
    needles.every(([key, re]) => re.test(String(details[key] === undefined ? '' : details[key])));
const fetchDetails = args => {
    const details = {};
    try {
        const first = args[0];
        if (first instanceof Request) {
            for (const key of ['url', 'method', 'mode', 'credentials', 'cache', 'redirect',
                'referrer', 'referrerPolicy', 'integrity'])
                details[key] = first[key];
        } else {
            details.url = String(first);
        }
        const init = args[1];
        if (init && typeof init === 'object') {
            for (const key of Object.keys(init))
                details[key] = init[key];
        }
        details.url = new URL(details.url, doc.baseURI).href;
    } catch (e) {
    }
    return details;
};
const bodyOf = kind => kind === 'emptyObj' ? '{}' : kind === 'emptyArr' ? '[]' : '';
// Property paths of the JSON scriptlets: "a.b", "[]" and "*" for every member, "[-]" for
// the array items that hold the rest of the path (the item itself goes).
const hasPath = (o, parts) => {
    if (!parts.length)
        return true;
    if (!isObject(o))
        return false;
    const [part, ...rest] = parts;
    if (part === '[]' || part === '*' || part === '[-]')
        return Object.keys(o).some(key => hasPath(o[key], rest));
    return hasOwn(o, part) && hasPath(o[part], rest);
};
const prunePath = (o, parts) => {
    if (!isObject(o) || !parts.length)
        return false;
    const [part, ...rest] = parts;
    if (part === '[-]' && Array.isArray(o)) {
        let pruned = false;
        for (let i = o.length - 1; i >= 0; i--) {
            if (hasPath(o[i], rest)) {
                o.splice(i, 1);
                pruned = true;
            }
        }
        return pruned;
    }
    if (part === '[]' || part === '*' || part === '[-]') {
        let pruned = false;
        for (const key of Object.keys(o)) {
            if (rest.length ? prunePath(o[key], rest) : delete o[key])
                pruned = true;
        }
        return pruned;
    }
    if (!hasOwn(o, part))
        return false;
    if (!rest.length)
        return delete o[part];
    return prunePath(o[part], rest);
};
const pathsOf = text => (text || '').split(/\s+/).filter(Boolean).map(path => path.split('.'));
const pruner = (remove, required) => {
    const removed = pathsOf(remove);
    const needed = pathsOf(required);
    return value => {
        try {
            if (!isObject(value) || !removed.length)
                return value;
            if (needed.length && !needed.every(path => hasPath(value, path)))
                return value;
            for (const path of removed)
                prunePath(value, path);
        } catch (e) {
        }
        return value;
    };
};
// A fetch answer made up here, with the address the page asked for.
const madeResponse = (body, url, from) => {
    const response = new Response(body, from
        ? { status: from.status, statusText: from.statusText, headers: from.headers }
        : { status: 200, statusText: 'OK' });
    try {
        defineProperty(response, 'url', { value: url || '' });
        if (from)
            defineProperty(response, 'type', { value: from.type });
    } catch (e) {
    }
    return response;
};
const timerDefuser = (timer, text, delay) => {
    const matches = needle(text);
    let wantedDelay = null;
    let delayNegated = false;
    if (delay) {
        delayNegated = delay.startsWith('!');
        const number = parseInt(delayNegated ? delay.slice(1) : delay, 10);
        if (!isNaN(number))
            wantedDelay = number;
    }
    wrapFunction(timer, (target, self, args) => {
        const delayMatches = wantedDelay === null
            || ((Number(args[1]) || 0) === wantedDelay) !== delayNegated;
        if (delayMatches && matches(textOf(args[0])))
            args = [noop, args[1]];
        return apply(target, self, args);
    });
};
const timerBooster = (timer, text, delay, boost) => {
    const matches = text === '*' ? () => true : needle(text);
    const wantedDelay = delay === '*' ? null : parseInt(delay || '1000', 10);
    let factor = parseFloat(boost || '0.05');
    if (isNaN(factor) || !isFinite(factor))
        factor = 0.05;
    factor = Math.min(50, Math.max(0.001, factor));
    wrapFunction(timer, (target, self, args) => {
        const ms = Number(args[1]) || 0;
        if ((wantedDelay === null || ms === wantedDelay) && matches(textOf(args[0])))
            args = [args[0], ms * factor, ...args.slice(2)];
        return apply(target, self, args);
    });
};
const nodeTextReplacer = (nodeName, text, replacement) => {
    if (!text)
        return;
    let re = pattern(text);
    re = new RegExp(re.source, re.flags.includes('g') ? re.flags : re.flags + 'g');
    watchText(nodeName, node => {
        const before = node.nodeValue;
        re.lastIndex = 0;
        if (!re.test(before))
            return;
        re.lastIndex = 0;
        node.nodeValue = before.replace(re, replacement || '');
    });
};
const cookieSafeValue = value => {
    const safe = ['', 'true', 'false', 'yes', 'no', 'on', 'off', 'ok', 'y', 'n', 'accept',
        'accepted', 'reject', 'rejected', 'allow', 'allowed', 'deny', 'denied', 'hide', 'hidden',
        'dismiss', 'dismissed', 'checked', 'unchecked', 'necessary', 'required', 'essential',
        'nonessential', 'undefined', 'null'];
    if (safe.includes(value.toLowerCase()))
        return value;
    if (/^\d{1,5}$/.test(value) && parseInt(value, 10) <= 0x7fff)
        return value;
    return null;
};
const timeTokens = value => value
    .replace(/\$now\$/g, String(Date.now()))
    .replace(/\$currentDate\$/g, new Date().toUTCString())
    .replace(/\$currentISODate\$/g, new Date().toISOString());
const writeCookie = (name, value, path, expires) => {
    if (!name || /[;=\s]/.test(name))
        return;
    const encoded = encodeURIComponent(value);
    let current = null;
    for (const part of doc.cookie.split(';')) {
        const eq = part.indexOf('=');
        if (part.slice(0, eq).trim() === name)
            current = part.slice(eq + 1).trim();
    }
    if (current === encoded && !expires)
        return;
    let cookie = name + '=' + encoded;
    if (path === 'none')
        cookie += '';
    else
        cookie += '; path=' + (path && path.startsWith('/') ? path : '/');
    if (expires)
        cookie += '; expires=' + expires;
    doc.cookie = cookie;
};
const storageItem = (storageName, key, value, trusted) => {
    if (!key)
        return;
    let storage;
    try {
        storage = win[storageName];
    } catch (e) {
        return;
    }
    if (!storage)
        return;
    if (value === '$remove$') {
        const matches = pattern(key);
        const literal = !/^\/.+\/[a-z]*$/.test(key);
        for (const existing of Object.keys(storage)) {
            if (literal ? existing === key : matches.test(existing))
                storage.removeItem(existing);
        }
        return;
    }
    let text;
    if (trusted) {
        text = timeTokens(value);
    } else {
        const constant = constantOf(value);
        if (!constant || typeof constant.value === 'function')
            return;
        const v = constant.value;
        text = v === undefined ? null : Array.isArray(v) ? '[]' : isObject(v) ? '{}' : String(v);
        if (text === null) {
            storage.removeItem(key);
            return;
        }
    }
    storage.setItem(key, text);
};
// A window object for pop-ups that were not opened: answers what pages ask of one.
const fakeWindow = () => {
    const target = {};
    const fake = new Proxy(target, {
        get(t, name) {
            if (name === 'closed')
                return false;
            if (name === 'window' || name === 'self' || name === 'opener')
                return fake;
            if (name === 'location' || name === 'document')
                return {};
            if (name === Symbol.toPrimitive || name === 'then')
                return undefined;
            return hasOwn(t, name) ? t[name] : noop;
        },
        set(t, name, value) {
            t[name] = value;
            return true;
        },
    });
    return fake;
};

//@scriptlet abort-on-property-read
F['abort-on-property-read'] = chain => {
    if (!chain)
        return;
    onChain(win, chain, (owner, name) => {
        const descriptor = ownDescriptor(owner, name);
        if (descriptor && !descriptor.configurable)
            return;
        defineProperty(owner, name, { configurable: true, get: abort, set() {} });
    });
};

//@scriptlet abort-on-property-write
F['abort-on-property-write'] = chain => {
    if (!chain)
        return;
    onChain(win, chain, (owner, name) => {
        const descriptor = ownDescriptor(owner, name);
        if (descriptor && !descriptor.configurable)
            return;
        try {
            delete owner[name];
        } catch (e) {
        }
        defineProperty(owner, name, { configurable: true, get() {}, set: abort });
    });
};

//@scriptlet abort-current-script
// Aborts the script that is running when it reads or writes the property, if its text (or
// the address of an external script) holds the needle.
F['abort-current-script'] = (chain, text) => {
    if (!chain)
        return;
    const matches = needle(text);
    const ours = doc.currentScript;
    const check = () => {
        const script = doc.currentScript;
        if (!(script instanceof HTMLScriptElement) || script === ours)
            return;
        const source = (script.src || '') + '\n' + script.textContent;
        if (matches(source))
            abort();
    };
    onChain(win, chain, (owner, name) => {
        const descriptor = ownDescriptor(owner, name);
        if (descriptor && !descriptor.configurable)
            return;
        if (descriptor && (descriptor.get || descriptor.set)) {
            defineProperty(owner, name, {
                configurable: true,
                get() {
                    check();
                    return descriptor.get ? apply(descriptor.get, this, []) : undefined;
                },
                set(value) {
                    check();
                    if (descriptor.set)
                        apply(descriptor.set, this, [value]);
                },
            });
            return;
        }
        let value = owner[name];
        defineProperty(owner, name, {
            configurable: true,
            get() {
                check();
                return value;
            },
            set(next) {
                check();
                value = next;
            },
        });
    });
};

//@scriptlet abort-on-stack-trace
// Aborts a read or write of the property when the calling stack matches the needle; the
// words "inlineScript" and "injectedScript" stand for frames of the page's inline scripts and
// of scripts without an address.
F['abort-on-stack-trace'] = (chain, text) => {
    if (!chain)
        return;
    const matches = needle(text);
    const page = location.href.split('#')[0];
    const check = () => {
        const lines = String(new Error().stack || '').split('\n').slice(3);
        const words = [];
        for (const line of lines) {
            words.push(line.trim());
            if (line.includes(page + ':'))
                words.push('inlineScript');
            else if (!/(https?|file|blob|data):/.test(line))
                words.push('injectedScript');
        }
        if (matches(words.join('\n')))
            abort();
    };
    onChain(win, chain, (owner, name) => {
        const descriptor = ownDescriptor(owner, name);
        if (descriptor && !descriptor.configurable)
            return;
        let value = owner[name];
        defineProperty(owner, name, {
            configurable: true,
            get() {
                check();
                return value;
            },
            set(next) {
                check();
                value = next;
            },
        });
    });
};

//@scriptlet set-constant
F['set-constant'] = (chain, text, how) => {
    if (!chain)
        return;
    const constant = constantOf(text === undefined ? 'undefined' : text);
    if (!constant)
        return;
    setConstant(chain, asCalled(constant.value, how));
};

//@scriptlet trusted-set-constant
F['trusted-set-constant'] = (chain, text, how) => {
    if (!chain)
        return;
    let value;
    const constant = constantOf(text === undefined ? 'undefined' : text);
    if (constant) {
        value = constant.value;
    } else {
        try {
            value = JSON.parse(text);
        } catch (e) {
            value = text;
        }
    }
    setConstant(chain, asCalled(value, how));
};

//@scriptlet no-window-open-if
F['no-window-open-if'] = (text, delay, decoy) => {
    const matches = needle(text);
    wrapFunction('open', (target, self, args) => {
        const url = args.length ? String(args[0]) : '';
        if (!matches(url))
            return apply(target, self, args);
        if (decoy === 'null' || decoy === 'blank')
            return null;
        return fakeWindow();
    });
};

//@scriptlet no-setTimeout-if
F['no-setTimeout-if'] = (text, delay) => timerDefuser('setTimeout', text, delay);

//@scriptlet no-setInterval-if
F['no-setInterval-if'] = (text, delay) => timerDefuser('setInterval', text, delay);

//@scriptlet nano-setTimeout-booster
F['nano-setTimeout-booster'] = (text, delay, boost) =>
    timerBooster('setTimeout', text, delay, boost);

//@scriptlet nano-setInterval-booster
F['nano-setInterval-booster'] = (text, delay, boost) =>
    timerBooster('setInterval', text, delay, boost);

//@scriptlet addEventListener-defuser
// Drops event handlers of the type (all types when empty) whose text holds the needle.
F['addEventListener-defuser'] = (type, text) => {
    const typeMatches = !type ? () => true
        : /^\/.+\/[a-z]*$/.test(type) ? value => pattern(type).test(value)
        : value => value === type;
    const matches = needle(text);
    wrapFunction('EventTarget.prototype.addEventListener', (target, self, args) => {
        if (typeMatches(String(args[0])) && matches(textOf(args[1])))
            return undefined;
        return apply(target, self, args);
    });
};

//@scriptlet remove-node-text
F['remove-node-text'] = (nodeName, text) => {
    if (!nodeName)
        return;
    const matches = pattern(text);
    watchText(nodeName, node => {
        if (matches.test(node.nodeValue))
            node.nodeValue = '';
    });
};

//@scriptlet replace-node-text
F['replace-node-text'] = (nodeName, text, replacement) =>
    nodeTextReplacer(nodeName, text, replacement);

//@scriptlet trusted-replace-node-text
F['trusted-replace-node-text'] = (nodeName, text, replacement) =>
    nodeTextReplacer(nodeName, text, replacement);

//@scriptlet no-fetch-if
// Answers matching fetch calls itself with an empty body instead of asking the network.
F['no-fetch-if'] = (text, body) => {
    const needles = requestNeedles(text);
    if (!needles.length)
        return;
    wrapFunction('fetch', (target, self, args) => {
        const details = fetchDetails(args);
        if (!requestMatches(needles, details))
            return apply(target, self, args);
        return Promise.resolve(madeResponse(bodyOf(body), details.url));
    });
};

//@scriptlet no-xhr-if
// Matching requests are not sent; they end as an empty successful answer.
F['no-xhr-if'] = (text, body) => {
    const needles = requestNeedles(text);
    if (!needles.length)
        return;
    const opened = new WeakMap();
    wrapFunction('XMLHttpRequest.prototype.open', (target, self, args) => {
        try {
            opened.set(self, { method: String(args[0]), url: new URL(String(args[1]), doc.baseURI).href });
        } catch (e) {
        }
        return apply(target, self, args);
    });
    wrapFunction('XMLHttpRequest.prototype.send', (target, self, args) => {
        const details = opened.get(self);
        if (!details || !requestMatches(needles, Object.assign({ body: args[0] }, details)))
            return apply(target, self, args);
        const text = bodyOf(body);
        const values = {
            readyState: 4, status: 200, statusText: 'OK', responseURL: details.url,
            responseText: text, response: self.responseType === 'json' ? JSON.parse(text || 'null') : text,
        };
        for (const name of Object.keys(values))
            defineProperty(self, name, { configurable: true, get: () => values[name] });
        setTimeout(() => {
            for (const type of ['readystatechange', 'load', 'loadend'])
                self.dispatchEvent(new Event(type));
        }, 1);
        return undefined;
    });
};

//@scriptlet noeval-if
F['noeval-if'] = text => {
    const matches = needle(text);
    wrapFunction('eval', (target, self, args) => {
        if (matches(String(args[0])))
            return undefined;
        return apply(target, self, args);
    });
};

//@scriptlet noeval
F['noeval'] = () => {
    wrapFunction('eval', () => undefined);
};

//@scriptlet remove-attr
// Removes the attributes ("a|b") from the elements the selector finds (by default those that
// carry them), now, when the document is complete and whenever it changes.
F['remove-attr'] = (names, selector) => {
    const attributes = (names || '').split('|').map(name => name.trim()).filter(Boolean);
    if (!attributes.length)
        return;
    const query = selector || attributes.map(name => '[' + CSS.escape(name) + ']').join(',');
    watchDocument(() => {
        for (const element of doc.querySelectorAll(query)) {
            for (const name of attributes) {
                if (element.hasAttribute(name))
                    element.removeAttribute(name);
            }
        }
    });
};

//@scriptlet remove-class
F['remove-class'] = (names, selector) => {
    const classes = (names || '').split('|').map(name => name.trim()).filter(Boolean);
    if (!classes.length)
        return;
    const query = selector || classes.map(name => '.' + CSS.escape(name)).join(',');
    watchDocument(() => {
        for (const element of doc.querySelectorAll(query)) {
            for (const name of classes) {
                if (element.classList.contains(name))
                    element.classList.remove(name);
            }
        }
    });
};

//@scriptlet set-attr
// Gives the elements the selector finds an attribute ("a|b" for several) with a plain value:
// empty, true, false, a small number, or the value of another of their attributes ("[name]").
F['set-attr'] = (selector, names, value) => {
    const attributes = (names || '').split('|').map(name => name.trim()).filter(Boolean);
    if (!selector || !attributes.length)
        return;
    const text = value === undefined ? '' : value;
    const copied = /^\[.+\]$/.test(text) ? text.slice(1, -1) : null;
    if (copied === null && !['', 'true', 'false'].includes(text)
        && !(/^\d{1,5}$/.test(text) && parseInt(text, 10) <= 0x7fff))
        return;
    watchDocument(() => {
        for (const element of doc.querySelectorAll(selector)) {
            const next = copied === null ? text : element.getAttribute(copied);
            for (const name of attributes) {
                if (next !== null && element.getAttribute(name) !== next)
                    element.setAttribute(name, next);
            }
        }
    });
};

//@scriptlet json-prune
// Takes the properties out of what JSON.parse and Response.json give the page, when the
// object has all the required ones.
F['json-prune'] = (remove, required) => {
    const prune = pruner(remove, required);
    wrapFunction('JSON.parse', (target, self, args) => prune(apply(target, self, args)));
    wrapFunction('Response.prototype.json', (target, self, args) =>
        apply(target, self, args).then(prune));
};

//@scriptlet json-prune-fetch-response
F['json-prune-fetch-response'] = (remove, required, ...options) => {
    const prune = pruner(remove, required);
    let props = '';
    for (let i = 0; i + 1 < options.length; i += 2) {
        if (options[i] === 'propsToMatch')
            props = options[i + 1];
    }
    const needles = requestNeedles(props);
    wrapFunction('fetch', (target, self, args) => {
        const answer = apply(target, self, args);
        const details = fetchDetails(args);
        if (needles.length && !requestMatches(needles, details))
            return answer;
        return answer.then(response => response.clone().text().then(text => {
            let value;
            try {
                value = JSON.parse(text);
            } catch (e) {
                return response;
            }
            return madeResponse(JSON.stringify(prune(value)), response.url, response);
        }, () => response));
    });
};

//@scriptlet href-sanitizer
// Gives links that go through a redirector the address they lead to: their text, an
// attribute ("[data-href]") or a parameter of their own address ("?url").
F['href-sanitizer'] = (selector, source) => {
    if (!selector)
        return;
    const from = source || 'text';
    const targetOf = link => {
        if (from === 'text')
            return link.textContent.trim();
        if (from.startsWith('[') && from.endsWith(']'))
            return link.getAttribute(from.slice(1, -1)) || '';
        if (from.startsWith('?'))
            return new URL(link.href, doc.baseURI).searchParams.get(from.slice(1)) || '';
        return '';
    };
    watchDocument(() => {
        for (const link of doc.querySelectorAll(selector)) {
            if (!link.hasAttribute('href'))
                continue;
            let target = '';
            try {
                target = new URL(targetOf(link)).href;
            } catch (e) {
                continue;
            }
            if (!/^https?:\/\//.test(target) || link.getAttribute('href') === target)
                continue;
            link.setAttribute('href', target);
        }
    });
};

//@scriptlet set-local-storage-item
F['set-local-storage-item'] = (key, value) => storageItem('localStorage', key, value, false);

//@scriptlet set-session-storage-item
F['set-session-storage-item'] = (key, value) => storageItem('sessionStorage', key, value, false);

//@scriptlet trusted-set-local-storage-item
F['trusted-set-local-storage-item'] = (key, value) =>
    storageItem('localStorage', key, value === undefined ? '' : value, true);

//@scriptlet nowebrtc
// Peer connections become objects that connect nowhere.
F['nowebrtc'] = () => {
    const rejected = () => Promise.reject(new DOMException('', 'NotAllowedError'));
    const PeerConnection = function RTCPeerConnection() {
        if (!new.target)
            throw new TypeError("Failed to construct 'RTCPeerConnection'");
    };
    PeerConnection.prototype = {
        close() {},
        createDataChannel() {
            return { close() {}, send() {}, addEventListener() {}, removeEventListener() {} };
        },
        createOffer: rejected,
        createAnswer: rejected,
        setLocalDescription: rejected,
        setRemoteDescription: rejected,
        addIceCandidate: rejected,
        addTrack() {},
        addEventListener() {},
        removeEventListener() {},
        getStats: rejected,
        connectionState: 'closed',
        iceConnectionState: 'closed',
        signalingState: 'closed',
    };
    for (const name of ['RTCPeerConnection', 'webkitRTCPeerConnection']) {
        if (hasOwn(win, name))
            defineProperty(win, name, { configurable: true, writable: true, value: PeerConnection });
    }
};

//@scriptlet remove-cookie
// Removes the cookies whose names hold the needle (all without one), now and when the page
// is left.
F['remove-cookie'] = text => {
    const matches = pattern(text);
    const remove = () => {
        const domains = [''];
        const labels = location.hostname.split('.');
        for (let i = 0; i < labels.length - 1; i++)
            domains.push('; domain=.' + labels.slice(i).join('.'));
        for (const part of doc.cookie.split(';')) {
            const name = part.split('=')[0].trim();
            if (!name || !matches.test(name))
                continue;
            for (const domain of domains) {
                for (const path of ['; path=/', '']) {
                    doc.cookie = name + '=; expires=Thu, 01 Jan 1970 00:00:00 GMT' + path + domain;
                }
            }
        }
    };
    remove();
    listen(win, 'beforeunload', remove);
    listen(doc, 'DOMContentLoaded', remove);
};

//@scriptlet set-cookie
F['set-cookie'] = (name, value, path) => {
    const safe = cookieSafeValue(value || '');
    if (safe === null)
        return;
    writeCookie(name, safe, path);
};

//@scriptlet trusted-set-cookie
// Any value; $now$ and $currentDate$ give the time, the third argument the life in seconds
// (or "1day", "1year").
F['trusted-set-cookie'] = (name, value, lifetime, path) => {
    let expires = '';
    if (lifetime) {
        const seconds = lifetime === '1day' ? 86400 : lifetime === '1year' ? 31536000
            : parseInt(lifetime, 10);
        if (!isNaN(seconds))
            expires = new Date(Date.now() + seconds * 1000).toUTCString();
    }
    writeCookie(name, timeTokens(value || ''), path, expires);
};

//@scriptlet nobab
// BlockAdBlock and its copies: their detection timers do nothing, and a page that asks for
// their objects finds ones that never detect anything.
F['nobab'] = () => {
    const signature = /babasbm|BlockAdBlock|blockAdBlock/;
    for (const timer of ['setTimeout', 'setInterval']) {
        wrapFunction(timer, (target, self, args) => {
            if (signature.test(textOf(args[0])))
                args = [noop, args[1]];
            return apply(target, self, args);
        });
    }
    const Detector = quietDetector();
    for (const name of ['blockAdBlock', 'fuckAdBlock', 'sniffAdBlock']) {
        if (!hasOwn(win, name))
            defineProperty(win, name, { configurable: true, writable: true, value: new Detector() });
    }
};

//@scriptlet nofab
// FuckAdBlock and its copies: the page finds objects that never detect anything.
F['nofab'] = () => {
    const Detector = quietDetector();
    for (const name of ['FuckAdBlock', 'BlockAdBlock']) {
        if (!hasOwn(win, name))
            defineProperty(win, name, { configurable: true, writable: true, value: Detector });
    }
    for (const name of ['fuckAdBlock', 'blockAdBlock']) {
        if (!hasOwn(win, name))
            defineProperty(win, name, { configurable: true, writable: true, value: new Detector() });
    }
};

//@scriptlet trusted-replace-argument
// Changes one argument of every call of the function: to a value ("true", "{}", "json:…"), or
// by "repl:/expression/replacement/" in its text; with "condition, needle" only when the
// argument holds the needle.
F['trusted-replace-argument'] = (chain, position, value, ...options) => {
    if (!chain)
        return;
    const index = parseInt(position || '0', 10);
    if (isNaN(index))
        return;
    let condition = null;
    for (let i = 0; i + 1 < options.length; i += 2) {
        if (options[i] === 'condition')
            condition = pattern(options[i + 1]);
    }
    let replace;
    const repl = /^repl:\/(.+?[^\\])\/(.*)\/([gimsuy]*)$/.exec(value || '');
    if (repl) {
        const re = new RegExp(repl[1], repl[3]);
        replace = argument => String(argument).replace(re, repl[2]);
    } else {
        let replacement;
        const constant = constantOf(value === undefined ? 'undefined' : value);
        if (constant) {
            replacement = constant.value;
        } else if (value.startsWith('json:')) {
            replacement = JSON.parse(value.slice(5));
        } else {
            try {
                replacement = JSON.parse(value);
            } catch (e) {
                replacement = value;
            }
        }
        replace = () => replacement;
    }
    wrapFunction(chain, (target, self, args) => {
        const at = index < 0 ? args.length + index : index;
        if (at >= 0 && at < args.length && (!condition || condition.test(String(args[at])))) {
            args = args.slice();
            args[at] = replace(args[at]);
        }
        return apply(target, self, args);
    });
};

//@runner
for (const number of S) {
    const call = C[number];
    const scriptlet = F[call[0]];
    if (!scriptlet)
        continue;
    try {
        scriptlet(...call.slice(1));
    } catch (e) {
    }
}
// A frame added without an address (about:blank) has its document at once, and the page may
// reach into it before the frame's own copy of this script runs: the first time the page asks
// for such a frame's window or document, this script runs in it (made from its own source in
// the frame's realm, so that it works on the frame's objects).
try {
    const prepared = new WeakSet();
    const prepare = child => {
        try {
            if (!child || prepared.has(child))
                return;
            prepared.add(child);
            const href = child.location.href;
            if (href !== 'about:blank' && href !== 'about:srcdoc')
                return;
            child.Function('(' + apply(functionText, orvScriptlets, []) + ')()')();
        } catch (e) {
        }
    };
    const frameProto = HTMLIFrameElement.prototype;
    const windowGetter = ownDescriptor(frameProto, 'contentWindow');
    const documentGetter = ownDescriptor(frameProto, 'contentDocument');
    if (windowGetter && windowGetter.get && documentGetter && documentGetter.get) {
        defineProperty(frameProto, 'contentWindow', {
            configurable: true,
            enumerable: windowGetter.enumerable,
            get: new Proxy(windowGetter.get, {
                apply(target, self, args) {
                    const child = apply(target, self, args);
                    prepare(child);
                    return child;
                },
            }),
        });
        defineProperty(frameProto, 'contentDocument', {
            configurable: true,
            enumerable: documentGetter.enumerable,
            get: new Proxy(documentGetter.get, {
                apply(target, self, args) {
                    prepare(apply(windowGetter.get, self, []));
                    return apply(target, self, args);
                },
            }),
        });
    }
} catch (e) {
}
