#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWebEngineDownloadRequest>

namespace orv::app {

class BrowserEngine;

// One download of this session.
struct DownloadItem
{
    int id = 0; // the web engine's download id
    QString fileName; // last path component of the target
    QString path; // full target path
    QString url; // source address
    QString status; // German status text for the card
    int progress = 0; // percent, 0 to 100
    bool finished = false; // completed
    bool failed = false; // cancelled or interrupted
    QPointer<QWebEngineDownloadRequest> request; // while the web engine keeps it
};

// Receives the downloads of both web profiles, picks a safe file name in the download folder
// (or asks for a place), and keeps the session's list of downloads, newest first. GUI thread.
class DownloadManager : public QObject
{
    Q_OBJECT
public:
    explicit DownloadManager(BrowserEngine *engine, QObject *parent = nullptr);
    ~DownloadManager() override;

    // This session's downloads, newest first.
    const QList<DownloadItem> &items() const { return m_items; }
    // The entry with that id, or nullptr.
    const DownloadItem *item(int id) const;
    // The folder downloads go to unless the user picks another place.
    QString downloadFolder() const;

    // Cancels the running download with that id; the entry changes when the web engine reports
    // it. Unknown or ended ids do nothing.
    void cancel(int id);
    // Opens the finished file with the desktop's default application.
    void open(int id);
    // Shows the file selected in the desktop's file manager.
    void showInFolder(int id);
    // Opens the download folder ("Ordner öffnen").
    // When the desktop has nothing that opens the file or folder, these three report it with
    // the folder's path as notice().
    void openFolder();

    // Takes a download the web engine offers (connected to downloadRequested of each profile).
    void handleRequest(QWebEngineDownloadRequest *request);

Q_SIGNALS:
    // A new download was accepted.
    void started();
    // The list or an entry changed.
    void changed();
    // Something the user asked for could not be done; the text says what and where.
    void notice(const QString &text);

private:
    void updateProgress(QWebEngineDownloadRequest *request);
    // Paths of downloads still being written, which count as taken for new names.
    QSet<QString> reservedPaths() const;

    BrowserEngine *m_engine = nullptr;
    QList<DownloadItem> m_items;
};

// Opens a local file or folder with the desktop's default application; false when nothing on
// the desktop opens it.
bool openPath(const QString &path);
// Shows the file selected in the desktop's file manager, or opens its folder when no file
// manager answers on the session bus; false when neither works.
bool showInFolder(const QString &path);
// The status text of an interrupted download, in German for every reason the web engine gives.
QString interruptedText(QWebEngineDownloadRequest::DownloadInterruptReason reason);
// Size text of the status lines: "1023 B", "1,5 KB", "3,0 MB", "2,00 GB".
QString formatSize(qint64 bytes);

} // namespace orv::app
