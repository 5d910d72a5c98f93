#pragma once

#include <QJsonObject>
#include <QString>
#include <QtGlobal>

// The protection switches of one site and their JSON form in "schilde.json".
namespace orv::core {

// Filter-list blocking: Standard blocks third-party requests only, Aggressive also the site's
// own requests.
enum class TrackerLevel : qint32 { Off = 0, Standard = 1, Aggressive = 2 };

enum class CookiePolicy : qint32 { BlockThirdParty = 0, BlockAll = 1, AllowAll = 2 };

struct SiteShields
{
    bool enabled = true;
    TrackerLevel trackers = TrackerLevel::Standard;
    bool httpsUpgrade = true;
    bool blockScripts = false;
    bool fingerprinting = true;
    CookiePolicy cookies = CookiePolicy::BlockThirdParty;
    bool cleanUrls = true;

    bool operator==(const SiteShields &) const = default;
};

struct SiteEntry
{
    QString site;
    SiteShields shields;
};

QJsonObject siteShieldsToJson(const SiteShields &shields);
// Lenient: starts from the built-in defaults; a value of the wrong type keeps the default.
SiteShields siteShieldsFromJson(const QJsonObject &object);

QString trackerLevelName(TrackerLevel level);
QString cookiePolicyName(CookiePolicy policy);

} // namespace orv::core
