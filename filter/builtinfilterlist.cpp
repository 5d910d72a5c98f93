#include "filter/builtinfilterlist.h"

namespace orv::core {

namespace {

constexpr char builtinText[] =
    "! Veilport \u2013 eingebaute Grundliste (verbreitete Werbe- und Tracking-Server)\n"
    // Google advertising and analytics
    "||doubleclick.net^\n"
    "||googlesyndication.com^\n"
    "||googleadservices.com^\n"
    "||google-analytics.com^\n"
    "||googletagservices.com^\n"
    "||adservice.google.com^\n"
    "||2mdn.net^\n"
    "||app-measurement.com^\n"
    // Facebook
    "||pixel.facebook.com^\n"
    "||an.facebook.com^\n"
    // Twitter
    "||ads-twitter.com^\n"
    "||analytics.twitter.com^\n"
    // LinkedIn
    "||px.ads.linkedin.com^\n"
    "||snap.licdn.com^\n"
    // Microsoft
    "||bat.bing.com^\n"
    "||clarity.ms^\n"
    // TikTok
    "||analytics.tiktok.com^\n"
    "||analytics-sg.tiktok.com^\n"
    // Yandex
    "||mc.yandex.ru^\n"
    "||mc.yandex.com^\n"
    "||an.yandex.ru^\n"
    // Advertising exchanges and ad servers
    "||adnxs.com^\n"
    "||rubiconproject.com^\n"
    "||pubmatic.com^\n"
    "||openx.net^\n"
    "||criteo.com^\n"
    "||criteo.net^\n"
    "||casalemedia.com^\n"
    "||adsrvr.org^\n"
    "||taboola.com^\n"
    "||outbrain.com^\n"
    "||amazon-adsystem.com^\n"
    "||smartadserver.com^\n"
    "||yieldlab.net^\n"
    "||3lift.com^\n"
    "||media.net^\n"
    "||adform.net^\n"
    "||bidswitch.net^\n"
    "||quantserve.com^\n"
    "||scorecardresearch.com^\n"
    // Session recording and product analytics
    "||hotjar.com^\n"
    "||mouseflow.com^\n"
    "||fullstory.com^\n"
    "||luckyorange.com^\n"
    "||mixpanel.com^\n"
    "||segment.io^\n"
    "||heapanalytics.com^\n"
    // German audience measurement and analytics
    "||ioam.de^\n"
    "||iocnt.net^\n"
    "||code.etracker.com^\n"
    "||webtrekk.net^\n"
    // Tracking endpoints below otherwise useful hosts
    "||facebook.com/tr^\n"
    "||connect.facebook.net/en_US/fbevents.js^\n"
    "||google.com/pagead^\n"
    "||youtube.com/api/stats/ads^\n"
    "||t.co/i/adsct^\n"
    // Hosts that serve tag managers and measurement scripts to other sites
    "||googletagmanager.com^$third-party\n"
    "||facebook.net^$third-party\n"
    "||segment.com^$third-party\n"
    "||moatads.com^$third-party\n"
    "||tiqcdn.com^$third-party\n";

} // namespace

const QByteArray &builtinFilterList()
{
    static const QByteArray text = QByteArray::fromRawData(builtinText, sizeof(builtinText) - 1);
    return text;
}

} // namespace orv::core
