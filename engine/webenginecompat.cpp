#include "engine/webenginecompat.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QWebEngineLoadingInfo>
#include <QWebEngineSettings>
#include <QtWebEngineCore/qtwebenginecoreversion.h>

#if QTWEBENGINECORE_VERSION >= QT_VERSION_CHECK(6, 7, 0)
#include <QAbstractListModel>
#include <QWebEngineDesktopMediaRequest>
#endif
#if QTWEBENGINECORE_VERSION >= QT_VERSION_CHECK(6, 8, 0)
#include <QWebEnginePermission>
#endif
#if QTWEBENGINECORE_VERSION >= QT_VERSION_CHECK(6, 9, 0)
#include <QWebEngineProfileBuilder>
#endif

namespace orv::app::compat {

QWebEngineUrlScheme::Flags neutralSchemeFlags()
{
    QWebEngineUrlScheme::Flags flags =
        QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled;
#if QTWEBENGINECORE_VERSION >= QT_VERSION_CHECK(6, 6, 0)
    flags |= QWebEngineUrlScheme::FetchApiAllowed;
#endif
    return flags;
}

namespace {

#if QTWEBENGINECORE_VERSION < QT_VERSION_CHECK(6, 9, 0)
// Qt 6.4 computes a profile's folders from the standard data and cache locations while the
// profile is being constructed, before a storage path can be set: a named profile opens its
// preference file there, and every profile gets scratch folders. Those locations are the data
// (or cache) home followed by the organisation and application names. For as long as this object
// lives, the organisation name becomes a relative path that climbs from any home to the root and
// descends into `root`, so everything of the construction lands inside `root`. Only a name of the
// application object changes, on the GUI thread; the environment, which Chromium's threads read at
// any moment, is never written. Drop when the floor reaches 6.9, whose profile builder takes the
// paths before the profile exists.
class StandardLocationOverride
{
public:
    explicit StandardLocationOverride(const QString &root)
        : m_organization(QCoreApplication::organizationName())
    {
        QDir().mkpath(root);
        QString target = QFileInfo(root).canonicalFilePath();
        if (target.isEmpty())
            target = QDir::cleanPath(QFileInfo(root).absoluteFilePath());
        // Deeper than any home folder; ".." at the root stays at the root.
        QString climb;
        for (int i = 0; i < 64; ++i)
            climb += QStringLiteral("../");
        QCoreApplication::setOrganizationName(climb + target.mid(1));
    }
    ~StandardLocationOverride() { QCoreApplication::setOrganizationName(m_organization); }
    StandardLocationOverride(const StandardLocationOverride &) = delete;
    StandardLocationOverride &operator=(const StandardLocationOverride &) = delete;

private:
    QString m_organization;
};
#endif

} // namespace

QWebEngineProfile *createProfile(const ProfileOptions &options, QObject *parent)
{
    QWebEngineProfile *profile = nullptr;
#if QTWEBENGINECORE_VERSION >= QT_VERSION_CHECK(6, 9, 0)
    if (options.storageName.isEmpty()) {
        profile = QWebEngineProfileBuilder::createOffTheRecordProfile(parent);
    } else {
        QWebEngineProfileBuilder builder;
        builder.setPersistentStoragePath(options.persistentStoragePath);
        builder.setCachePath(options.cachePath);
        builder.setHttpCacheType(options.httpCacheType);
        builder.setHttpCacheMaximumSize(options.httpCacheMaximumSize);
        builder.setPersistentCookiesPolicy(options.persistentCookiesPolicy);
        builder.setPersistentPermissionsPolicy(
            QWebEngineProfile::PersistentPermissionsPolicy::AskEveryTime);
        profile = builder.createProfile(options.storageName, parent);
    }
    profile->setHttpCacheType(options.httpCacheType);
#else
    // Qt 6.4 has no profile builder; drop this branch when the floor reaches 6.9.
    {
        const StandardLocationOverride contained(options.containmentPath);
        if (options.storageName.isEmpty()) {
            profile = new QWebEngineProfile(parent);
            // Chromium creates scratch folders even for an off-the-record profile.
            profile->setPersistentStoragePath(options.containmentPath + QStringLiteral("/scratch"));
        } else {
            profile = new QWebEngineProfile(options.storageName, parent);
            profile->setPersistentStoragePath(options.persistentStoragePath);
            profile->setCachePath(options.cachePath);
            profile->setPersistentCookiesPolicy(options.persistentCookiesPolicy);
        }
        profile->setHttpCacheType(options.httpCacheType);
        profile->setHttpCacheMaximumSize(options.httpCacheMaximumSize);
    }
#endif
#if QTWEBENGINECORE_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    profile->setPersistentPermissionsPolicy(
        QWebEngineProfile::PersistentPermissionsPolicy::AskEveryTime);
#endif
    // Before 6.8 nothing is remembered: every permission is asked again.
#if QTWEBENGINECORE_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    profile->setPushServiceEnabled(false);
#endif
    // Before 6.5 there is no push service to switch off.
    return profile;
}

