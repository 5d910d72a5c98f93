// Stand-in for Google Tag Manager: the data layer keeps working and every event callback that a
// page hands it (often before it lets a link or form go on) is called.
(function () {
    'use strict';
    var w = window;
    function answer(entry) {
        if (!entry || typeof entry !== 'object') return;
        var callback = entry.eventCallback;
        if (typeof callback === 'function') {
            setTimeout(function () {
                try {
                    callback();
                } catch (e) {}
            }, 1);
        }
    }
    var name = 'dataLayer';
    var layer = w[name];
    if (!Array.isArray(layer)) layer = w[name] = [];
    for (var i = 0; i < layer.length; i++) answer(layer[i]);
    var push = layer.push;
    layer.push = function () {
        for (var i = 0; i < arguments.length; i++) answer(arguments[i]);
        return push.apply(this, arguments);
    };
    // The anti-flicker snippet of page-testing tools waits for this to end.
    if (layer.hide && typeof layer.hide.end === 'function') {
        try {
            layer.hide.end();
            layer.hide.end = null;
        } catch (e) {}
    }
    w.google_tag_manager = w.google_tag_manager || {};
    w.google_tag_manager[name] = { gtmDom: true, gtmLoad: true, subscribers: 1,
        get: function () {}, set: function () {}, reset: function () {} };
})();
