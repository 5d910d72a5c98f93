/*
 * Supplies the network pieces shared by update traffic: one access manager created on first use
 * and parented to the application object, the user-agent text, and a request builder that adds
 * headers and the timeout. When a test server is set, the builder moves scheme, host and port to
 * it. The test server is a function-local static that setUpdateServerForTesting writes and
 * updateRequest reads on every call.
 */
#include "update/updatenetwork.h"

#include "update/companyedition.h"
#include "update/updateoffer.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QPointer>

namespace orv::app {

namespace {

QUrl &testServer()
{
    static QUrl server;
    return server;
}

} // namespace

QNetworkAccessManager &updateNetwork()
{
    // Held in a QPointer, so a manager deleted along with the application object leaves this null,
    // and the next call builds a new one instead of handing out a dangling reference.
    static QPointer<QNetworkAccessManager> network;
    if (!network)
        network = new QNetworkAccessManager(QCoreApplication::instance());
    return *network;
}

QString updateUserAgent()
{
    return QStringLiteral("Veilport/%1 (Linux)%2")
        .arg(core::versionPart(QStringLiteral(ORV_VERSION)),
            companyActive() ? QStringLiteral(" Firmen-Edition") : QString());
}

QNetworkRequest updateRequest(const QUrl &url, int timeoutMs)
{
    QUrl target = url;
    if (const QUrl &server = testServer(); server.isValid() && !server.isEmpty()) {
        target.setScheme(server.scheme());
        target.setHost(server.host());
        target.setPort(server.port());
    }
    QNetworkRequest request(target);
    request.setHeader(QNetworkRequest::UserAgentHeader, updateUserAgent());
    request.setRawHeader("Cache-Control", "no-cache");
    request.setTransferTimeout(timeoutMs);
    return request;
}

void setUpdateServerForTesting(const QUrl &server)
{
    testServer() = server;
}

} // namespace orv::app
