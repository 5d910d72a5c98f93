#pragma once

#include <QString>
#include <QUrl>

// Addresses of Google's services the browser talks to: the Chrome Web Store download service
// and the component update service that offers the Widevine module.
namespace orv::core {

// "https://clients2.google.com/service/update2/crx"
QUrl webStoreDownloadService();
// "https://update.googleapis.com/service/update2/json"
QUrl componentUpdateService();

// For tests and benchmarks only, never set by the browser: every Google service address keeps
// its path and query but goes to this base (for example http://127.0.0.1:8080), and download
// addresses below it are accepted in answers although they are not HTTPS. An empty address
// restores the real services.
void setGoogleServicesOverride(const QUrl &base);
QUrl googleServicesOverride();

} // namespace orv::core
