/*
 * Turns each download the web engine offers into an entry of the session list and keeps that entry
 * in step with the engine until it ends. handleRequest picks a free target path, optionally lets
 * the user choose another, accepts the request and prepends a DownloadItem. From then on the
 * request's byte and state signals drive updateProgress, which rewrites progress and status and
 * emits changed. The paths of running entries feed back into naming, because they count as taken
 * for the next request. The open and show actions report a desktop failure as a notice text naming
 * the folder.
 */
#include "engine/downloadmanager.h"

#include "engine/browserengine.h"
#include "engine/downloadname.h"
#include "userdata/userdata.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QDir>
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

// Linear search over the session list. The pointer points into m_items, so a later prepend of a
// new download may invalidate it; callers should use it at once.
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
        // Only downloads still running reserve their path. A completed file sits on disk, where
        // pathInUse finds it, and a cancelled or interrupted entry no longer holds its name.
        if (!entry.finished && !entry.failed)
            paths.insert(entry.path);
    }
    return paths;
}

void DownloadManager::handleRequest(QWebEngineDownloadRequest *request)
{
    // Only fresh offers are handled: a null pointer or a request already past the offer stage is
    // ignored, so it is not listed again.
    if (!request || request->state() != QWebEngineDownloadRequest::DownloadRequested)
        return;
    // QPointer becomes null if the request object is destroyed, and the check after the dialog
    // relies on that.
    QPointer<QWebEngineDownloadRequest> guarded(request);

    // A name is free when nothing sits there and no running download of ours writes there.
    const QSet<QString> reserved = reservedPaths();
    const QString name = core::cleanDownloadName(request->suggestedFileName());
    // Example: suggested "bericht.pdf" exists already and a running download writes "bericht
    // (2).pdf". The predicate rejects both, so the target becomes "bericht (3).pdf" in the
    // download folder.
    QString target =
        core::uniqueDownloadPath(downloadFolder(), name, [&reserved](const QString &path) {
            return reserved.contains(path) || core::pathInUse(path);
        });

    // The computed free path is the dialog's starting suggestion.
    if (m_engine->userData()->askWhereToSave) {
        const QString chosen = QFileDialog::getSaveFileName(
            QApplication::activeWindow(), QStringLiteral("Speichern unter"), target, QString());
        // The dialog ran its own event loop; the web engine may have dropped the request.
        if (!guarded)
            return;
        if (chosen.isEmpty()) {
            // An empty answer means the user closed the dialog. The engine is told to cancel and
            // no entry is added.
            request->cancel();
            return;
        }
        target = chosen; // the dialog asked about replacing an existing file
    }

    // The engine takes directory and file name separately, so a place the user picked elsewhere
    // moves the download there.
    const QFileInfo info(target);
    request->setDownloadDirectory(info.absolutePath());
    request->setDownloadFileName(info.fileName());

    // The new entry starts at progress 0, neither finished nor failed, so its path is reserved
    // from now on.
    DownloadItem entry;
    entry.id = int(request->id());
    entry.fileName = info.fileName();
    entry.path = target;
    entry.url = request->url().toString();
    entry.status = QStringLiteral("Startet …");
    entry.request = request;
    // Prepending keeps the list newest first, as items() promises.
    m_items.prepend(entry);

    // Both signals go to one handler that reads the whole state afresh. With the manager as
    // context object, each connection ends when either the request or the manager is destroyed.
    connect(request, &QWebEngineDownloadRequest::receivedBytesChanged, this,
        [this, request] { updateProgress(request); });
    connect(request, &QWebEngineDownloadRequest::stateChanged, this,
        [this, request] { updateProgress(request); });
    // accept() comes last, so the entry and the connections are in place before the engine reports
    // progress.
    request->accept();
    Q_EMIT started();
    Q_EMIT changed();
}

