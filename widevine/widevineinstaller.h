#pragma once

#include "widevine/widevinelibrary.h"
#include "widevine/widevineoffer.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

class QNetworkAccessManager;
class QNetworkReply;

namespace orv::app {

// Fetches the current Linux x64 Widevine package from Google's component update service,
// checks its size, SHA-256 and CRX signature (made with the component's key), unpacks it into
// dataDir()/WidevineCdm/<version> and records the version in "aktuell". The next start hands
// the library to Chromium; a failed or interrupted installation leaves the previously installed
// version in place. GUI thread.
class WidevineInstaller : public QObject
{
    Q_OBJECT
public:
    explicit WidevineInstaller(QObject *parent = nullptr);
    ~WidevineInstaller() override;

    // Where the module lives and what is installed (also usable without an instance).
    static QString widevineRoot() { return core::widevineRoot(); }
    static QString installedWidevineVersion() { return core::installedWidevineVersion(); }
    static QString installedWidevineLibrary() { return core::installedWidevineLibrary(); }
    // Deletes the whole Widevine folder; the running browser keeps the library it loaded.
    static void removeWidevine();

    // Checks for the current version and installs it when needed; ends with exactly one
    // finished(). Does nothing while a check or download is running.
    void start();
    // A check, download or installation is running.
    bool isRunning() const { return !m_reply.isNull() || m_installing; }

    // The extension id whose key must sign the package: the Widevine component's. Tests that
    // sign their stand-in packages with a key of their own set its id; the browser never does.
    void setPackageId(const QString &id) { m_packageId = id; }

Q_SIGNALS:
    // Download progress of the package.
    void progress(qint64 received, qint64 total);
    void finished(bool ok, const QString &message);

private:
    void onCheckFinished(QNetworkReply *reply);
    void download(const core::WidevineOffer &offer);
    void onDownloadFinished(QNetworkReply *reply, const core::WidevineOffer &offer);
    void install(const QByteArray &package, const core::WidevineOffer &offer);
    void finish(bool ok, const QString &message);

    QNetworkAccessManager *m_network;
    QPointer<QNetworkReply> m_reply;
    bool m_installing = false; // the checked package is being unpacked on the pool
    QString m_packageId;
};

} // namespace orv::app
