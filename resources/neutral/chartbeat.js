// Stand-in for Chartbeat: the calls pages make after loading it do nothing.
(function () {
    'use strict';
    var noop = function () {};
    window.pSUPERFLY = { activity: noop, virtualPage: noop };
    window.pSUPERFLY_mab = { beaconData: noop, chartbeat_mab: noop, getHeadline: noop };
})();
