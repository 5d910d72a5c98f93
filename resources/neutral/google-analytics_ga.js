// Stand-in for the older ga.js: _gat gives trackers whose every method does nothing, and _gaq
// runs the functions pages queue and calls their hit callbacks.
(function () {
    'use strict';
    var w = window;
    var noop = function () {};
    var tracker = new Proxy({}, {
        get: function (target, key) {
            if (key === '_getName' || key === '_getAccount' || key === '_getVersion')
                return function () { return ''; };
            if (key === '_getVisitorCustomVar') return function () { return undefined; };
            if (key === '_getLinkerUrl') return function (url) { return url; };
            return typeof key === 'string' && key.charAt(0) === '_' ? noop : undefined;
        }
    });
    w._gat = {
        _anonymizeIP: noop,
        _createTracker: function () { return tracker; },
        _forceSSL: noop,
        _getPlugin: noop,
        _getTracker: function () { return tracker; },
        _getTrackerByName: function () { return tracker; },
        _getTrackers: function () { return [tracker]; },
        aa: noop,
        ab: noop,
        hb: noop,
        la: noop,
        oa: noop,
        pa: noop,
        u: noop
    };
    function run(command) {
        if (typeof command === 'function') {
            command();
        } else if (Array.isArray(command) && command[0] === '_set' && command[1] === 'hitCallback'
            && typeof command[2] === 'function') {
            var callback = command[2];
            setTimeout(function () {
                try {
                    callback();
                } catch (e) {}
            }, 1);
        }
    }
    var queued = w._gaq;
    w._gaq = {
        push: function () {
            for (var i = 0; i < arguments.length; i++) {
                try {
                    run(arguments[i]);
                } catch (e) {}
            }
            return 0;
        }
    };
    if (Array.isArray(queued)) w._gaq.push.apply(w._gaq, queued);
})();
