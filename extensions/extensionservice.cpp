/*
 * Connects the browser's extension UI to the web engine's extension manager. It installs from the
 * Web Store, a package file or a folder, enables, disables and removes extensions, and reads
 * manifest details for display. Web Store downloads and picked files both go through installBytes,
 * which unpacks on the thread pool into a fresh folder under the staging folder and then calls
 * installFolder. installFolder checks the manifest and hands the folder to the manager, and
 * onInstallFinished reports the result. The ids the user disabled live in m_disabled and in a JSON
 * file, and restoreEnabled enables every other loaded extension. ExtensionPopup shows an
 * extension's popup page in a frameless window fitted to that page.
 */
#include "extensions/extensionservice.h"

#include "app/paths.h"
#include "extensions/extensionpackage.h"
#include "extensions/googleservices.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QScreen>
#include <QUuid>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineView>
#include <QtConcurrent>
#include <QtWebEngineCore/qtwebenginecoreglobal.h>

#include <cmath>
#include <utility>

namespace orv::app {

namespace {

// Carries the outcome of an unpack from the pool thread back to the finished handler.
struct UnpackResult
{
    bool ok = false;
    QString error;
};

} // namespace

ExtensionService::ExtensionService(QWebEngineProfile *profile, QObject *parent)
    : QObject(parent)
    , m_profile(profile)
    , m_manager(compat::extensionManager(profile))
    , m_network(new QNetworkAccessManager(this))
{
    // Redirects from HTTPS to HTTP are refused.
    m_network->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    // The second callback enables every loaded extension that the user did not disable and
    // announces a change.
    compat::connectExtensionManager(
        m_manager, this, [this](const compat::ExtensionInfo &info) { onInstallFinished(info); },
        [this] {
            for (const compat::ExtensionInfo &extension : extensions())
                restoreEnabled(extension);
            Q_EMIT changed();
        });
    // Without a manager no state is read. Every other method checks m_manager before using it.
    if (!m_manager)
        return;
    // An unreadable or malformed state file yields an empty list, so every extension starts
    // enabled.
    const QJsonArray disabled = QJsonDocument::fromJson(core::readFile(stateFile()))
                                    .object()
                                    .value(QLatin1String("DisabledExtensions"))
                                    .toArray();
    for (const QJsonValue &id : disabled) {
        if (id.isString())
            m_disabled.append(id.toString());
    }
    for (const compat::ExtensionInfo &extension : extensions())
        restoreEnabled(extension);
}

QString ExtensionService::stateFile() const
{
    // Beside the manager's folder, inside the profile's working folder.
    return QFileInfo(m_manager->installPath()).absolutePath()
        + QStringLiteral("/erweiterungen.json");
}

void ExtensionService::restoreEnabled(const compat::ExtensionInfo &extension)
{
    // This only ever enables an extension; disabled ones stay as the manager loaded them.
    if (m_manager && extension.isLoaded() && !extension.isEnabled()
        && !m_disabled.contains(extension.id()))
        m_manager->setExtensionEnabled(extension, true);
}

void ExtensionService::storeEnabled(const compat::ExtensionInfo &extension, bool enabled)
{
    if (!m_manager || extension.id().isEmpty())
        return;
    // removeAll before append keeps each id in the list at most once.
    m_disabled.removeAll(extension.id());
    if (!enabled)
        m_disabled.append(extension.id());
    QJsonObject state;
    state.insert(QStringLiteral("DisabledExtensions"), QJsonArray::fromStringList(m_disabled));
    // The whole list is rewritten on every change. A failed write is only logged, and the list in
    // memory stays in use.
    if (!core::writeFileAtomic(stateFile(), QJsonDocument(state).toJson()))
        qWarning("extension state not written: %s", qPrintable(stateFile()));
}

ExtensionService::~ExtensionService()
{
    if (m_download)
        m_download->abort();
}

void ExtensionService::installFromWebStore(const QString &text)
{
    const QString id = core::extractExtensionId(text);
    if (id.isEmpty()) {
        Q_EMIT message(QStringLiteral("Kein gültiger Chrome-Web-Store-Link und keine "
                                      "Erweiterungs-ID (32 Buchstaben a–p)."),
            true);
        return;
    }
    // Only one download runs at a time. A second request is ignored silently once its id has been
    // checked.
    if (m_download)
        return;

    QUrl url = core::webStoreDownloadService();
    // The value of x is itself a query (id, install source, uc), percent-encoded once.
    url.setQuery(QStringLiteral("response=redirect&prodversion=")
        + QString::fromLatin1(qWebEngineChromiumVersion())
        + QStringLiteral("&acceptformat=crx2,crx3&x=id%3D") + id
        + QStringLiteral("%26installsource%3Dondemand%26uc"));
    QNetworkRequest request(url);
    // The profile's user agent is sent, or an empty value when no profile exists.
    request.setHeader(
        QNetworkRequest::UserAgentHeader, m_profile ? m_profile->httpUserAgent() : QString());
    request.setAttribute(
        QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    // Cookies are neither sent from nor stored into the cookie jar for this request.
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    // The transfer is aborted after 60 seconds without data.
    request.setTransferTimeout(60000);

    QNetworkReply *reply = m_network->get(request);
    m_download = reply;
    // A package is never larger than a package file may be; nothing beyond that is held. The
    // announced length is checked as soon as it arrives, the received bytes with every chunk.
    const auto limit = [reply](qint64 received) {
        if (received > maxPackageBytes
            || reply->header(QNetworkRequest::ContentLengthHeader).toLongLong() > maxPackageBytes) {
            reply->setProperty("orvTooLarge", true);
            reply->abort();
        }
    };
    connect(reply, &QNetworkReply::metaDataChanged, reply, [limit] { limit(0); });
    connect(reply, &QNetworkReply::readyRead, reply,
        [reply, limit] { limit(reply->bytesAvailable()); });
    // With this as the context object, the handler is not called once the service is gone.
    connect(reply, &QNetworkReply::finished, this,
        [this, reply, id] { finishWebStoreDownload(reply, id); });
    Q_EMIT message(QStringLiteral("Lade Erweiterung aus dem Chrome Web Store …"), false);
}

void ExtensionService::finishWebStoreDownload(QNetworkReply *reply, const QString &id)
{
    // Deleted later because this runs inside the reply's own signal.
    reply->deleteLater();
    if (m_download == reply)
        m_download = nullptr;
    const QString failed = QStringLiteral("Download fehlgeschlagen: ");
    // Checked before error(), because the abort also leaves an error on the reply.
    if (reply->property("orvTooLarge").toBool()) {
        Q_EMIT message(failed + QStringLiteral("Datei ist zu groß."), true);
        return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        Q_EMIT message(failed + reply->errorString(), true);
        return;
    }
    const QByteArray body = reply->readAll();
    // A successful reply with no body is read as the extension not being in the store.
    if (body.isEmpty()) {
        Q_EMIT message(
            failed + QStringLiteral("Die Erweiterung gibt es nicht (mehr) im Web Store."), true);
        return;
    }
    // Only a package signed by the key of the id the user asked for is taken.
    installBytes(body, QStringLiteral("Web Store ") + id, id);
}

void ExtensionService::installFromFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        Q_EMIT message(QStringLiteral("Datei nicht lesbar: ") + path, true);
        return;
    }
    // The size is checked before readAll, so an oversized file is never loaded into memory.
    if (file.size() > maxPackageBytes) {
        Q_EMIT message(QStringLiteral("Datei ist zu groß."), true);
        return;
    }
    installBytes(file.readAll(), QFileInfo(path).fileName(), QString());
}

