// Stand-in for the bait script that sites load to learn whether ads may run: they may.
(function () {
    'use strict';
    window.canRunAds = true;
    window.isAdBlockActive = false;
})();
