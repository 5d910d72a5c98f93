// Stand-in for fingerprintjs2: every call answers with the same value for this page, made of
// chance, and no properties of the browser.
(function () {
    'use strict';
    var hash = '';
    for (var i = 0; i < 32; i++) hash += Math.floor(Math.random() * 16).toString(16);
    var components = [{ key: 'user_agent', value: '' }];
    function later(f, a, b) {
        setTimeout(function () {
            try {
                f(a, b);
            } catch (e) {}
        }, 1);
    }
    function Fingerprint2(options) {
        if (!(this instanceof Fingerprint2)) return new Fingerprint2(options);
        this.options = options || {};
    }
    Fingerprint2.prototype.get = function (callback) {
        if (typeof callback === 'function') later(callback, hash, components);
    };
    Fingerprint2.get = function (options, callback) {
        callback = typeof options === 'function' ? options : callback;
        if (typeof callback === 'function') later(callback, components);
    };
    Fingerprint2.getV18 = function (options, callback) {
        callback = typeof options === 'function' ? options : callback;
        if (typeof callback === 'function') later(callback, hash, components);
    };
    Fingerprint2.getPromise = function () { return Promise.resolve(components); };
    Fingerprint2.x64hash128 = function () { return hash; };
    Fingerprint2.VERSION = '2.1.0';
    window.Fingerprint2 = Fingerprint2;
})();
