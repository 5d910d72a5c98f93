/*
 * Translates the web engine's resource types into the filter engine's request types and marks
 * which kinds of request are user-agent sensitive. Both functions share one rule for types without
 * a named case: compat::isJsonResource decides. A JSON resource becomes XmlHttpRequest and counts
 * as sensitive, and anything else becomes Other and is not sensitive.
 */
#include "engine/requesttype.h"

#include "engine/webenginecompat.h"
#include "filter/networkrule.h"

namespace orv::app {

namespace {

using Info = QWebEngineUrlRequestInfo;
using core::ResourceType;

// Several engine types fall onto one filter type: every kind of worker is filtered as a script,
// favicons as images, CSP reports as pings and plugin resources as objects. So a rule written for
// scripts also matches a service worker.
ResourceType mapped(Info::ResourceType type)
{
    switch (type) {
    case Info::ResourceTypeMainFrame:
    case Info::ResourceTypeNavigationPreloadMainFrame:
        return ResourceType::Document;
    case Info::ResourceTypeSubFrame:
    case Info::ResourceTypeNavigationPreloadSubFrame:
        return ResourceType::Subdocument;
    case Info::ResourceTypeStylesheet:
        return ResourceType::Stylesheet;
    case Info::ResourceTypeScript:
    case Info::ResourceTypeWorker:
    case Info::ResourceTypeSharedWorker:
    case Info::ResourceTypeServiceWorker:
        return ResourceType::Script;
    case Info::ResourceTypeImage:
    case Info::ResourceTypeFavicon:
        return ResourceType::Image;
    case Info::ResourceTypeFontResource:
        return ResourceType::Font;
    case Info::ResourceTypeMedia:
        return ResourceType::Media;
    case Info::ResourceTypeXhr:
        return ResourceType::XmlHttpRequest;
    case Info::ResourceTypeWebSocket:
        return ResourceType::WebSocket;
    case Info::ResourceTypePing:
    case Info::ResourceTypeCspReport:
        return ResourceType::Ping;
    case Info::ResourceTypeObject:
    case Info::ResourceTypePluginResource:
        return ResourceType::Object;
    default:
        // Sub-resources, prefetches, the unnamed value 18 and anything unknown.
        return compat::isJsonResource(type) ? ResourceType::XmlHttpRequest : ResourceType::Other;
    }
}

} // namespace

// The enum value is passed on unchanged as an int, so it must stay in step with the filter
// engine's ResourceType numbering.
int requestTypeOf(Info::ResourceType type)
{
    return int(mapped(type));
}

// Main-frame loads and their navigation preloads, media and XHR are sensitive; subframes, scripts,
// images and the other types are not unless they are JSON.
bool isUserAgentSensitive(Info::ResourceType type)
{
    switch (type) {
    case Info::ResourceTypeMainFrame:
    case Info::ResourceTypeNavigationPreloadMainFrame:
    case Info::ResourceTypeMedia:
    case Info::ResourceTypeXhr:
        return true;
    default:
        return compat::isJsonResource(type);
    }
}

} // namespace orv::app
