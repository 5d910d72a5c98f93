/*
 * Builds the Web Store download and component update addresses; when an override base is set, each
 * keeps its path and query but takes the base's scheme, host and port. A mutex guards the
 * override, so it can be set and read from any thread.
 */
#include "extensions/googleservices.h"

#include <QMutex>

namespace orv::core {

namespace {

QMutex overrideMutex;
QUrl overrideBase;

QUrl serviceUrl(const char *address)
{
    QUrl url(QString::fromLatin1(address));
    const QUrl base = googleServicesOverride();
    if (!base.isEmpty()) {
        url.setScheme(base.scheme());
        url.setHost(base.host());
        // A base without a port gives -1, which clears the port, so the scheme's default applies.
        url.setPort(base.port());
    }
    return url;
}

} // namespace

QUrl webStoreDownloadService()
{
    return serviceUrl("https://clients2.google.com/service/update2/crx");
}

QUrl componentUpdateService()
{
    return serviceUrl("https://update.googleapis.com/service/update2/json");
}

void setGoogleServicesOverride(const QUrl &base)
{
    const QMutexLocker lock(&overrideMutex);
    overrideBase = base;
}

QUrl googleServicesOverride()
{
    const QMutexLocker lock(&overrideMutex);
    return overrideBase;
}

} // namespace orv::core
