#pragma once

#include <QWebEngineUrlRequestInfo>

namespace orv::app {

// The filter engine's request type (ResourceType index 0-11) for a web engine resource type;
// anything unknown is "other" (11).
int requestTypeOf(QWebEngineUrlRequestInfo::ResourceType type);

// Whether streaming services get a plain browser identification for this kind of request:
// page loads, media, XHR and JSON.
bool isUserAgentSensitive(QWebEngineUrlRequestInfo::ResourceType type);

} // namespace orv::app
