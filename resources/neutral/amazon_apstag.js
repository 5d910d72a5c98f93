// Stand-in for Amazon's apstag: bids are fetched and come back empty, so that the page's ad
// server (or the page itself) goes on without them.
(function () {
    'use strict';
    var w = window;
    var noop = function () {};
    var queued = w.apstag && w.apstag._Q;
    var apstag = {
        _Q: [],
        debug: noop,
        deleteId: noop,
        dpa: noop,
        fetchBids: function (config, callback) {
            if (typeof callback === 'function') {
                setTimeout(function () {
                    try {
                        callback([]);
                    } catch (e) {}
                }, 1);
            }
        },
        init: noop,
        punt: noop,
        renderImp: noop,
        rpa: noop,
        setDisplayBids: noop,
        targetingKeys: function () { return []; },
        thirdPartyData: {},
        upa: noop
    };
    w.apstag = apstag;
    if (Array.isArray(queued)) {
        for (var i = 0; i < queued.length; i++) {
            var call = queued[i];
            if (Array.isArray(call) && call[0] === 'f') apstag.fetchBids.apply(apstag, call[1]);
        }
    }
})();
