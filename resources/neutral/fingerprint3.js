// Stand-in for FingerprintJS 3: the agent answers with a visitor identifier made of chance for
// this page, and no properties of the browser.
(function () {
    'use strict';
    var id = '';
    for (var i = 0; i < 32; i++) id += Math.floor(Math.random() * 16).toString(16);
    var result = { visitorId: id, confidence: { score: 0.5 }, components: {}, version: '3.4.2' };
    var agent = { get: function () { return Promise.resolve(result); } };
    window.FingerprintJS = {
        load: function () { return Promise.resolve(agent); },
        hashComponents: function () { return id; },
        componentsToDebugString: function () { return '{}'; }
    };
})();
