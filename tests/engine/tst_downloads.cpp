// Downloads in the real web engine, from a local server: where files land under hostile names,
// the status texts, cancelling, the tab a download leaves as it was, and the desktop calls behind
// the downloads panel. The file manager is a stand-in on the test's own session bus (the test
// runs under dbus-run-session).

#include "engine/browserengine.h"
#include "engine/browsertab.h"
#include "engine/browserview.h"
#include "engine/downloadmanager.h"
#include "engine/downloadname.h"
#include "engine/orvpage.h"
#include "profile/profilesession.h"
#include "support/localhttpserver.h"
#include "support/modaldialog.h"
#include "support/webenginetest.h"
#include "userdata/userdata.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QMutex>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QWebEngineDownloadRequest>
#include <QWebEngineHistory>
#include <QWebEngineLoadingInfo>
#include <QWebEngineProfile>

#include <memory>

using namespace orv;
using namespace orv::app;
using orv::test::evaluate;
using orv::test::HttpRequest;
using orv::test::HttpResponse;

namespace {

quint16 httpPort = 0;
quint16 slowPort = 0;

const QByteArray fileBody(2048, 'd');

HttpResponse attachment(const QByteArray &disposition)
{
    HttpResponse response;
    response.contentType = "application/octet-stream";
    response.body = fileBody;
    response.headers = {{"Content-Disposition", disposition}};
    return response;
}

// Sends the start of a large file and then nothing more, so that a download stays running; for
// "/abbruch" it then drops the connection.
class StalledServer : public QTcpServer
{
public:
    StalledServer()
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                    const bool drop = socket->readAll().startsWith("GET /abbruch");
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                                  "Content-Disposition: attachment; filename=gross.bin\r\n"
                                  "Content-Length: 10485760\r\n\r\n");
                    socket->write(QByteArray(65536, 'g'));
                    if (drop)
                        socket->disconnectFromHost();
                });
            }
        });
    }
};

// Records the file manager calls it gets; lives on its own thread, because the program waits
// for the answer on the GUI thread.
class FileManagerStandIn : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    QStringList calls() const
    {
        const QMutexLocker lock(&m_mutex);
        return m_calls;
    }

public Q_SLOTS:
    void ShowItems(const QStringList &uris, const QString &startupId)
    {
        const QMutexLocker lock(&m_mutex);
        m_calls.append(uris.join(QLatin1Char(' ')) + QLatin1Char('|') + startupId);
    }

private:
    mutable QMutex m_mutex;
    QStringList m_calls;
};

// Takes the addresses the program hands to the desktop's default applications.
class OpenedUrls : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public Q_SLOTS:
    void open(const QUrl &url) { urls.append(url); }
};

QStringList entriesOf(const QString &folder)
{
    return QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

} // namespace

