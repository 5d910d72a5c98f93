// Stand-in for the Google IMA SDK (HTML5): the objects a video player builds on, with no ads.
// Every ad request ends in an "empty response" ad error, after which players show the content.
(function () {
    'use strict';
    var w = window;
    var noop = function () {};
    function later(f) {
        setTimeout(function () {
            try {
                f();
            } catch (e) {}
        }, 1);
    }
    function Listeners() {
        this.byType = {};
    }
    Listeners.prototype.add = function (types, handler, capture, context) {
        var list = Array.isArray(types) ? types : [types];
        for (var i = 0; i < list.length; i++) {
            (this.byType[list[i]] = this.byType[list[i]] || []).push({ f: handler, c: context });
        }
    };
    Listeners.prototype.remove = function (types, handler) {
        var list = Array.isArray(types) ? types : [types];
        for (var i = 0; i < list.length; i++) {
            var entries = this.byType[list[i]] || [];
            this.byType[list[i]] = entries.filter(function (e) { return e.f !== handler; });
        }
    };
    Listeners.prototype.fire = function (type, event) {
        var entries = (this.byType[type] || []).slice();
        for (var i = 0; i < entries.length; i++) {
            try {
                var f = entries[i].f;
                if (typeof f === 'function') f.call(entries[i].c || null, event);
                else if (f && typeof f.handleEvent === 'function') f.handleEvent(event);
            } catch (e) {}
        }
    };
    function withListeners(proto) {
        proto.addEventListener = function (t, f, c, x) { this._l.add(t, f, c, x); };
        proto.removeEventListener = function (t, f) { this._l.remove(t, f); };
    }

    var ima = {};
    ima.VERSION = '3.0.0';

    function AdError(message, code, type) {
        this.message = message;
        this.errorCode = code;
        this.type = type;
    }
    AdError.prototype.getErrorCode = function () { return this.errorCode; };
    AdError.prototype.getVastErrorCode = function () { return this.errorCode; };
    AdError.prototype.getMessage = function () { return this.message; };
    AdError.prototype.getType = function () { return this.type; };
    AdError.prototype.getInnerError = function () { return null; };
    AdError.prototype.toString = function () {
        return 'AdError ' + this.errorCode + ': ' + this.message;
    };
    AdError.ErrorCode = {
        VIDEO_PLAY_ERROR: 400,
        FAILED_TO_REQUEST_ADS: 1005,
        REQUIRED_LISTENERS_NOT_ADDED: 900,
        VAST_LOAD_TIMEOUT: 301,
        VAST_NO_ADS_AFTER_WRAPPER: 303,
        VAST_MEDIA_LOAD_TIMEOUT: 402,
        VAST_TOO_MANY_REDIRECTS: 302,
        VAST_ASSET_MISMATCH: 403,
        OVERLAY_AD_PLAYING_FAILED: 500,
        OVERLAY_AD_LOADING_FAILED: 502,
        VAST_EMPTY_RESPONSE: 1009,
        UNKNOWN_AD_RESPONSE: 1010,
        UNKNOWN_ERROR: 900,
        INVALID_ARGUMENTS: 1101,
        AUTOPLAY_DISALLOWED: 1205
    };
    AdError.Type = { AD_LOAD: 'adLoadError', AD_PLAY: 'adPlayError' };
    ima.AdError = AdError;

    function AdErrorEvent(error, context) {
        this.error = error;
        this.context = context;
        this.type = AdErrorEvent.Type.AD_ERROR;
    }
    AdErrorEvent.prototype.getError = function () { return this.error; };
    AdErrorEvent.prototype.getUserRequestContext = function () { return this.context; };
    AdErrorEvent.Type = { AD_ERROR: 'adError' };
    ima.AdErrorEvent = AdErrorEvent;

    function AdEvent(type) { this.type = type; }
    AdEvent.prototype.getAd = function () { return null; };
    AdEvent.prototype.getAdData = function () { return {}; };
    AdEvent.Type = {
        AD_BREAK_READY: 'adBreakReady',
        AD_BUFFERING: 'adBuffering',
        AD_METADATA: 'adMetadata',
        AD_PROGRESS: 'adProgress',
        ALL_ADS_COMPLETED: 'allAdsCompleted',
        CLICK: 'click',
        COMPLETE: 'complete',
        CONTENT_PAUSE_REQUESTED: 'contentPauseRequested',
        CONTENT_RESUME_REQUESTED: 'contentResumeRequested',
        DURATION_CHANGE: 'durationChange',
        FIRST_QUARTILE: 'firstQuartile',
        IMPRESSION: 'impression',
        INTERACTION: 'interaction',
        LINEAR_CHANGED: 'linearChanged',
        LOADED: 'loaded',
        LOG: 'log',
        MIDPOINT: 'midpoint',
        PAUSED: 'pause',
        RESUMED: 'resume',
        SKIPPABLE_STATE_CHANGED: 'skippableStateChanged',
        SKIPPED: 'skip',
        STARTED: 'start',
        THIRD_QUARTILE: 'thirdQuartile',
        USER_CLOSE: 'userClose',
        VOLUME_CHANGED: 'volumeChange',
        VOLUME_MUTED: 'mute'
    };
    ima.AdEvent = AdEvent;

    function AdsManager() { this._l = new Listeners(); this._volume = 1; }
    withListeners(AdsManager.prototype);
    ['collapse', 'configureAdsManager', 'destroy', 'discardAdBreak', 'expand', 'focus',
        'init', 'pause', 'resize', 'resume', 'skip', 'stop', 'updateAdsRenderingSettings',
        'clicked'].forEach(function (name) { AdsManager.prototype[name] = noop; });
    AdsManager.prototype.start = function () {
        var manager = this;
        later(function () {
            manager._l.fire(AdEvent.Type.ALL_ADS_COMPLETED, new AdEvent(AdEvent.Type.ALL_ADS_COMPLETED));
        });
    };
    AdsManager.prototype.getAdSkippableState = function () { return false; };
    AdsManager.prototype.getCuePoints = function () { return []; };
    AdsManager.prototype.getCurrentAd = function () { return null; };
    AdsManager.prototype.getRemainingTime = function () { return 0; };
    AdsManager.prototype.getVolume = function () { return this._volume; };
    AdsManager.prototype.setVolume = function (v) { this._volume = v; };
    AdsManager.prototype.isCustomClickTrackingUsed = function () { return false; };
    AdsManager.prototype.isCustomPlaybackUsed = function () { return false; };

    function AdsManagerLoadedEvent(context) {
        this.type = AdsManagerLoadedEvent.Type.ADS_MANAGER_LOADED;
        this.context = context;
    }
    AdsManagerLoadedEvent.prototype.getAdsManager = function () { return new AdsManager(); };
    AdsManagerLoadedEvent.prototype.getUserRequestContext = function () { return this.context; };
    AdsManagerLoadedEvent.Type = { ADS_MANAGER_LOADED: 'adsManagerLoaded' };
    ima.AdsManagerLoadedEvent = AdsManagerLoadedEvent;

    function ImaSdkSettings() {
        this.values = { locale: 'de', numRedirects: 4, vpaidMode: 0, playerType: '',
            playerVersion: '', ppid: '', sessionId: '', autoPlayAdBreaks: true,
            cookiesEnabled: true, disableCustomPlaybackForIOS10Plus: false,
            featureFlags: {} };
    }
    Object.keys(new ImaSdkSettings().values).forEach(function (key) {
        var name = key.charAt(0).toUpperCase() + key.slice(1);
        ImaSdkSettings.prototype['set' + name] = function (v) { this.values[key] = v; };
        ImaSdkSettings.prototype['get' + name] = function () { return this.values[key]; };
    });
    ImaSdkSettings.prototype.isCookiesEnabled = function () { return this.values.cookiesEnabled; };
    ImaSdkSettings.prototype.setCompanionBackfill = noop;
    ImaSdkSettings.prototype.getCompanionBackfill = function () { return 'always'; };
    ImaSdkSettings.CompanionBackfillMode = { ALWAYS: 'always', ON_MASTER_AD: 'on_master_ad' };
    ImaSdkSettings.VpaidMode = { DISABLED: 0, ENABLED: 1, INSECURE: 2 };
    ima.ImaSdkSettings = ImaSdkSettings;
    ima.settings = new ImaSdkSettings();

    function AdDisplayContainer() {}
    AdDisplayContainer.prototype.initialize = noop;
    AdDisplayContainer.prototype.destroy = noop;
    ima.AdDisplayContainer = AdDisplayContainer;

    function AdsRequest() {
        this.adTagUrl = '';
        this.adsResponse = null;
        this.linearAdSlotWidth = 0;
        this.linearAdSlotHeight = 0;
        this.nonLinearAdSlotWidth = 0;
        this.nonLinearAdSlotHeight = 0;
        this.forceNonLinearFullSlot = false;
        this.vastLoadTimeout = 5000;
    }
    ['setAdWillAutoPlay', 'setAdWillPlayMuted', 'setContinuousPlayback'].forEach(function (name) {
        AdsRequest.prototype[name] = noop;
    });
    ima.AdsRequest = AdsRequest;

    function AdsRenderingSettings() {
        this.autoAlign = true;
        this.bitrate = -1;
        this.enablePreloading = false;
        this.loadVideoTimeout = 8000;
        this.mimeTypes = null;
        this.restoreCustomPlaybackStateOnAdBreakComplete = false;
        this.uiElements = null;
        this.useStyledLinearAds = false;
        this.useStyledNonLinearAds = false;
    }
    ima.AdsRenderingSettings = AdsRenderingSettings;

    function AdsLoader() { this._l = new Listeners(); }
    withListeners(AdsLoader.prototype);
    AdsLoader.prototype.contentComplete = noop;
    AdsLoader.prototype.destroy = noop;
    AdsLoader.prototype.getSettings = function () { return ima.settings; };
    AdsLoader.prototype.getVersion = function () { return ima.VERSION; };
    AdsLoader.prototype.requestAds = function (request, context) {
        var loader = this;
        later(function () {
            var error = new AdError('No ads', AdError.ErrorCode.VAST_EMPTY_RESPONSE,
                AdError.Type.AD_LOAD);
            loader._l.fire(AdErrorEvent.Type.AD_ERROR, new AdErrorEvent(error, context));
        });
    };
    ima.AdsLoader = AdsLoader;

    function CompanionAdSelectionSettings() {}
    CompanionAdSelectionSettings.CreativeType = { ALL: 'All', FLASH: 'Flash', IMAGE: 'Image' };
    CompanionAdSelectionSettings.ResourceType = { ALL: 'All', HTML: 'Html', IFRAME: 'IFrame',
        STATIC: 'Static' };
    CompanionAdSelectionSettings.SizeCriteria = { IGNORE: 'IgnoreSize', SELECT_EXACT_MATCH:
        'SelectExactMatch', SELECT_NEAR_MATCH: 'SelectNearMatch' };
    ima.CompanionAdSelectionSettings = CompanionAdSelectionSettings;
    ima.UiElements = { AD_ATTRIBUTION: 'adAttribution', COUNTDOWN: 'countdown' };
    ima.ViewMode = { FULLSCREEN: 'fullscreen', NORMAL: 'normal' };
    ima.OmidAccessMode = { DOMAIN: 'domain', FULL: 'full', LIMITED: 'limited' };
    ima.OmidVerificationVendor = {};

    w.google = w.google || {};
    w.google.ima = ima;
})();
