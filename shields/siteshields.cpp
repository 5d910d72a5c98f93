/*
 * Converts a site's shields to and from a JSON object. The two enums are written by name but read
 * from either the name or the enumerator's number. Reading starts from a default-built SiteShields
 * and overwrites only fields whose value has the right form. Anything else keeps the default
 * rather than failing.
 */
#include "shields/siteshields.h"

#include <QJsonValue>

namespace orv::core {

namespace {

// Only a JSON bool overrides the flag; a missing key, null, number or string keeps its current
// value.
void readFlag(const QJsonObject &object, QLatin1StringView key, bool &flag)
{
    const QJsonValue value = object.value(key);
    if (value.isBool())
        flag = value.toBool();
}

// A number counts only when it is exactly the enumerator's value.
bool isNumber(const QJsonValue &value, int number)
{
    // The comparison is exact: 2.0 matches 2, but 1.5 and the string "1" match nothing.
    return value.isDouble() && value.toDouble() == number;
}

TrackerLevel readTrackers(const QJsonValue &value)
{
    // Names are matched case-sensitively, so "off" falls through. Anything unrecognized, including
    // a missing value, becomes Standard.
    if (value.toString() == QLatin1String("Off") || isNumber(value, 0))
        return TrackerLevel::Off;
    if (value.toString() == QLatin1String("Aggressive") || isNumber(value, 2))
        return TrackerLevel::Aggressive;
    return TrackerLevel::Standard;
}

CookiePolicy readCookies(const QJsonValue &value)
{
    // Same scheme as readTrackers: "AllowAll" or 2 gives AllowAll, and anything unrecognized gives
    // BlockThirdParty.
    if (value.toString() == QLatin1String("BlockAll") || isNumber(value, 1))
        return CookiePolicy::BlockAll;
    if (value.toString() == QLatin1String("AllowAll") || isNumber(value, 2))
        return CookiePolicy::AllowAll;
    return CookiePolicy::BlockThirdParty;
}

} // namespace

QString trackerLevelName(TrackerLevel level)
{
    switch (level) {
    case TrackerLevel::Off:
        return QStringLiteral("Off");
    case TrackerLevel::Aggressive:
        return QStringLiteral("Aggressive");
    case TrackerLevel::Standard:
        // Standard, like any value outside the enumerators, reaches the final return below.
        break;
    }
    return QStringLiteral("Standard");
}

QString cookiePolicyName(CookiePolicy policy)
{
    switch (policy) {
    case CookiePolicy::BlockAll:
        return QStringLiteral("BlockAll");
    case CookiePolicy::AllowAll:
        return QStringLiteral("AllowAll");
    case CookiePolicy::BlockThirdParty:
        break;
    }
    return QStringLiteral("BlockThirdParty");
}

QJsonObject siteShieldsToJson(const SiteShields &shields)
{
    QJsonObject object;
    object.insert(QLatin1String("Enabled"), shields.enabled);
    // Enums are written as names, so reading them back gives the same value: Aggressive becomes
    // "Aggressive", which returns Aggressive.
    object.insert(QLatin1String("Trackers"), trackerLevelName(shields.trackers));
    object.insert(QLatin1String("HttpsUpgrade"), shields.httpsUpgrade);
    object.insert(QLatin1String("BlockScripts"), shields.blockScripts);
    object.insert(QLatin1String("Fingerprinting"), shields.fingerprinting);
    object.insert(QLatin1String("Cookies"), cookiePolicyName(shields.cookies));
    object.insert(QLatin1String("CleanUrls"), shields.cleanUrls);
    return object;
}

SiteShields siteShieldsFromJson(const QJsonObject &object)
{
    SiteShields shields;
    readFlag(object, QLatin1StringView("Enabled"), shields.enabled);
    shields.trackers = readTrackers(object.value(QLatin1String("Trackers")));
    readFlag(object, QLatin1StringView("HttpsUpgrade"), shields.httpsUpgrade);
    readFlag(object, QLatin1StringView("BlockScripts"), shields.blockScripts);
    readFlag(object, QLatin1StringView("Fingerprinting"), shields.fingerprinting);
    shields.cookies = readCookies(object.value(QLatin1String("Cookies")));
    readFlag(object, QLatin1StringView("CleanUrls"), shields.cleanUrls);
    return shields;
}

} // namespace orv::core
