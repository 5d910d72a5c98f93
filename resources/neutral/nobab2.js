// Stand-in for ad-blocker detectors of the FuckAdBlock / BlockAdBlock kind: they exist, never
// detect anything and tell the page so.
(function () {
    'use strict';
    function later(f) {
        setTimeout(function () {
            try {
                f();
            } catch (e) {}
        }, 1);
    }
    function Detector(options) {
        this._options = options || {};
        this._var = { event: { detected: [], notDetected: [] } };
    }
    Detector.prototype.check = function () {
        var handlers = this._var.event.notDetected;
        for (var i = 0; i < handlers.length; i++) later(handlers[i]);
        return true;
    };
    Detector.prototype.emitEvent = function () { return this; };
    Detector.prototype.clearEvent = function () {
        this._var.event.detected = [];
        this._var.event.notDetected = [];
    };
    Detector.prototype.on = function (detected, handler) {
        if (typeof handler === 'function') {
            if (!detected) {
                this._var.event.notDetected.push(handler);
                later(handler);
            }
        }
        return this;
    };
    Detector.prototype.onDetected = function () { return this; };
    Detector.prototype.onNotDetected = function (handler) { return this.on(false, handler); };
    Detector.prototype.setOption = function () { return this; };
    var w = window;
    w.FuckAdBlock = w.BlockAdBlock = w.SniffAdBlock = Detector;
    w.fuckAdBlock = w.blockAdBlock = w.sniffAdBlock = new Detector();
})();