void ExtensionService::installBytes(
    const QByteArray &bytes, const QString &label, const QString &expectedId)
{
    const QString staging = core::extensionStagingDir();
    if (staging.isEmpty()) {
        Q_EMIT message(
            label + QStringLiteral(": Ordner nicht anlegbar: ") + QDir::tempPath(), true);
        return;
    }
    // A fresh UUID folder per install keeps concurrent unpacks from sharing a target.
    const QString target =
        staging + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::WithoutBraces);
    // Unpacking up to 512 MiB of archive would freeze the window: it runs on the pool.
    ++m_unpacking;
    auto *watcher = new QFutureWatcher<UnpackResult>(this);
    connect(watcher, &QFutureWatcher<UnpackResult>::finished, this, [this, watcher, target, label] {
        watcher->deleteLater();
        --m_unpacking;
        const UnpackResult result = watcher->result();
        if (result.ok) {
            installFolder(target, true);
            return;
        }
        // A failed unpack may leave partial files, so the whole target is removed.
        QDir(target).removeRecursively();
        Q_EMIT message(label + QStringLiteral(": ") + result.error, true);
    });
    // The lambda captures everything by value, so the job does not depend on the caller's objects.
    watcher->setFuture(QtConcurrent::run([bytes, target, expectedId] {
        UnpackResult result;
        result.ok = core::unpackExtension(bytes, target, expectedId, &result.error);
        return result;
    }));
}

