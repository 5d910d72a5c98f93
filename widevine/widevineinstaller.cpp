/*
 * Fetches and installs the Widevine module in asynchronous steps on the GUI thread: start posts an
 * update request, onCheckFinished parses the reply into an offer or stops early, download fetches
 * the package under a size limit, onDownloadFinished checks its length and SHA-256, and install
 * unpacks it on the thread pool. m_reply points at whichever network reply is active and
 * m_installing covers the pool step; together they make isRunning refuse a second start. Each run
 * ends in one call to finish.
 */
#include "widevine/widevineinstaller.h"

#include "app/paths.h"
#include "extensions/extensionpackage.h"
#include "extensions/googleservices.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUuid>
#include <QtConcurrent>
#include <QtWebEngineCore/qtwebenginecoreglobal.h>

#include <utility>

namespace orv::app {

namespace {

const QByteArray userAgent = QByteArrayLiteral("Veilport-Komponenten/1.0");
// The module is about 22 MB; a body far beyond that is not held in memory.
constexpr qint64 maxPackageBytes = 268435456;

// Shared by both requests: redirects from HTTPS to HTTP are refused, cookies are neither loaded
// from nor saved to the jar, and timeout is milliseconds without data, e.g. 30000 gives up after
// 30 silent seconds.
QNetworkRequest componentRequest(const QUrl &url, int timeout)
{
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader, userAgent);
    request.setAttribute(
        QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setTransferTimeout(timeout);
    return request;
}

struct InstallResult
{
    bool ok = false;
    QString message;
};

// Unpacks the checked package next to the installed version and switches "aktuell" over only
// once the new folder is complete, so that an installation that fails or is interrupted at any
// point leaves the previous version in use.
InstallResult installPackage(
    const QByteArray &package, const QString &version, const QString &packageId)
{
    const QString root = core::widevineRoot();
    const QString target = root + QLatin1Char('/') + version;
    const QString staging = target + QStringLiteral(".neu");
    if (core::ensurePrivateDir(root).isEmpty())
        return {false, QStringLiteral("Ordner nicht anlegbar: ") + root};
    QDir(staging).removeRecursively();
    QString error;
    // The hash came from the same unsigned answer as the address: the package's own signature,
    // by the key of the component's id, is what vouches for it.
    if (!core::unpackExtension(package, staging, packageId, &error)) {
        QDir(staging).removeRecursively();
        return {false, error};
    }
    const QString library = QStringLiteral("/_platform_specific/linux_x64/libwidevinecdm.so");
    // The unpacked tree must hold the library at the same relative path installedWidevineLibrary
    // looks up; otherwise the package is refused before anything installed is touched.
    if (!QFileInfo(staging + library).isFile()) {
        QDir(staging).removeRecursively();
        return {false, QStringLiteral("Im Paket fehlt libwidevinecdm.so")};
    }
    QFile::setPermissions(staging + library,
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
            | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
            | QFileDevice::ExeOther);

    // Read before the folders change, so that the old version's folder is removed only after
    // "aktuell" names the new one.
    const QString previous = core::installedWidevineVersion();
    // A folder of the same version from an earlier install is cleared so the rename has a free
    // name to move to.
    QDir(target).removeRecursively();
    if (!QDir().rename(staging, target)) {
        QDir(staging).removeRecursively();
        return {false, QStringLiteral("Ordner nicht umbenennbar: ") + target};
    }
    if (!core::writeFileAtomic(root + QStringLiteral("/aktuell"), version.toUtf8())) {
        // "aktuell" still names the previous version, which stays in use.
        if (version != previous)
            QDir(target).removeRecursively();
        return {
            false, QStringLiteral("Datei nicht schreibbar: ") + root + QStringLiteral("/aktuell")};
    }
    // The old folder is deleted only once "aktuell" names the new version; when previous equals
    // version nothing is removed.
    if (!previous.isEmpty() && previous != version)
        QDir(root + QLatin1Char('/') + previous).removeRecursively();
    return {true, QStringLiteral("Widevine %1 installiert.").arg(version)};
}

} // namespace

WidevineInstaller::WidevineInstaller(QObject *parent)
    : QObject(parent)
    , m_network(new QNetworkAccessManager(this))
    , m_packageId(QString::fromLatin1(core::widevineComponentId))
{
    m_network->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

WidevineInstaller::~WidevineInstaller()
{
    if (m_reply)
        m_reply->abort();
}

void WidevineInstaller::removeWidevine()
{
    QDir(core::widevineRoot()).removeRecursively();
}

void WidevineInstaller::start()
{
    if (isRunning())
        return;
    QNetworkRequest request = componentRequest(core::componentUpdateService(), 30000);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    // The WebEngine's Chromium version is sent as the product version; request and session ids are
    // fresh UUIDs for each check.
    const QByteArray body =
        core::widevineUpdateRequest(QString::fromLatin1(qWebEngineChromiumVersion()),
            QUuid::createUuid().toString(), QUuid::createUuid().toString());
    QNetworkReply *reply = m_network->post(request, body);
    m_reply = reply;
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onCheckFinished(reply); });
}

