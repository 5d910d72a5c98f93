#pragma once

#include <QList>
#include <QMetaObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlScheme>
#include <QtWebEngineCore/qtwebenginecoreversion.h>

// Chrome extensions came with Qt WebEngine 6.10, as a feature a distribution may build without.
#if QTWEBENGINECORE_VERSION >= QT_VERSION_CHECK(6, 10, 0)
#if QT_CONFIG(webengine_extensions)
#define ORV_WEBENGINE_EXTENSIONS 1
#include <QWebEngineExtensionInfo>
#include <QWebEngineExtensionManager>
#endif
#endif

#include <functional>

class QWebEngineLoadingInfo;
class QWebEngineSettings;

// Every difference between the Qt WebEngine versions the browser builds against lives here and
// nowhere else. The functions and types have the shape of the newest API and forward to it when
// it exists; on older versions they fill the gap with what the version offers. The rest of the
// code calls only these and carries no version conditions.
namespace orv::app::compat {

// Flags of the scheme that serves the neutral stand-ins to any page: a secure scheme (no mixed
// content on HTTPS pages) that answers cross-origin reads; from 6.6 fetch() may read it too.
QWebEngineUrlScheme::Flags neutralSchemeFlags();

// What QWebEngineProfileBuilder takes (Qt 6.9). Before 6.9 the profile is built with its
// constructor and setters; drop this when the floor reaches 6.9.
struct ProfileOptions
{
    // Empty for an off-the-record profile.
    QString storageName;
    QString persistentStoragePath;
    QString cachePath;
    QWebEngineProfile::HttpCacheType httpCacheType = QWebEngineProfile::MemoryHttpCache;
    int httpCacheMaximumSize = 0;
    QWebEngineProfile::PersistentCookiesPolicy persistentCookiesPolicy =
        QWebEngineProfile::ForcePersistentCookies;
    // A folder owned by the caller that takes whatever the web engine writes to Qt's standard
    // locations while the profile is being created (see createProfile). Must not be empty.
    QString containmentPath;
};

// Builds a profile with every path inside the caller's folders, permissions asked every time
// and no push service. A Qt 6.4 profile puts its preference file and scratch folders below the
// application's standard locations before a storage path can be set, which would leave a stable
// identifier under the user's home folder; while the profile is created, those locations lead
// into containmentPath instead. The process environment is never changed, so profiles may be
// created while the web engine runs.
QWebEngineProfile *createProfile(const ProfileOptions &options, QObject *parent);

// The permission a page asks for, in the shape of QWebEnginePermission (Qt 6.8). Qt 6.4 asks
// through featurePermissionRequested and knows neither the clipboard nor local fonts there
// (those follow the JavaScript clipboard settings and are never asked).
class PermissionRequest
{
public:
    enum class Type {
        Unsupported,
        MediaAudioCapture,
        MediaVideoCapture,
        MediaAudioVideoCapture,
        DesktopVideoCapture,
        DesktopAudioVideoCapture,
        MouseLock,
        Notifications,
        Geolocation,
        ClipboardReadWrite,
        LocalFontsAccess,
    };

    PermissionRequest() = default;

    PermissionRequest(const QUrl &origin, Type type, std::function<void(bool)> answer)
        : m_origin(origin)
        , m_type(type)
        , m_answer(std::move(answer))
    { }

    QUrl origin() const { return m_origin; }
    Type permissionType() const { return m_type; }
    void grant() const { answer(true); }
    void deny() const { answer(false); }

private:
    void answer(bool granted) const
    {
        if (m_answer)
            m_answer(granted);
    }