void ExtensionService::installFromFolder(const QString &path)
{
    installFolder(path, false);
}

void ExtensionService::installFolder(const QString &path, bool staged)
{
    // Only staged copies are removed; a folder the user picked is never deleted.
    const auto discard = [&] {
        if (staged)
            QDir(path).removeRecursively();
    };
    if (!m_manager) {
        // Nothing will ever take the unpacked copy over.
        discard();
        Q_EMIT message(
            QStringLiteral("Diese Qt-WebEngine-Version kann keine Erweiterungen laden."), true);
        return;
    }
    const core::ExtensionManifest manifest = core::readExtensionManifest(path);
    // A manifest needs a name and a positive manifest_version to count as an extension.
    if (manifest.name.isEmpty() || manifest.manifestVersion <= 0) {
        discard();
        Q_EMIT message(QStringLiteral("Keine gültige Erweiterung (manifest.json fehlt oder ist "
                                      "fehlerhaft)."),
            true);
        return;
    }
    if (manifest.manifestVersion != 3) {
        discard();
        Q_EMIT message(QStringLiteral("„%1“ nutzt Manifest V%2. Chromium unterstützt nur noch "
                                      "Manifest-V3-Erweiterungen – bitte die aktuelle Version "
                                      "der Erweiterung verwenden.")
                           .arg(manifest.name)
                           .arg(manifest.manifestVersion),
            true);
        return;
    }
    // m_pending counts installs handed to the manager that have not yet reported back.
    ++m_pending;
    m_manager->installExtension(path);
}

void ExtensionService::onInstallFinished(const compat::ExtensionInfo &info)
{
    // Only the last pending install cleans up. With two pending, the first finish drops the count
    // to 1 and the second clears it and removes the staging folder.
    if (m_pending <= 1) {
        m_pending = 0;
        // The manager keeps its own copy; staged folders are no longer needed, unless a package
        // is still being unpacked into the staging folder.
        if (m_unpacking == 0) {
            // extensionStagingDir creates the folder if needed, and then the folder is removed
            // with everything in it.
            const QString staging = core::extensionStagingDir();
            if (!staging.isEmpty())
                QDir(staging).removeRecursively();
        }
    } else {
        --m_pending;
    }
    if (!info.error().isEmpty()) {
        Q_EMIT message(QStringLiteral("Erweiterung nicht installiert: ") + info.error(), true);
    } else {
        // A new install is recorded as enabled and enabled in the manager if it arrived disabled.
        storeEnabled(info, true);
        if (!info.isEnabled() && m_manager)
            m_manager->setExtensionEnabled(info, true);
        Q_EMIT message(QStringLiteral("„%1“ ist installiert.").arg(info.name()), false);
    }
    Q_EMIT changed();
}

void ExtensionService::setEnabled(const compat::ExtensionInfo &extension, bool enabled)
{
    storeEnabled(extension, enabled);
    if (m_manager)
        m_manager->setExtensionEnabled(extension, enabled);
    Q_EMIT changed();
}

void ExtensionService::remove(const compat::ExtensionInfo &extension)
{
    if (!m_manager)
        return;
    // Removing the id from the disabled list lets a later reinstall start enabled.
    storeEnabled(extension, true);
    if (extension.isInstalled())
        m_manager->uninstallExtension(extension);
    else
        m_manager->unloadExtension(extension);
}

QList<compat::ExtensionInfo> ExtensionService::extensions() const
{
    QList<compat::ExtensionInfo> installed;
    if (!m_manager)
        return installed;
    // The manager also lists the web engine's own component extensions (its PDF viewer, for
    // one), which live in the program's resources: only what lies in the profile is the user's.
    const QString root = QDir::cleanPath(m_manager->installPath()) + QLatin1Char('/');
    const QList<compat::ExtensionInfo> all = m_manager->extensions();
    for (const compat::ExtensionInfo &extension : all) {
        if (QDir::cleanPath(extension.path()).startsWith(root))
            installed.append(extension);
    }
    return installed;
}

bool ExtensionService::hasEnabledExtension() const
{
    const QList<compat::ExtensionInfo> all = extensions();
    return std::any_of(all.cbegin(), all.cend(),
        [](const compat::ExtensionInfo &extension) { return extension.isEnabled(); });
}

