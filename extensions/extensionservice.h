#pragma once

#include "engine/webenginecompat.h"

#include <QByteArray>
#include <QIcon>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWidget>

class QNetworkAccessManager;
class QNetworkReply;
class QWebEngineProfile;
class QWebEngineView;

namespace orv::app {

// The browser's one entry point for Chrome extensions on the profile's web profile: downloads
// packages from the Chrome Web Store, unpacks and checks package files and folders, accepts only
// Manifest V3, and hands them to the web engine's extension manager, which installs, loads and
// runs them. Every outcome is reported as a German message. GUI thread; lives as long as the
// browser engine.
class ExtensionService : public QObject
{
    Q_OBJECT
public:
    // Packages larger than this are refused, from files and from the Web Store alike.
    static constexpr qint64 maxPackageBytes = 268435456; // 256 MiB

    explicit ExtensionService(QWebEngineProfile *profile, QObject *parent = nullptr);
    ~ExtensionService() override;

    // Text typed by the user: a Web Store link or an extension id.
    void installFromWebStore(const QString &text);
    // A CRX or ZIP file.
    void installFromFile(const QString &path);
    // An unpacked extension chosen by the user.
    void installFromFolder(const QString &path);

    void setEnabled(const compat::ExtensionInfo &extension, bool enabled);
    void remove(const compat::ExtensionInfo &extension);

    // Read from the extension's manifest.json.
    QIcon extensionIcon(const compat::ExtensionInfo &extension) const;
    QStringList extensionPermissions(const compat::ExtensionInfo &extension) const;
    QString extensionVersion(const compat::ExtensionInfo &extension) const;
    // "chrome-extension://<id>/<options page>", or an empty address without one.
    QUrl extensionOptionsUrl(const compat::ExtensionInfo &extension) const;

    // Whether this web engine can load extensions at all.
    bool hasExtensionManager() const { return !m_manager.isNull(); }
    // The extensions installed in the profile, in the manager's order (without the web engine's
    // built-in ones); empty without a manager.
    QList<compat::ExtensionInfo> extensions() const;
    // Whether any installed extension is enabled.
    bool hasEnabledExtension() const;
    // A Web Store download is running or installations are pending.
    bool isBusy() const { return !m_download.isNull() || m_pending > 0 || m_unpacking > 0; }
    QWebEngineProfile *profile() const { return m_profile; }

Q_SIGNALS:
    // The list of extensions or their state may have changed.
    void changed();
    // A status line for the user; error selects the error style.
    void message(const QString &text, bool error);

private:
    // The web engine loads installed extensions switched off at every start: the ones the user
    // did not switch off are switched on again. Their ids are kept in the profile.
    void restoreEnabled(const compat::ExtensionInfo &extension);
    void storeEnabled(const compat::ExtensionInfo &extension, bool enabled);
    QString stateFile() const;
    void finishWebStoreDownload(QNetworkReply *reply, const QString &id);
    // expectedId: the id the package's signature must prove; empty for a file the user picked.
    void installBytes(const QByteArray &bytes, const QString &label, const QString &expectedId);
    void installFolder(const QString &path, bool staged);
    void onInstallFinished(const compat::ExtensionInfo &info);

    QPointer<QWebEngineProfile> m_profile;
    QPointer<compat::ExtensionManager> m_manager;
    QNetworkAccessManager *m_network;
    QPointer<QNetworkReply> m_download;
    int m_pending = 0;
    int m_unpacking = 0; // packages being unpacked on the pool
    QStringList m_disabled; // ids of extensions the user switched off
};

// A frameless popup showing an extension's action page, placed below the anchor's right edge
// and sized to the page's contents. Deletes itself when closed.
class ExtensionPopup : public QWidget
{
    Q_OBJECT
public:
    ExtensionPopup(QWebEngineProfile *profile, const QUrl &url, QWidget *anchor);

    // The popup size for a page contents size: 2 pixels of border, width 160 to 800, height 60
    // to 600.
    static QSize sizeForContents(const QSizeF &contents);

private:
    // Sizes the popup to its page (see sizeForContents) and places it again.
    void fitToPage();
    void place();

    QPointer<QWidget> m_anchor;
    QWebEngineView *m_view;
};

} // namespace orv::app