namespace {

using Type = PermissionRequest::Type;

#if QTWEBENGINECORE_VERSION >= QT_VERSION_CHECK(6, 8, 0)
Type typeOf(QWebEnginePermission::PermissionType type)
{
    using P = QWebEnginePermission::PermissionType;
    switch (type) {
    case P::MediaAudioCapture:
        return Type::MediaAudioCapture;
    case P::MediaVideoCapture:
        return Type::MediaVideoCapture;
    case P::MediaAudioVideoCapture:
        return Type::MediaAudioVideoCapture;
    case P::DesktopVideoCapture:
        return Type::DesktopVideoCapture;
    case P::DesktopAudioVideoCapture:
        return Type::DesktopAudioVideoCapture;
    case P::MouseLock:
        return Type::MouseLock;
    case P::Notifications:
        return Type::Notifications;
    case P::Geolocation:
        return Type::Geolocation;
    case P::ClipboardReadWrite:
        return Type::ClipboardReadWrite;
    case P::LocalFontsAccess:
        return Type::LocalFontsAccess;
    default:
        return Type::Unsupported;
    }
}
#else
// Qt 6.4 has no permission API of its own; drop when the floor reaches 6.8.
Type typeOf(QWebEnginePage::Feature feature)
{
    switch (feature) {
    case QWebEnginePage::Notifications:
        return Type::Notifications;
    case QWebEnginePage::Geolocation:
        return Type::Geolocation;
    case QWebEnginePage::MediaAudioCapture:
        return Type::MediaAudioCapture;
    case QWebEnginePage::MediaVideoCapture:
        return Type::MediaVideoCapture;
    case QWebEnginePage::MediaAudioVideoCapture:
        return Type::MediaAudioVideoCapture;
    case QWebEnginePage::MouseLock:
        return Type::MouseLock;
    case QWebEnginePage::DesktopVideoCapture:
        return Type::DesktopVideoCapture;
    case QWebEnginePage::DesktopAudioVideoCapture:
        return Type::DesktopAudioVideoCapture;
    }
    return Type::Unsupported;
}
#endif

} // namespace

QMetaObject::Connection onPermissionRequested(
    QWebEnginePage *page, QObject *context, std::function<void(const PermissionRequest &)> handler)
{
#if QTWEBENGINECORE_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    return QObject::connect(page, &QWebEnginePage::permissionRequested, context,
        [handler = std::move(handler)](QWebEnginePermission permission) {
            handler(PermissionRequest(permission.origin(), typeOf(permission.permissionType()),
                [permission](bool granted) mutable {
                    if (granted)
                        permission.grant();
                    else
                        permission.deny();
                }));
        });
#else
    QPointer<QWebEnginePage> guard(page);
    return QObject::connect(page, &QWebEnginePage::featurePermissionRequested, context,
        [guard, handler = std::move(handler)](const QUrl &origin, QWebEnginePage::Feature feature) {
            handler(
                PermissionRequest(origin, typeOf(feature), [guard, origin, feature](bool granted) {
                    if (guard)
                        guard->setFeaturePermission(origin, feature,
                            granted ? QWebEnginePage::PermissionGrantedByUser
                                    : QWebEnginePage::PermissionDeniedByUser);
                }));
        });
#endif
}