void DownloadManager::updateProgress(QWebEngineDownloadRequest *request)
{
    // Entries are matched by the engine's id, the value handleRequest stored. Without a match
    // nothing is updated, but listeners still receive changed.
    const int id = int(request->id());
    auto entry = std::find_if(m_items.begin(), m_items.end(),
        [id](const DownloadItem &candidate) { return candidate.id == id; });
    if (entry == m_items.end()) {
        Q_EMIT changed();
        return;
    }
    const qint64 received = request->receivedBytes();
    const qint64 total = request->totalBytes();
    // Example: 512 of 2048 bytes gives 512*100/2048 = 25. The product is formed in qint64 before
    // dividing. A total of 0 or less gives 0 instead of a division by it.
    entry->progress = total >= 1 ? int(received * 100 / total) : 0;
    switch (request->state()) {
    case QWebEngineDownloadRequest::DownloadCompleted:
        entry->finished = true;
        // A completed download shows 100 even when its size was never known.
        entry->progress = 100;
        entry->status = formatSize(received) + QStringLiteral(" · fertig");
        break;
    case QWebEngineDownloadRequest::DownloadCancelled:
        entry->failed = true;
        entry->status = QStringLiteral("Abgebrochen");
        break;
    // UserCanceled among the interrupt reasons also reads "Abgebrochen", matching the cancelled
    // case.
    case QWebEngineDownloadRequest::DownloadInterrupted:
        entry->failed = true;
        entry->status = interruptedText(request->interruptReason());
        break;
    case QWebEngineDownloadRequest::DownloadRequested:
    case QWebEngineDownloadRequest::DownloadInProgress:
        // Running downloads show the received size, plus the total when it is known. For example,
        // 1536 of 3145728 bytes reads "1,5 KB von 3,0 MB".
        entry->status = formatSize(received);
        if (total >= 1)
            entry->status += QStringLiteral(" von ") + formatSize(total);
        break;
    }
    Q_EMIT changed();
}

void DownloadManager::cancel(int id)
{
    // The QPointer test skips entries whose request object is already gone. Every entry with that
    // id and a live request is cancelled.
    for (const DownloadItem &entry : std::as_const(m_items)) {
        if (entry.id == id && entry.request)
            entry.request->cancel();
    }
}

void DownloadManager::open(int id)
{
    const DownloadItem *entry = item(id);
    // An unfinished entry is ignored silently. The notice appears only when a finished file could
    // not be opened, and it points to the file's folder.
    if (entry && entry->finished && !openPath(entry->path))
        Q_EMIT notice(QStringLiteral("Kein Programm zum Öffnen gefunden. Die Datei liegt in %1")
                          .arg(QDir::toNativeSeparators(QFileInfo(entry->path).absolutePath())));
}

void DownloadManager::showInFolder(int id)
{
    const DownloadItem *entry = item(id);
    // app:: names the free function. Unqualified, the name would find this member first.
    if (entry && !app::showInFolder(entry->path))
        Q_EMIT notice(QStringLiteral("Kein Dateimanager gefunden. Die Datei liegt in %1")
                          .arg(QDir::toNativeSeparators(QFileInfo(entry->path).absolutePath())));
}

void DownloadManager::openFolder()
{
    const QString folder = downloadFolder();
    if (!openPath(folder))
        Q_EMIT notice(QStringLiteral("Kein Dateimanager gefunden. Der Download-Ordner ist %1")
                          .arg(QDir::toNativeSeparators(folder)));
}

