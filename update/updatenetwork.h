#pragma once

#include <QString>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkRequest;

// The network side shared by the update check and the company feed: one process-wide access
// manager and the request settings every such request carries.
namespace orv::app {

// Created on first use; lives until the application ends.
QNetworkAccessManager &updateNetwork();

// "Veilport/1.1.2 (Linux)", with " Firmen-Edition" when a company edition is active.
QString updateUserAgent();

// A GET request for url with the User-Agent, "Cache-Control: no-cache" and the transfer
// timeout.
QNetworkRequest updateRequest(const QUrl &url, int timeoutMs);

// For tests and benchmarks only: every update and company-feed request goes to this plain-HTTP
// server instead (scheme, host and port replaced, path and query kept). An empty URL restores
// the real addresses. The browser itself never calls this.
void setUpdateServerForTesting(const QUrl &server);

} // namespace orv::app
