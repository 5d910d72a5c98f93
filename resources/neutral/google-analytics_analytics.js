// Stand-in for analytics.js: ga() takes every command, hands ready callbacks a tracker that
// records nothing and calls the hit callbacks pages wait for.
(function () {
    'use strict';
    var w = window;
    var noop = function () {};
    function Tracker() {}
    Tracker.prototype.get = function () { return undefined; };
    Tracker.prototype.set = noop;
    Tracker.prototype.send = noop;
    var name = w.GoogleAnalyticsObject || 'ga';
    var queued = w[name] && w[name].q;
    function later(f) {
        setTimeout(function () {
            try {
                f();
            } catch (e) {}
        }, 1);
    }
    var ga = function () {
        var args = arguments;
        if (args.length === 0) return;
        if (typeof args[0] === 'function') {
            var ready = args[0];
            later(function () { ready(new Tracker()); });
            return;
        }
        var last = args[args.length - 1];
        if (last && typeof last === 'object' && typeof last.hitCallback === 'function') {
            later(last.hitCallback);
        }
    };
    ga.create = function () { return new Tracker(); };
    ga.getByName = function () { return new Tracker(); };
    ga.getAll = function () { return []; };
    ga.remove = noop;
    ga.loaded = true;
    w[name] = ga;
    if (Array.isArray(queued)) {
        for (var i = 0; i < queued.length; i++) {
            try {
                ga.apply(null, queued[i]);
            } catch (e) {}
        }
    }
    // The anti-flicker snippet of page-testing tools waits for this to end.
    var layer = w.dataLayer;
    if (layer && layer.hide && typeof layer.hide.end === 'function') {
        try {
            layer.hide.end();
            layer.hide.end = null;
        } catch (e) {}
    }
})();