// The manifest is read from disk on every call; nothing is cached.
QIcon ExtensionService::extensionIcon(const compat::ExtensionInfo &extension) const
{
    const core::ExtensionManifest manifest = core::readExtensionManifest(extension.path());
    if (manifest.icon.isEmpty())
        return {};
    return QIcon(extension.path() + QLatin1Char('/') + manifest.icon);
}

QStringList ExtensionService::extensionPermissions(const compat::ExtensionInfo &extension) const
{
    return core::readExtensionManifest(extension.path()).permissions;
}

QString ExtensionService::extensionVersion(const compat::ExtensionInfo &extension) const
{
    return core::readExtensionManifest(extension.path()).version;
}

QUrl ExtensionService::extensionOptionsUrl(const compat::ExtensionInfo &extension) const
{
    const QString page = core::readExtensionManifest(extension.path()).optionsPage;
    if (page.isEmpty())
        return {};
    return QUrl(QStringLiteral("chrome-extension://") + extension.id() + QLatin1Char('/') + page);
}

ExtensionPopup::ExtensionPopup(QWebEngineProfile *profile, const QUrl &url, QWidget *anchor)
    : QWidget(nullptr, Qt::Popup | Qt::FramelessWindowHint)
    , m_anchor(anchor)
    , m_view(new QWebEngineView(this))
{
    setObjectName(QStringLiteral("ExtensionPopup"));
    // The popup deletes itself when it closes; the page is parented to the view and goes with it.
    setAttribute(Qt::WA_DeleteOnClose);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->addWidget(m_view);
    auto *page = new QWebEnginePage(profile, m_view);
    m_view->setPage(page);
    // This starting size is used until the page has been measured.
    resize(360, 240);
    place();
    // The web engine's contents size never falls below the view's size, so a popup could grow
    // but never shrink to its page: the page's own size is measured instead, when it has loaded
    // and whenever its contents change.
    connect(page, &QWebEnginePage::loadFinished, this, &ExtensionPopup::fitToPage);
    connect(page, &QWebEnginePage::contentsSizeChanged, this, &ExtensionPopup::fitToPage);
    connect(page, &QWebEnginePage::windowCloseRequested, this, &QWidget::close);
    m_view->load(url);
}

QSize ExtensionPopup::sizeForContents(const QSizeF &contents)
{
    // The +2 covers the 1-pixel layout margin on each side. For example, contents of 1000×30 give
    // 800×60.
    return QSize(
        qBound(160, int(contents.width()) + 2, 800), qBound(60, int(contents.height()) + 2, 600));
}

void ExtensionPopup::fitToPage()
{
    // The width the document takes when nothing limits it, and its height at that width.
    static const QString measure =
        QStringLiteral("(() => { const e = document.documentElement; if (!e) return null;"
                       " const width = e.style.width; e.style.width = 'max-content';"
                       " const r = e.getBoundingClientRect(); e.style.width = width;"
                       " return [r.width, r.height]; })()");
    // The script's callback may arrive after the popup has closed and been deleted, so it checks a
    // guarded pointer.
    const QPointer<ExtensionPopup> self(this);
    m_view->page()->runJavaScript(
        measure, QWebEngineScript::ApplicationWorld, [self](const QVariant &result) {
            const QVariantList size = result.toList();
            // A null result, which means no document element, or any other shape is ignored.
            if (!self || size.size() != 2)
                return;
            // Rounding up keeps fractional sizes from cutting off the last pixel.
            const QSize wanted = sizeForContents(
                QSizeF(std::ceil(size.at(0).toDouble()), std::ceil(size.at(1).toDouble())));
            // The popup is resized and placed again only when the wanted size differs from the
            // current one.
            if (wanted != self->size()) {
                self->resize(wanted);
                self->place();
            }
        });
}

void ExtensionPopup::place()
{
    if (!m_anchor)
        return;
    // The popup's right edge lines up with the anchor's bottom-right corner, 2 pixels below it.
    const QPoint corner = m_anchor->mapToGlobal(m_anchor->rect().bottomRight());
    int x = corner.x() - width();
    int y = corner.y() + 2;
    if (const QScreen *screen = QGuiApplication::screenAt(corner)) {
        const QRect area = screen->availableGeometry();
        // The popup is kept inside the usable area of the screen under the corner. When no screen
        // is found there, the position is left unclamped.
        x = qMin(qMax(x, area.left()), area.right() - width());
        y = qMin(y, area.bottom() - height());
    }
    move(x, y);
}

} // namespace orv::app
