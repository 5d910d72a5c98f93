// Stand-in for Amazon's older amzn_ads.js: amznads answers every call with no ads.
(function () {
    'use strict';
    var noop = function () {};
    window.amznads = {
        appendScriptTag: noop,
        appendTargetingToAdServerUrl: function (url) { return url; },
        appendTargetingToQueryString: function (query) { return query; },
        getAds: noop,
        getAdsCallback: function (id, callback) {
            if (typeof callback === 'function') {
                try {
                    callback();
                } catch (e) {}
            }
        },
        getKeys: function () { return []; },
        getTokens: function () { return []; },
        renderAd: noop,
        setTargeting: noop,
        setTargetingForGPTAsync: noop,
        setTargetingForGPTSync: noop,
        tryGetAdsAsync: noop,
        updateAds: noop
    };
    window.amzn_ads = noop;
    window.doc_write = noop;
})();