bool isDownload(const QWebEngineLoadingInfo &info)
{
#if QTWEBENGINECORE_VERSION >= QT_VERSION_CHECK(6, 9, 0)
    return info.isDownload();
#else
    Q_UNUSED(info);
    return false;
#endif
}

bool isJsonResource(QWebEngineUrlRequestInfo::ResourceType type)
{
#if QTWEBENGINECORE_VERSION >= QT_VERSION_CHECK(6, 9, 0)
    return type == QWebEngineUrlRequestInfo::ResourceTypeJson;
#else
    Q_UNUSED(type);
    return false;
#endif
}

bool scriptReadsFollowSchemeRedirects()
{
#if QTWEBENGINECORE_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    return false;
#else
    return true;
#endif
}

bool scriptChangesReachNewDocuments()
{
#if QTWEBENGINECORE_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    return false;
#else
    return true;
#endif
}

bool cssHasSelector()
{
#if QTWEBENGINECORE_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    return true;
#else
    return false;
#endif
}

void enablePdfViewer(QWebEngineSettings *settings)
{
    settings->setAttribute(QWebEngineSettings::PdfViewerEnabled, true);
#if QTWEBENGINECORE_VERSION < QT_VERSION_CHECK(6, 5, 0)
    // Qt 6.4 loads its PDF viewer as a plug-in; drop when the floor reaches 6.5.
    settings->setAttribute(QWebEngineSettings::PluginsEnabled, true);
#endif
}

ExtensionManager *extensionManager(QWebEngineProfile *profile)
{
#ifdef ORV_WEBENGINE_EXTENSIONS
    return profile ? profile->extensionManager() : nullptr;
#else
    Q_UNUSED(profile)
    return nullptr;
#endif
}

void connectExtensionManager(ExtensionManager *manager, QObject *context,
    std::function<void(const ExtensionInfo &)> installFinished, std::function<void()> changed)
{
    if (!manager)
        return;
#ifdef ORV_WEBENGINE_EXTENSIONS
    QObject::connect(manager, &QWebEngineExtensionManager::installFinished, context,
        [installFinished](const QWebEngineExtensionInfo &info) { installFinished(info); });
    const auto notify = [changed](const QWebEngineExtensionInfo &) { changed(); };
    QObject::connect(manager, &QWebEngineExtensionManager::loadFinished, context, notify);
    QObject::connect(manager, &QWebEngineExtensionManager::unloadFinished, context, notify);
    QObject::connect(manager, &QWebEngineExtensionManager::uninstallFinished, context, notify);
#else
    Q_UNUSED(context)
    Q_UNUSED(installFinished)
    Q_UNUSED(changed)
#endif
}

bool hasDesktopMediaRequests()
{
#if QTWEBENGINECORE_VERSION >= QT_VERSION_CHECK(6, 7, 0)
    return true;
#else
    return false;
#endif
}

QMetaObject::Connection onDesktopMediaRequested(QWebEnginePage *page, QObject *context,
    std::function<void(const DesktopMediaRequest &)> handler)
{
#if QTWEBENGINECORE_VERSION >= QT_VERSION_CHECK(6, 7, 0)
    return QObject::connect(page, &QWebEnginePage::desktopMediaRequested, context,
        [handler = std::move(handler)](const QWebEngineDesktopMediaRequest &request) {
            const auto names = [](const QAbstractListModel *model) {
                QStringList list;
                for (int row = 0; model && row < model->rowCount(); ++row)
                    list.append(model->data(model->index(row, 0), Qt::DisplayRole).toString());
                return list;
            };
            const QWebEngineDesktopMediaRequest *live = &request;
            handler(DesktopMediaRequest(
                names(request.screensModel()), names(request.windowsModel()),
                [live](DesktopMediaRequest::Source source, int row) {
                    if (source == DesktopMediaRequest::Source::Screen)
                        live->selectScreen(live->screensModel()->index(row, 0));
                    else
                        live->selectWindow(live->windowsModel()->index(row, 0));
                },
                [live] { live->cancel(); }));
        });
#else
    // Qt 6.4 asks for screen capture only as a permission; drop when the floor reaches 6.7.
    Q_UNUSED(page)
    Q_UNUSED(context)
    Q_UNUSED(handler)
    return {};
#endif
}

} // namespace orv::app::compat