void WidevineInstaller::onCheckFinished(QNetworkReply *reply)
{
    // deleteLater takes effect only in the event loop, so reply stays readable for the rest of
    // this handler; clearing m_reply first lets download store the next reply.
    reply->deleteLater();
    m_reply = nullptr;
    if (reply->error() != QNetworkReply::NoError) {
        finish(false,
            QStringLiteral("Update-Dienst von Google nicht erreichbar: ") + reply->errorString());
        return;
    }
    // Only a local stand-in of the service may name plain HTTP download addresses.
    const QUrl standIn = core::googleServicesOverride();
    const QString insecurePrefix = standIn.isEmpty()
        ? QString()
        : standIn.toString(QUrl::StripTrailingSlash) + QLatin1Char('/');
    QString error;
    const std::optional<core::WidevineOffer> offer =
        core::parseWidevineResponse(reply->readAll(), &error, insecurePrefix);
    if (!offer) {
        finish(false, error);
        return;
    }
    // Skips the download only when the offered version matches "aktuell" and the library file is
    // actually there; a matching version with a missing library is installed again.
    if (offer->version == installedWidevineVersion() && !installedWidevineLibrary().isEmpty()) {
        finish(true, QStringLiteral("Widevine %1 ist bereits aktuell.").arg(offer->version));
        return;
    }
    download(*offer);
}

void WidevineInstaller::download(const core::WidevineOffer &offer)
{
    QNetworkReply *reply = m_network->get(componentRequest(offer.url, 120000));
    m_reply = reply;
    // An announced size is the exact limit; without one the cap is 268435456 bytes (256 MiB).
    const qint64 limit = offer.size > 0 ? offer.size : maxPackageBytes;
    // The announced length is checked as soon as it arrives, the received bytes with every
    // chunk; progress alone would come only every so often.
    const auto check = [reply, limit](qint64 received) {
        if (received > limit
            || reply->header(QNetworkRequest::ContentLengthHeader).toLongLong() > limit) {
            // Records why the reply was aborted, since after abort the reply's error alone does
            // not tell a size breach from another cancellation.
            reply->setProperty("orvTooLarge", true);
            reply->abort();
        }
    };
    connect(reply, &QNetworkReply::metaDataChanged, reply, [check] { check(0); });
    connect(reply, &QNetworkReply::readyRead, reply,
        [reply, check] { check(reply->bytesAvailable()); });
    connect(reply, &QNetworkReply::downloadProgress, this, &WidevineInstaller::progress);
    connect(reply, &QNetworkReply::finished, this,
        [this, reply, offer] { onDownloadFinished(reply, offer); });
}

void WidevineInstaller::onDownloadFinished(QNetworkReply *reply, const core::WidevineOffer &offer)
{
    reply->deleteLater();
    m_reply = nullptr;
    // Tested before error(), because the abort above also leaves an error set.
    if (reply->property("orvTooLarge").toBool()) {
        // Longer than announced is as wrong as shorter.
        finish(false,
            offer.size > 0 ? QStringLiteral("Download unvollständig")
                           : QStringLiteral("Download fehlgeschlagen: Paket ist zu groß"));
        return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        finish(false, QStringLiteral("Download fehlgeschlagen: ") + reply->errorString());
        return;
    }
    const QByteArray package = reply->readAll();
    // A body shorter than announced fails here; a size of 0 means none was announced, and only the
    // hash decides.
    if (offer.size > 0 && package.size() != offer.size) {
        finish(false, QStringLiteral("Download unvollständig"));
        return;
    }
    const QString sha256 =
        QString::fromLatin1(QCryptographicHash::hash(package, QCryptographicHash::Sha256).toHex());
    if (sha256 != offer.sha256) {
        finish(false, QStringLiteral("Prüfsumme stimmt nicht – Download verworfen"));
        return;
    }
    install(package, offer);
}

void WidevineInstaller::install(const QByteArray &package, const core::WidevineOffer &offer)
{
    // Unpacking and moving folders runs on the pool; start() stays refused meanwhile.
    m_installing = true;
    auto *watcher = new QFutureWatcher<InstallResult>(this);
    connect(watcher, &QFutureWatcher<InstallResult>::finished, this, [this, watcher] {
        watcher->deleteLater();
        m_installing = false;
        const InstallResult result = watcher->result();
        finish(result.ok, result.message);
    });
    // Only copies go into the worker lambda, so it never touches this object, and a later
    // setPackageId cannot change a running install.
    const QString version = offer.version;
    const QString packageId = m_packageId;
    watcher->setFuture(QtConcurrent::run(
        [package, version, packageId] { return installPackage(package, version, packageId); }));
}

void WidevineInstaller::finish(bool ok, const QString &message)
{
    Q_EMIT finished(ok, message);
}

} // namespace orv::app
