// Stand-in for the comScore beacon: beacon() does nothing, purge() empties the queue.
(function () {
    'use strict';
    window.COMSCORE = {
        beacon: function () {},
        purge: function () {
            window._comscore = [];
        }
    };
})();