bool openPath(const QString &path)
{
    // A file URL hands the path to the desktop's handler. A false result is what the callers turn
    // into a notice.
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

QString interruptedText(QWebEngineDownloadRequest::DownloadInterruptReason reason)
{
    using Request = QWebEngineDownloadRequest;
    // Each named reason sets why and continues to the common "Unterbrochen: " prefix; only
    // UserCanceled returns early without it.
    QString why;
    switch (reason) {
    case Request::UserCanceled:
        return QStringLiteral("Abgebrochen");
    case Request::NoReason:
        why = QStringLiteral("ohne Angabe eines Grundes");
        break;
    case Request::FileFailed:
        why = QStringLiteral("Die Datei konnte nicht geschrieben werden");
        break;
    case Request::FileAccessDenied:
        why = QStringLiteral("Keine Schreibrechte im Zielordner");
        break;
    case Request::FileNoSpace:
        why = QStringLiteral("Kein Platz mehr auf dem Datenträger");
        break;
    case Request::FileNameTooLong:
        why = QStringLiteral("Der Dateiname ist zu lang");
        break;
    case Request::FileTooLarge:
        why = QStringLiteral("Die Datei ist zu groß für den Datenträger");
        break;
    case Request::FileVirusInfected:
        why = QStringLiteral("Die Datei enthält Schadsoftware");
        break;
    case Request::FileTransientError:
        why = QStringLiteral("Vorübergehender Dateifehler – bitte erneut versuchen");
        break;
    case Request::FileBlocked:
        why = QStringLiteral("Die Datei wurde blockiert");
        break;
    case Request::FileSecurityCheckFailed:
        why = QStringLiteral("Die Sicherheitsprüfung der Datei ist fehlgeschlagen");
        break;
    case Request::FileTooShort:
        why = QStringLiteral("Die Datei ist kürzer als angekündigt");
        break;
    case Request::FileHashMismatch:
        why = QStringLiteral("Die Prüfsumme der Datei stimmt nicht");
        break;
    case Request::NetworkFailed:
        why = QStringLiteral("Netzwerkfehler");
        break;
    case Request::NetworkTimeout:
        why = QStringLiteral("Zeitüberschreitung im Netzwerk");
        break;
    case Request::NetworkDisconnected:
        why = QStringLiteral("Die Netzverbindung ist getrennt");
        break;
    case Request::NetworkServerDown:
        why = QStringLiteral("Der Server ist nicht erreichbar");
        break;
    case Request::NetworkInvalidRequest:
        why = QStringLiteral("Ungültige Anfrage an den Server");
        break;
    case Request::ServerFailed:
        why = QStringLiteral("Fehler auf dem Server");
        break;
    case Request::ServerBadContent:
        why = QStringLiteral("Der Server hat die Datei nicht geliefert");
        break;
    case Request::ServerUnauthorized:
        why = QStringLiteral("Der Server verlangt eine Anmeldung");
        break;
    case Request::ServerCertProblem:
        why = QStringLiteral("Das Zertifikat des Servers ist ungültig");
        break;
    case Request::ServerForbidden:
        why = QStringLiteral("Der Server verweigert den Zugriff");
        break;
    case Request::ServerUnreachable:
        why = QStringLiteral("Der Server ist nicht erreichbar");
        break;
    default: // reasons the web engine does not name (yet)
        // The enum's number keeps an unlisted reason distinguishable: a value of 99 reads
        // "Unterbrochen: Unbekannter Grund (99)".
        why = QStringLiteral("Unbekannter Grund (%1)").arg(int(reason));
        break;
    }
    return QStringLiteral("Unterbrochen: ") + why;
}

bool showInFolder(const QString &path)
{
    // Asks the file manager service on the session bus to show the item through ShowItems. The
    // arguments are a list of URIs and a startup id, which is left empty here.
    QDBusMessage call =
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
            QStringLiteral("/org/freedesktop/FileManager1"),
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // A URI proper: a name with spaces, "#" or "%" must reach the file manager encoded.
    call << QStringList {QString::fromLatin1(QUrl::fromLocalFile(path).toEncoded())} << QString();
    // Blocks for at most 2000 ms. An error reply, which also covers a missing service or a
    // timeout, leads to opening the containing folder instead.
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 2000);
    if (reply.type() != QDBusMessage::ErrorMessage)
        return true;
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}

QString formatSize(qint64 bytes)
{
    // Delegates to the core formatter, so status lines share one size format.
    return core::formatDownloadSize(bytes);
}

} // namespace orv::app