    QUrl m_origin;
    Type m_type = Type::Unsupported;
    std::function<void(bool)> m_answer;
};

// Calls handler for every permission request of the page, on the page's thread.
QMetaObject::Connection onPermissionRequested(
    QWebEnginePage *page, QObject *context, std::function<void(const PermissionRequest &)> handler);

// Whether a finished load turned into a download (Qt 6.5). Before that a navigation that
// becomes a download ends as an aborted load (code -3), which the callers skip anyway.
bool isDownload(const QWebEngineLoadingInfo &info);

// Whether the resource type is a JSON module request (ResourceTypeJson); older versions report
// such requests under another type.
bool isJsonResource(QWebEngineUrlRequestInfo::ResourceType type);

// Whether fetch() and XMLHttpRequest follow the interceptor's redirect of their request to
// another scheme, such as the neutral stand-ins'. Chromium 102 (Qt 6.4) does; Chromium 140
// (Qt 6.11) follows them only to http(s), as the Fetch standard asks, and the read fails as a
// blocked one would. Measured on those two; the versions between are taken to refuse.
bool scriptReadsFollowSchemeRedirects();

// Whether a change to a profile's scripts reaches the documents its running renderers make
// from then on, frames of other sites included. Chromium 102 (Qt 6.4) sends every change to
// every renderer. Chromium 140 (Qt 6.11) gives a document the scripts of its profile and page
// as they were when its frame was made, and makes the frame of a navigation to another site as
// the navigation starts, before the browser hears of it; changes made later reach only the
// page's main frame. Measured on those two; the versions between are taken to be like 6.11.
bool scriptChangesReachNewDocuments();

// Whether style sheets take ":has()" (Chromium 105 and newer; Qt 6.5 brings Chromium 108).
// Chromium 102 of Qt 6.4 drops such a rule, so the hiding script evaluates ":has()" itself
// there; drop when the floor reaches 6.5.
bool cssHasSelector();

// Switches the built-in PDF viewer on; Qt 6.4 needs the plug-ins switch for it as well.
void enablePdfViewer(QWebEngineSettings *settings);

// Chrome extensions: QWebEngineExtensionManager and QWebEngineExtensionInfo (Qt 6.10). Before
// 6.10 the web engine has no extension loader at all: extensionManager() gives null, so nothing
// is ever installed, and the info type is an empty value with the same accessors. Drop the
// stand-ins when the floor reaches 6.10.
#ifdef ORV_WEBENGINE_EXTENSIONS
using ExtensionInfo = QWebEngineExtensionInfo;
using ExtensionManager = QWebEngineExtensionManager;
#else
class ExtensionInfo
{
public:
    QString id() const { return {}; }
    QString name() const { return {}; }
    QString description() const { return {}; }
    QString path() const { return {}; }
    QString error() const { return {}; }
    QUrl actionPopupUrl() const { return {}; }
    bool isEnabled() const { return false; }
    bool isInstalled() const { return false; }
    bool isLoaded() const { return false; }
};

// Never created before 6.10; only its null pointer is handed around.
class ExtensionManager : public QObject
{
public:
    QString installPath() const { return {}; }
    QList<ExtensionInfo> extensions() const { return {}; }
    void installExtension(const QString &) { }
    void setExtensionEnabled(const ExtensionInfo &, bool) { }
    void uninstallExtension(const ExtensionInfo &) { }
    void unloadExtension(const ExtensionInfo &) { }

protected:
    ExtensionManager() = default;
};
#endif

// The profile's extension manager; null when this web engine cannot load extensions.
ExtensionManager *extensionManager(QWebEngineProfile *profile);

// Calls installFinished for every finished installation and changed whenever an extension was
// loaded, unloaded or uninstalled, while context lives. Does nothing for a null manager.
void connectExtensionManager(ExtensionManager *manager, QObject *context,
    std::function<void(const ExtensionInfo &)> installFinished, std::function<void()> changed);

// A page's request to capture a screen or a window, in the shape of
// QWebEngineDesktopMediaRequest (Qt 6.7): the names of the screens and of the windows on offer,
// and the answer. Qt 6.4 has no such request: a page's screen capture arrives as the permission
// DesktopVideoCapture or DesktopAudioVideoCapture (onPermissionRequested), and when that is
// granted Chromium shares the first screen it finds; nothing can be chosen. Drop when the floor
// reaches 6.7.
class DesktopMediaRequest
{
public:
    enum class Source { Screen, Window };

    DesktopMediaRequest() = default;

    DesktopMediaRequest(QStringList screens, QStringList windows,
        std::function<void(Source source, int row)> select, std::function<void()> cancel)
        : m_screens(std::move(screens))
        , m_windows(std::move(windows))
        , m_select(std::move(select))
        , m_cancel(std::move(cancel))
    { }

    QStringList screens() const { return m_screens; }
    QStringList windows() const { return m_windows; }
    void selectScreen(int row) const { select(Source::Screen, row); }
    void selectWindow(int row) const { select(Source::Window, row); }
    void cancel() const
    {
        if (m_cancel)
            m_cancel();
    }

private:
    void select(Source source, int row) const
    {
        if (m_select)
            m_select(source, row);
    }

    QStringList m_screens;
    QStringList m_windows;
    std::function<void(Source, int)> m_select;
    std::function<void()> m_cancel;
};

// Whether a page's screen capture arrives as a desktop-media request (Qt 6.7 and later) rather
// than as a DesktopVideoCapture permission question.
bool hasDesktopMediaRequests();

// Calls handler for every request of the page to choose a screen or window to capture. The
// handler answers before it returns: the web engine's request lives only that long. Qt 6.4 never
// asks (see DesktopMediaRequest); the connection is then empty.
QMetaObject::Connection onDesktopMediaRequested(QWebEnginePage *page, QObject *context,
    std::function<void(const DesktopMediaRequest &)> handler);

} // namespace orv::app::compat
