#pragma once

#include <QMetaObject>
#include <QString>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestInfo>

#include <functional>

class QWebEngineLoadingInfo;
class QWebEngineSettings;

// Every difference between the Qt WebEngine versions the browser builds against lives here and
// nowhere else. The functions and types have the shape of the newest API and forward to it when
// it exists; on older versions they fill the gap with what the version offers. The rest of the
// code calls only these and carries no version conditions.
namespace orv::app::compat {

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

// Switches the built-in PDF viewer on; Qt 6.4 needs the plug-ins switch for it as well.
void enablePdfViewer(QWebEngineSettings *settings);

} // namespace orv::app::compat