class TestDownloads : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<BrowserEngine> m_engine;
    std::unique_ptr<BrowserTab> m_tab;
    test::LocalHttpServer m_server;
    StalledServer m_stalled;
    QTemporaryDir m_root;
    QString m_folder;
    int m_folderCount = 0;

    DownloadManager *downloads() const { return m_engine->downloads(); }

    // A fresh, empty download folder below the test's root (the root stays empty).
    QString useNewFolder()
    {
        m_folder = m_root.filePath(QStringLiteral("ziel%1").arg(++m_folderCount));
        QDir().mkpath(m_folder);
        m_engine->userData()->downloadFolder = m_folder;
        return m_folder;
    }

    // Loads the address in the tab and waits until the download it starts has ended. The
    // finished entry, or nullptr.
    const DownloadItem *downloadInTab(BrowserTab *tab, const QString &url)
    {
        QSignalSpy started(downloads(), &DownloadManager::started);
        tab->load(url);
        if (!started.wait(15000))
            return nullptr;
        const int id = downloads()->items().first().id;
        if (!QTest::qWaitFor(
                [&] {
                    const DownloadItem *entry = downloads()->item(id);
                    return entry->finished || entry->failed;
                },
                15000))
            return nullptr;
        return downloads()->item(id);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_root.isValid());
        QVERIFY(m_server.listen(httpPort));
        QVERIFY(m_stalled.listen(QHostAddress::LocalHost, slowPort));
        m_server.setHandler([](const HttpRequest &request) {
            const QByteArray path = request.path();
            if (path == "/bericht")
                return attachment("attachment; filename=bericht.pdf");
            if (path == "/name") // the name as the query gives it, percent-encoded
                return attachment("attachment; filename*=UTF-8''" + request.target.mid(6));
            if (path == "/ohne-namen/")
                return attachment("attachment");
            HttpResponse page;
            page.body = "<!doctype html><html><head><title>Quelle</title></head><body>"
                        "<a id=datei href=\"/bericht\">Bericht</a></body></html>";
            return page;
        });
        std::unique_ptr<ProfileSession> session =
            ProfileSession::create(QStringLiteral("Downloads"), false, QStringLiteral("pw-12345"));
        m_engine = std::make_unique<BrowserEngine>(std::move(session));
        // Plain HTTP only: the local server speaks no TLS.
        core::SiteShields defaults = m_engine->shields().defaults();
        defaults.httpsUpgrade = false;
        m_engine->shields().setDefaults(defaults);
        m_tab = std::make_unique<BrowserTab>(m_engine.get(), false, nullptr);
        m_tab->view()->resize(800, 600);
        m_tab->view()->show();
    }

    void cleanupTestCase()
    {
        m_tab.reset();
        if (m_engine)
            m_engine->shutdown().waitForFinished();
        m_engine.reset();
    }

    // Whatever name the server sends, exactly one new file appears, inside the folder, with
    // the cleaned name and the whole content; nothing appears beside the folder.
    void hostileNamesStayInside_data()
    {
        QTest::addColumn<QByteArray>("query");
        QTest::newRow("plain") << QByteArray("bericht.pdf");
        QTest::newRow("parents") << QByteArray("..%2F..%2Fx.txt");
        QTest::newRow("backslashes") << QByteArray("..%5C..%5Cx.txt");
        QTest::newRow("absolute") << QByteArray("%2Fetc%2Fpasswd");
        QTest::newRow("controls") << QByteArray("%01%02%1B%7F");
        QTest::newRow("dots") << QByteArray("...");
        QTest::newRow("empty") << QByteArray("");
        QTest::newRow("over-long") << QByteArray(300, 'a') + ".bin";
        QTest::newRow("over-long umlauts") << QByteArray("%C3%A4").repeated(200) + ".bin";
    }
    void hostileNamesStayInside()
    {
        QFETCH(QByteArray, query);
        const QString folder = useNewFolder();
        QString suggested;
        const auto watch = connect(m_engine->profile(), &QWebEngineProfile::downloadRequested, this,
            [&suggested](
                QWebEngineDownloadRequest *request) { suggested = request->suggestedFileName(); });
        const DownloadItem *entry = downloadInTab(
            m_tab.get(), QStringLiteral("http://files.test/name?") + QString::fromLatin1(query));
        disconnect(watch);
        QVERIFY(entry);
        QVERIFY2(entry->finished, qPrintable(entry->status));
        QCOMPARE(entry->fileName, core::cleanDownloadName(suggested));
        QCOMPARE(entry->path, folder + QLatin1Char('/') + entry->fileName);
        QCOMPARE(entriesOf(folder), QStringList {entry->fileName});
        QVERIFY(entry->fileName.toUtf8().size() <= core::maxDownloadNameBytes);
        QFile file(entry->path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), fileBody);
        // Beside the download folders nothing was written.
        for (const QString &name : entriesOf(m_root.path()))
            QVERIFY2(name.startsWith(QLatin1String("ziel")), qPrintable(name));
        QCOMPARE(entry->status, QStringLiteral("2,0 KB · fertig"));
        QCOMPARE(entry->progress, 100);
        QVERIFY(!entry->failed);
    }

    // A second download of the same name, this time from a private tab, gets its own name in
    // the same folder and the same list, newest first; the first file stays as it was.
    void sameNameGetsItsOwn()
    {
        const QString folder = useNewFolder();
        QFile existing(folder + QStringLiteral("/bericht.pdf"));
        QVERIFY(existing.open(QIODevice::WriteOnly));
        existing.write("alt");
        existing.close();

        const DownloadItem *first = downloadInTab(m_tab.get(), "http://files.test/bericht");
        QVERIFY(first && first->finished);
        QCOMPARE(first->fileName, QStringLiteral("bericht (2).pdf"));
        const int firstId = first->id;

        BrowserTab privateTab(m_engine.get(), true, nullptr);
        const DownloadItem *second = downloadInTab(&privateTab, "http://files.test/bericht");
        QVERIFY(second && second->finished);
        QCOMPARE(second->path, folder + QStringLiteral("/bericht (3).pdf"));
        QCOMPARE(downloads()->items().at(0).id, second->id);
        QCOMPARE(downloads()->items().at(1).id, firstId);

        QVERIFY(existing.open(QIODevice::ReadOnly));
        QCOMPARE(existing.readAll(), QByteArray("alt"));
        QCOMPARE(entriesOf(folder).size(), 3);
    }

    // A running download shows its progress and holds its name: a second one of the same name
    // meanwhile gets its own. Cancelling ends them as "Abgebrochen" and leaves no part of the
    // files behind.
    void cancelRemovesThePartialFile()
    {
        const QString folder = useNewFolder();
        QList<int> ids;
        for (const char *url :
            {"http://langsam.test/gross.bin?1", "http://langsam.test/gross.bin?2"}) {
            QSignalSpy started(downloads(), &DownloadManager::started);
            m_tab->load(QString::fromLatin1(url));
            QVERIFY(started.wait(15000));
            const int id = downloads()->items().first().id;
            QTRY_COMPARE_WITH_TIMEOUT(
                downloads()->item(id)->status, QStringLiteral("64,0 KB von 10,0 MB"), 15000);
            QCOMPARE(downloads()->item(id)->progress, 0);
            ids.append(id);
        }
        QCOMPARE(downloads()->item(ids[0])->fileName, QStringLiteral("gross.bin"));
        QCOMPARE(downloads()->item(ids[1])->fileName, QStringLiteral("gross (2).bin"));

        for (const int id : std::as_const(ids)) {
            downloads()->cancel(id);
            QTRY_VERIFY_WITH_TIMEOUT(downloads()->item(id)->failed, 15000);
            QCOMPARE(downloads()->item(id)->status, QStringLiteral("Abgebrochen"));
            QVERIFY(!downloads()->item(id)->finished);
        }
        QTRY_COMPARE_WITH_TIMEOUT(entriesOf(folder), QStringList(), 5000);

        // Cancelling again, or an id nobody knows, does nothing.
        QSignalSpy changed(downloads(), &DownloadManager::changed);
        downloads()->cancel(ids[0]);
        downloads()->cancel(-7);
        QTest::qWait(200);
        QCOMPARE(changed.count(), 0);
    }

    // Closing the last private tab takes the private profile and its running download along;
    // the entry ends as cancelled instead of running for ever.
    void privateProfileGoneEndsItsDownload()
    {
        useNewFolder();
        int id = -1;
        {
            BrowserTab privateTab(m_engine.get(), true, nullptr);
            QSignalSpy started(downloads(), &DownloadManager::started);
            privateTab.load(QStringLiteral("http://langsam.test/gross.bin?privat"));
            QVERIFY(started.wait(15000));
            id = downloads()->items().first().id;
            QTRY_COMPARE_WITH_TIMEOUT(
                downloads()->item(id)->status, QStringLiteral("64,0 KB von 10,0 MB"), 15000);
        }
        m_engine->releasePrivateProfile(0);
        QTRY_VERIFY_WITH_TIMEOUT(downloads()->item(id)->failed, 15000);
        QCOMPARE(downloads()->item(id)->status, QStringLiteral("Abgebrochen"));
        QVERIFY(!downloads()->item(id)->finished);
    }

    // A connection dropped halfway shows the web engine's reason, in German.
    void droppedConnectionInterrupts()
    {
        useNewFolder();
        QSignalSpy started(downloads(), &DownloadManager::started);
        m_tab->load(QStringLiteral("http://langsam.test/abbruch"));
        QVERIFY(started.wait(15000));
        const int id = downloads()->items().first().id;
        QTRY_VERIFY_WITH_TIMEOUT(downloads()->item(id)->failed, 15000);
        const QString status = downloads()->item(id)->status;
        QVERIFY2(status.startsWith(QLatin1String("Unterbrochen: "))
                && status.size() > int(qstrlen("Unterbrochen: ")),
            qPrintable(status));
        QVERIFY(!downloads()->item(id)->finished);
        // Not the engine's English text for it.
        const QWebEngineDownloadRequest *request = downloads()->item(id)->request;
        if (request && !request->interruptReasonString().isEmpty())
            QVERIFY2(!status.contains(request->interruptReasonString()), qPrintable(status));
    }

    // A link to a file leaves the page as it was: address, title, history, no error page.
    void downloadLeavesTheTab()
    {
        useNewFolder();
        const QString address = QStringLiteral("http://quelle.test/seite");
        bool loaded = false;
        const auto watch = connect(
            m_tab->page(), &QWebEnginePage::loadFinished, this, [&loaded](bool) { loaded = true; });
        m_tab->load(address);
        QTRY_VERIFY_WITH_TIMEOUT(loaded && m_tab->title() == QLatin1String("Quelle"), 15000);
        disconnect(watch);
        const int historyCount = m_tab->page()->history()->count();
        const bool couldGoBack = m_tab->page()->history()->canGoBack();

        QSignalSpy started(downloads(), &DownloadManager::started);
        bool ended = false;
        const auto report = connect(m_tab->page(), &QWebEnginePage::loadingChanged, this,
            [&ended](const QWebEngineLoadingInfo &info) {
                if (info.status() != QWebEngineLoadingInfo::LoadStartedStatus)
                    ended = true;
            });
        evaluate(m_tab->page(), QStringLiteral("document.getElementById('datei').click();0"));
        QVERIFY(started.wait(15000));
        const int id = downloads()->items().first().id;
        QTRY_VERIFY_WITH_TIMEOUT(downloads()->item(id)->finished, 15000);
        QTRY_VERIFY_WITH_TIMEOUT(ended, 15000); // the navigation that became the download ended
        disconnect(report);
        QTest::qWait(200); // an error page would be on its way now

        QCOMPARE(m_tab->currentUrl(), address);
        QCOMPARE(m_tab->displayUrl(), address);
        QCOMPARE(m_tab->title(), QStringLiteral("Quelle"));
        QVERIFY(m_tab->failedUrl().isEmpty());
        QCOMPARE(m_tab->page()->history()->count(), historyCount);
        QCOMPARE(m_tab->page()->history()->canGoBack(), couldGoBack);
        QCOMPARE(evaluate(m_tab->page(), QStringLiteral("document.title")).toString(),
            QStringLiteral("Quelle"));
        QVERIFY(
            evaluate(m_tab->page(), QStringLiteral("!!document.getElementById('datei')")).toBool());
    }

    // With "ask where to save" on, cancelling the dialog cancels the download without a trace.
    void cancelledSaveDialogLeavesNoTrace()
    {
        const QString folder = useNewFolder();
        m_engine->userData()->askWhereToSave = true;
        const int before = int(downloads()->items().size());
        QSignalSpy started(downloads(), &DownloadManager::started);
        QString title;
        QString proposed;
        bool asked = false;
        test::whenModalShown([&](QWidget *dialog) {
            asked = true;
            title = dialog->windowTitle();
            if (auto *fileDialog = qobject_cast<QFileDialog *>(dialog))
                proposed = fileDialog->selectedFiles().value(0);
            qobject_cast<QDialog *>(dialog)->reject();
        });
        m_tab->load(QStringLiteral("http://files.test/bericht"));
        QTRY_VERIFY_WITH_TIMEOUT(asked, 15000);
        m_engine->userData()->askWhereToSave = false;
        QTest::qWait(500);
        QCOMPARE(title, QStringLiteral("Speichern unter"));
        QCOMPARE(proposed, folder + QStringLiteral("/bericht.pdf"));
        QCOMPARE(started.count(), 0);
        QCOMPARE(int(downloads()->items().size()), before);
        QCOMPARE(entriesOf(folder), QStringList());
    }

    // "Im Ordner zeigen" asks the file manager on the session bus to select the file; without
    // one the folder opens. "Öffnen" and "Ordner öffnen" go to the default applications.
    void desktopCalls()
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected())
            QSKIP("no session bus (the test registration runs it under dbus-run-session)");
        const QString folder = useNewFolder();
        const DownloadItem *entry =
            downloadInTab(m_tab.get(), "http://files.test/name?a%20b%23c.txt");
        QVERIFY(entry && entry->finished);
        QCOMPARE(entry->fileName, QStringLiteral("a b#c.txt"));
        const int id = entry->id;
        const QString path = entry->path;

        OpenedUrls opened;
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &opened, "open");
        const auto restoreHandler =
            qScopeGuard([] { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); });

        // No file manager on the bus: the folder opens.
        QVERIFY(
            !bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.FileManager1")));
        downloads()->showInFolder(id);
        QCOMPARE(opened.urls, QList<QUrl> {QUrl::fromLocalFile(folder)});

        // A file manager answers: it gets the file's address and nothing opens here.
        QThread thread;
        FileManagerStandIn standIn;
        standIn.moveToThread(&thread);
        thread.start();
        QDBusConnection standInBus =
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("standin"));
        QVERIFY(standInBus.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &standIn,
            QDBusConnection::ExportAllSlots));
        QVERIFY(standInBus.registerService(QStringLiteral("org.freedesktop.FileManager1")));
        opened.urls.clear();
        downloads()->showInFolder(id);
        QCOMPARE(standIn.calls(),
            QStringList {QString::fromLatin1(QUrl::fromLocalFile(path).toEncoded()) + "|"});
        QVERIFY(standIn.calls().first().contains(QLatin1String("a%20b%23c.txt")));
        QVERIFY(opened.urls.isEmpty());
        standInBus.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
        QDBusConnection::disconnectFromBus(QStringLiteral("standin"));
        thread.quit();
        thread.wait();

        downloads()->open(id);
        downloads()->openFolder();
        QCOMPARE(
            opened.urls, (QList<QUrl> {QUrl::fromLocalFile(path), QUrl::fromLocalFile(folder)}));
    }
};

int main(int argc, char **argv)
{
    httpPort = test::reserveLocalPort();
    slowPort = test::reserveLocalPort();
    const QString rules = QStringLiteral("MAP langsam.test 127.0.0.1:%1, MAP *.test 127.0.0.1:%2")
                              .arg(slowPort)
                              .arg(httpPort);
    test::prepareWebEngineTest(rules);
    return test::runWebEngineTest<TestDownloads>(argc, argv);
}

#include "tst_downloads.moc"
