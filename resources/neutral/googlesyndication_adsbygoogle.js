// Stand-in for the AdSense loader: adsbygoogle is loaded and takes every push.
(function () {
    'use strict';
    var w = window;
    var queued = w.adsbygoogle;
    var ads = [];
    ads.loaded = true;
    ads.push = function () {
        for (var i = 0; i < arguments.length; i++) {
            var entry = arguments[i];
            if (entry && typeof entry === 'object' && typeof entry.onload === 'function') {
                try {
                    entry.onload();
                } catch (e) {}
            }
        }
        return 0;
    };
    w.adsbygoogle = ads;
    if (Array.isArray(queued)) ads.push.apply(ads, queued);
})();
