#include "engine/downloadmanager.h"

#include "engine/browserengine.h"
#include "engine/downloadname.h"
#include "userdata/userdata.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QUrl>
#include <QWebEngineDownloadRequest>

namespace orv::app {

DownloadManager::DownloadManager(BrowserEngine *engine, QObject *parent)
    : QObject(parent)
    , m_engine(engine)
{ }

DownloadManager::~DownloadManager() = default;

const DownloadItem *DownloadManager::item(int id) const
{
    for (const DownloadItem &entry : m_items) {
        if (entry.id == id)
            return &entry;
    }
    return nullptr;
}

QString DownloadManager::downloadFolder() const
{
    return m_engine->downloadFolder();
}

QSet<QString> DownloadManager::reservedPaths() const
{
    QSet<QString> paths;
    for (const DownloadItem &entry : m_items) {
        if (!entry.finished && !entry.failed)
            paths.insert(entry.path);
    }
    return paths;
}

void DownloadManager::handleRequest(QWebEngineDownloadRequest *request)
{
    if (!request || request->state() != QWebEngineDownloadRequest::DownloadRequested)
        return;
    QPointer<QWebEngineDownloadRequest> guarded(request);

    // A name is free when nothing sits there and no running download of ours writes there.
    const QSet<QString> reserved = reservedPaths();
    const QString name = core::cleanDownloadName(request->suggestedFileName());
    QString target =
        core::uniqueDownloadPath(downloadFolder(), name, [&reserved](const QString &path) {
            return reserved.contains(path) || core::pathInUse(path);
        });

    if (m_engine->userData()->askWhereToSave) {
        const QString chosen = QFileDialog::getSaveFileName(
            QApplication::activeWindow(), QStringLiteral("Speichern unter"), target, QString());
        // The dialog ran its own event loop; the web engine may have dropped the request.
        if (!guarded)
            return;
        if (chosen.isEmpty()) {
            request->cancel();
            return;
        }
        target = chosen; // the dialog asked about replacing an existing file
    }

    const QFileInfo info(target);
    request->setDownloadDirectory(info.absolutePath());
    request->setDownloadFileName(info.fileName());

    DownloadItem entry;
    entry.id = int(request->id());
    entry.fileName = info.fileName();
    entry.path = target;
    entry.url = request->url().toString();
    entry.status = QStringLiteral("Startet …");
    entry.request = request;
    m_items.prepend(entry);

    connect(request, &QWebEngineDownloadRequest::receivedBytesChanged, this,
        [this, request] { updateProgress(request); });
    connect(request, &QWebEngineDownloadRequest::stateChanged, this,
        [this, request] { updateProgress(request); });
    request->accept();
    Q_EMIT started();
    Q_EMIT changed();
}

void DownloadManager::updateProgress(QWebEngineDownloadRequest *request)
{
    const int id = int(request->id());
    auto entry = std::find_if(m_items.begin(), m_items.end(),
        [id](const DownloadItem &candidate) { return candidate.id == id; });
    if (entry == m_items.end()) {
        Q_EMIT changed();
        return;
    }
    const qint64 received = request->receivedBytes();
    const qint64 total = request->totalBytes();
    entry->progress = total >= 1 ? int(received * 100 / total) : 0;
    switch (request->state()) {
    case QWebEngineDownloadRequest::DownloadCompleted:
        entry->finished = true;
        entry->progress = 100;
        entry->status = formatSize(received) + QStringLiteral(" · fertig");
        break;
    case QWebEngineDownloadRequest::DownloadCancelled:
        entry->failed = true;
        entry->status = QStringLiteral("Abgebrochen");
        break;
    case QWebEngineDownloadRequest::DownloadInterrupted:
        entry->failed = true;
        entry->status = QStringLiteral("Unterbrochen: ") + request->interruptReasonString();
        break;
    case QWebEngineDownloadRequest::DownloadRequested:
    case QWebEngineDownloadRequest::DownloadInProgress:
        entry->status = formatSize(received);
        if (total >= 1)
            entry->status += QStringLiteral(" von ") + formatSize(total);
        break;
    }
    Q_EMIT changed();
}

void DownloadManager::cancel(int id)
{
    for (const DownloadItem &entry : std::as_const(m_items)) {
        if (entry.id == id && entry.request)
            entry.request->cancel();
    }
}

void DownloadManager::open(int id)
{
    const DownloadItem *entry = item(id);
    if (entry && entry->finished)
        openPath(entry->path);
}

void DownloadManager::showInFolder(int id)
{
    if (const DownloadItem *entry = item(id))
        app::showInFolder(entry->path);
}

void DownloadManager::openFolder()
{
    openPath(downloadFolder());
}

void openPath(const QString &path)
{
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void showInFolder(const QString &path)
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
            QStringLiteral("/org/freedesktop/FileManager1"),
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // A URI proper: a name with spaces, "#" or "%" must reach the file manager encoded.
    call << QStringList {QString::fromLatin1(QUrl::fromLocalFile(path).toEncoded())} << QString();
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 2000);
    if (reply.type() == QDBusMessage::ErrorMessage)
        QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}

QString formatSize(qint64 bytes)
{
    return core::formatDownloadSize(bytes);
}

} // namespace orv::app
