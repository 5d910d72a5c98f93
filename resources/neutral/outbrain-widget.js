// Stand-in for the Outbrain widget: OBR.extern answers every call with nothing to show.
(function () {
    'use strict';
    var noop = function () {};
    var external = {};
    ['callClick', 'closeCard', 'closeModal', 'closeSection', 'getCountOfRecs', 'imageError',
        'manualVideoClicked', 'onOdbReturn', 'onVideoRecsReturn', 'refreshSpecificWidget',
        'refreshWidget', 'reloadWidget', 'researchWidget', 'returnedError', 'returnedHtmlData',
        'returnedIrdData', 'returnedJsonData', 'scrollLoad', 'showDescription', 'showRecInIFrame',
        'userActionOnOBP'].forEach(function (name) { external[name] = noop; });
    external.getStat = function () { return 0; };
    external.video = { getVideoRecs: noop, videoClicked: noop };
    window.OBR = window.OBR || {};
    window.OBR.extern = external;
})();
