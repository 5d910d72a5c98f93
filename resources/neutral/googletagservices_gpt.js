// Stand-in for Google Publisher Tag: googletag with its command queue, services and slots, which
// answer every call and render nothing. Displayed slots report an empty render.
(function () {
    'use strict';
    var w = window;
    var noop = function () {};
    var listeners = {};
    function fire(type, event) {
        (listeners[type] || []).slice().forEach(function (f) {
            try {
                f(event);
            } catch (e) {}
        });
    }
    function chained(target, names) {
        names.forEach(function (name) {
            target[name] = function () { return target; };
        });
        return target;
    }
    var slots = [];
    function Slot(path, sizes, id) {
        var slot = chained(this, ['addService', 'clearCategoryExclusions', 'clearTargeting',
            'defineSizeMapping', 'set', 'setCategoryExclusion', 'setClickUrl',
            'setCollapseEmptyDiv', 'setConfig', 'setForceSafeFrame', 'setSafeFrameConfig',
            'setTargeting', 'updateTargetingFromMap']);
        slot.getAdUnitPath = function () { return path || ''; };
        slot.getSlotElementId = function () { return id || ''; };
        slot.getAttributeKeys = function () { return []; };
        slot.getCategoryExclusions = function () { return []; };
        slot.getResponseInformation = function () { return null; };
        slot.getSizes = function () { return []; };
        slot.getTargeting = function () { return []; };
        slot.getTargetingKeys = function () { return []; };
        slot.getTargetingMap = function () { return {}; };
        slot.get = function () { return null; };
        slot.getConfig = function () { return {}; };
        slot.getDomId = slot.getSlotElementId;
        slot.getSlotId = function () {
            return { getId: function () { return (path || '') + '_0'; },
                getAdUnitPath: slot.getAdUnitPath, getDomId: slot.getSlotElementId,
                getName: slot.getAdUnitPath };
        };
    }
    function rendered(list) {
        list.forEach(function (slot) {
            setTimeout(function () {
                fire('slotRequested', { slot: slot });
                fire('slotResponseReceived', { slot: slot });
                fire('slotRenderEnded', { slot: slot, isEmpty: true, size: null,
                    creativeId: null, lineItemId: null, advertiserId: null,
                    campaignId: null, serviceName: 'publisher_ads' });
            }, 1);
        });
    }
    var pubads = chained({}, ['clear', 'clearCategoryExclusions', 'clearTagForChildDirectedTreatment',
        'clearTargeting', 'collapseEmptyDivs', 'disableInitialLoad', 'display',
        'enableAsyncRendering', 'enableLazyLoad', 'enableSingleRequest', 'enableSyncRendering',
        'enableVideoAds', 'set', 'setCategoryExclusion', 'setCentering', 'setCookieOptions',
        'setForceSafeFrame', 'setLocation', 'setPrivacySettings', 'setPublisherProvidedId',
        'setRequestNonPersonalizedAds', 'setSafeFrameConfig', 'setTagForChildDirectedTreatment',
        'setTargeting', 'setVideoContent', 'updateCorrelator', 'setConfig']);
    pubads.addEventListener = function (type, f) {
        if (typeof f === 'function') (listeners[type] = listeners[type] || []).push(f);
        return pubads;
    };
    pubads.removeEventListener = function (type, f) {
        listeners[type] = (listeners[type] || []).filter(function (g) { return g !== f; });
        return true;
    };
    pubads.refresh = function (list) {
        rendered(Array.isArray(list) ? list : slots);
    };
    pubads.get = function () { return null; };
    pubads.getAttributeKeys = function () { return []; };
    pubads.getName = function () { return 'publisher_ads'; };
    pubads.getSlots = function () { return slots.slice(); };
    pubads.getTargeting = function () { return []; };
    pubads.getTargetingKeys = function () { return []; };
    pubads.isInitialLoadDisabled = function () { return false; };
    pubads.definePassback = pubads.defineOutOfPagePassback = function () {
        return new Slot('', [], '');
    };

    var previous = w.googletag && w.googletag.cmd;
    var googletag = {
        apiReady: true,
        pubadsReady: true,
        cmd: [],
        defineSlot: function (path, sizes, id) {
            var slot = new Slot(path, sizes, id);
            slots.push(slot);
            return slot;
        },
        defineOutOfPageSlot: function (path, id) {
            var slot = new Slot(path, [], typeof id === 'string' ? id : '');
            slots.push(slot);
            return slot;
        },
        destroySlots: function () { slots.length = 0; return true; },
        disablePublisherConsole: noop,
        display: function (target) {
            rendered(slots.filter(function (slot) {
                return slot === target || slot.getSlotElementId() === target;
            }));
        },
        enableServices: noop,
        getVersion: function () { return ''; },
        onPubadsReady: noop,
        openConsole: noop,
        pubads: function () { return pubads; },
        companionAds: function () {
            return chained({}, ['addEventListener', 'enableSyncLoading', 'setRefreshUnfilledSlots']);
        },
        content: function () { return chained({}, ['addEventListener', 'setContent']); },
        setAdIframeTitle: noop,
        setConfig: noop,
        sizeMapping: function () {
            var builder = { addSize: function () { return builder; },
                build: function () { return []; } };
            return builder;
        },
        secureSignalProviders: { push: noop, clearAllCache: noop }
    };
    googletag.cmd.push = function () {
        for (var i = 0; i < arguments.length; i++) {
            try {
                if (typeof arguments[i] === 'function') arguments[i]();
            } catch (e) {}
        }
        return 1;
    };
    w.googletag = googletag;
    if (previous && typeof previous.length === 'number') {
        for (var i = 0; i < previous.length; i++) googletag.cmd.push(previous[i]);
    }
})();
