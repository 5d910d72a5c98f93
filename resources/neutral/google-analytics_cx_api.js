// Stand-in for the content experiments API: every visitor sees the original.
(function () {
    'use strict';
    var noop = function () {};
    window.cxApi = {
        chooseVariation: function () { return 0; },
        getChosenVariation: function () { return 0; },
        setAllowHash: noop,
        setChosenVariation: noop,
        setCookiePath: noop,
        setDomainName: noop,
        NO_CHOSEN_VARIATION: -1,
        NOT_PARTICIPATING: -2,
        ORIGINAL_VARIATION: 0
    };
})();
