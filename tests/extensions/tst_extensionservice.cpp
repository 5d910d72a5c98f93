// The extension service on the web engine of this build, with a local server standing in for
// the Chrome Web Store's download service (reached through setGoogleServicesOverride).
#include "extensions/extensionpackage.h"
#include "extensions/extensionservice.h"
#include "extensions/googleservices.h"
#include "support/localhttpserver.h"
#include "support/webenginetest.h"
#include "widevine/widevinetestpackage.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEngineProfile>
#include <QtWebEngineCore/qtwebenginecoreglobal.h>

using namespace orv;
using orv::app::ExtensionPopup;
using orv::app::ExtensionService;
using orv::test::HttpResponse;

namespace {

// A well-formed extension id (32 letters a–p) that differs from the signing key's id. A package
// from extensionPackage() sent in answer to it is rejected as another extension's, and no route
// serves it successfully.
const QString id = QStringLiteral("abcdefghijklmnopabcdefghijklmnop");
// The download service's path under the override base. Routes and request counts use it to find
// the first request of every Web Store install.
const QByteArray crxPath = "/service/update2/crx";
// The final error each install gives when hasExtensionManager() is false. Tests compare against it
// only in that case or skip.
const QString noManager =
    QStringLiteral("Diese Qt-WebEngine-Version kann keine Erweiterungen laden.");

// Signed packages: extensionPackage() is signed with the shared test key, so a Web Store
// install that is to succeed asks for that key's id; `id` above names another extension.
QString signedId()
{
    // Equals the id of every package built by extensionPackage(), so only installs asked for this
    // id can pass the signature check.
    return test::sharedCrxKey().extensionId();
}

// Builds a CRX3 package with a manifest and a popup page. The manifest's name "Zähler" is what the
// success message quotes as „Zähler“, and manifestVersion goes in unquoted as a JSON number.
QByteArray extensionPackage(int manifestVersion)
{
    return test::crx3Package({{QStringLiteral("manifest.json"),
                                  "{\"name\":\"Zähler\",\"version\":\"1.0\",\"manifest_version\":"
                                      + QByteArray::number(manifestVersion) + '}'},
        {QStringLiteral("popup.html"), "<p>hi</p>"}});
}

// Status defaults to 200. The failure rows reuse this with other statuses and bodies to keep the
// content type of a real package.
HttpResponse crxResponse(const QByteArray &body, int status = 200)
{
    HttpResponse response;
    response.status = status;
    response.contentType = "application/x-chrome-extension";
    response.body = body;
    return response;
}

// A 302 with an empty body and only a Location header. webStoreRedirectChain passes both an
// absolute and a relative location, so following either kind is covered.
HttpResponse redirectTo(const QByteArray &location)
{
    HttpResponse response;
    response.status = 302;
    response.body = "";
    response.headers.append({"Location", location});
    return response;
}

// Folders left in the staging folder.
QStringList staged()
{
    // Lists the staging folder without "." and "..". An empty list after an install, whether it
    // succeeded or failed, means the service removed every unpacked copy it made.
    return QDir(core::extensionStagingDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
}

// A server that announces a body of the given length, sends the first bytes and then keeps the
// connection open without sending more.
class StallingServer : public QTcpServer
{
public:
    // For announced = 1000 it sends 999 body bytes. For larger values it sends at most 65536, so
    // the body never completes and a result must come from the header or from waiting.
    explicit StallingServer(qint64 announced)
        : m_announced(announced)
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            // Drains every pending connection, since one newConnection signal may stand for
            // several.
            while (QTcpSocket *socket = nextPendingConnection()) {
                ++requests;
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    // Replies only once the bytes read in this call hold the blank line ending the
                    // request header. Earlier reads are dropped unanswered.
                    if (!socket->readAll().contains("\r\n\r\n"))
                        return;
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                                  "Content-Length: "
                        + QByteArray::number(m_announced) + "\r\n\r\n"
                        + QByteArray(int(qMin<qint64>(m_announced - 1, 65536)), 'x'));
                });
            }
        });
    }
    // Counts accepted connections. secondDownloadIgnored reads it to show a second install opened
    // no new one.
    int requests = 0;

private:
    qint64 m_announced;
};

} // namespace

// One local server, one on-disk profile and one temporary folder are shared by all test functions.
// Only the server's request log is reset between them.
class TestExtensionService : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void webStoreRequest();
    void webStoreRedirectChain();
    void webStoreFailures_data();
    void webStoreFailures();
    void webStoreOversized();
    void secondDownloadIgnored();
    void invalidId_data();
    void invalidId();
    void files_data();
    void files();
    void folderWithoutManager();
    void popupSize_data();
    void popupSize();
    void popupWindow();

private:
    // Runs until the service's last message arrives; returns all messages as (text, error).
    QList<QPair<QString, bool>> messagesUntilError(
        ExtensionService &service, const std::function<void()> &action);

    // Routes stay registered across tests, so each test sets the crxPath route it needs before
    // installing.
    test::LocalHttpServer m_server;
    QString m_base;
    // Parented to the test object by createProfile's last argument and built once in initTestCase.
    QWebEngineProfile *m_profile = nullptr;
    // Holds the profile and the files written by files(). Since all paths point into it, nothing
    // outlives the run.
    QTemporaryDir m_files;
};

// Must run before any ExtensionService exists, so that every Web Store download goes to the local
// server instead of the public service.
void TestExtensionService::initTestCase()
{
    QVERIFY(m_server.listen());
    m_base = QStringLiteral("http://127.0.0.1:%1").arg(m_server.port());
    core::setGoogleServicesOverride(QUrl(m_base));
    // A profile on disk, as the browser's: the web engine installs extensions only there.
    app::compat::ProfileOptions options;
    options.storageName = QStringLiteral("dienst");
    options.persistentStoragePath = m_files.filePath(QStringLiteral("profil"));
    options.cachePath = m_files.filePath(QStringLiteral("profil/Cache"));
    options.containmentPath = m_files.filePath(QStringLiteral("profil/Cache/eingeschlossen"));
    m_profile = app::compat::createProfile(options, this);
}

void TestExtensionService::init()
{
    // Clears only recorded requests, so counts like requests().size() == 0 in invalidId see just
    // the current test's traffic.
    m_server.clearRequests();
}

void TestExtensionService::cleanupTestCase()
{
    // An empty URL hands the override back, so later code in the process no longer uses this
    // server.
    core::setGoogleServicesOverride(QUrl());
}

// Collects (text, error) pairs until an error arrives or the text ends in "ist installiert.". It
// waits up to 20 s, then 50 ms more so a stray later message would show up in the size checks. The
// connection is cut before returning because the lambda captures locals by reference.
QList<QPair<QString, bool>> TestExtensionService::messagesUntilError(
    ExtensionService &service, const std::function<void()> &action)
{
    QList<QPair<QString, bool>> messages;
    bool done = false;
    const QMetaObject::Connection connection =
        connect(&service, &ExtensionService::message, this, [&](const QString &text, bool error) {
            messages.append({text, error});
            done = done || error || text.endsWith(QStringLiteral("ist installiert."));
        });
    action();
    // A timeout only warns: the messages gathered so far are returned, and the caller's
    // comparisons then report what actually arrived.
    if (!QTest::qWaitFor([&] { return done; }, 20000))
        qWarning("no final message");
    QTest::qWait(50);
    disconnect(connection);
    return messages;
}

void TestExtensionService::webStoreRequest()
{
    m_server.route({}, crxPath, crxResponse(extensionPackage(3)));
    ExtensionService service(m_profile);
    // The link has surrounding spaces, a slug and a query (?hl=de), so the service must trim the
    // input and take the id from the path.
    const auto messages = messagesUntilError(service, [&] {
        service.installFromWebStore(
            QStringLiteral("  https://chromewebstore.google.com/detail/zaehler/") + signedId()
            + QStringLiteral("?hl=de "));
        // Checked right after the call, so the service is busy as soon as the download starts. A
        // failure here returns only from the lambda.
        QVERIFY(service.isBusy());
    });

    // The download service's request.
    const QList<test::HttpRequest> requests = m_server.requests();
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests.first().method, QByteArray("GET"));
    // In the x parameter, %3D and %26 are the percent-encoded '=' and '&'. It therefore carries
    // "id=<id>&installsource=ondemand&uc", one encoded value.
    QCOMPARE(requests.first().target,
        crxPath + "?response=redirect&prodversion=" + qWebEngineChromiumVersion()
            + "&acceptformat=crx2,crx3&x=id%3D" + signedId().toLatin1()
            + "%26installsource%3Dondemand%26uc");
    // The download uses the profile's user agent and sends no cookie header.
    QCOMPARE(requests.first().headers.value("user-agent"), m_profile->httpUserAgent().toUtf8());
    QVERIFY(!requests.first().headers.contains("cookie"));

    QVERIFY(messages.size() >= 2);
    QCOMPARE(messages.first(),
        qMakePair(QStringLiteral("Lade Erweiterung aus dem Chrome Web Store …"), false));
    // Without an extension manager, the package still downloads and unpacks, but the final message
    // is noManager and nothing stays listed or enabled.
    if (!service.hasExtensionManager()) {
        // This web engine cannot install it: the unpacked copy goes away.
        QCOMPARE(messages.last(), qMakePair(noManager, true));
        QVERIFY(service.extensions().isEmpty());
        QVERIFY(!service.hasEnabledExtension());
    } else {
        QCOMPARE(messages.last(), qMakePair(QStringLiteral("„Zähler“ ist installiert."), false));
    }
    // Busy may clear after the last message, so the test polls for up to 5 s before checking that
    // staging is empty.
    QVERIFY(QTest::qWaitFor([&] { return !service.isBusy(); }, 5000));
    QCOMPARE(staged(), QStringList());
}

void TestExtensionService::webStoreRedirectChain()
{
    // The first hop is absolute, the second relative, and the third serves the package. Each path
    // must be hit exactly once.
    m_server.route({}, crxPath, redirectTo(m_base.toLatin1() + "/umleitung/eins"));
    m_server.route({}, "/umleitung/eins", redirectTo("/umleitung/zwei"));
    m_server.route({}, "/umleitung/zwei", crxResponse(extensionPackage(3)));
    ExtensionService service(m_profile);
    const auto messages =
        messagesUntilError(service, [&] { service.installFromWebStore(signedId()); });
    QCOMPARE(m_server.count({}, crxPath), 1);
    QCOMPARE(m_server.count({}, "/umleitung/eins"), 1);
    QCOMPARE(m_server.count({}, "/umleitung/zwei"), 1);
    // The package at the end of the chain was unpacked and handed on.
    QCOMPARE(messages.last().first,
        service.hasExtensionManager() ? QStringLiteral("„Zähler“ ist installiert.") : noManager);
}

void TestExtensionService::webStoreFailures_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    // Compared as a prefix only, since some reasons end in text not fixed here.
    QTest::addColumn<QString>("message"); // the start of the message

    // The 404 row gives only "Download fehlgeschlagen: ". webStoreFailures then also requires text
    // after it.
    QTest::newRow("404") << 404 << QByteArray("gibt es nicht")
                         << QStringLiteral("Download fehlgeschlagen: ");
    QTest::newRow("empty body")
        << 200 << QByteArray()
        << QStringLiteral(
               "Download fehlgeschlagen: Die Erweiterung gibt es nicht (mehr) im Web Store.");
    QTest::newRow("not a package")
        << 200 << QByteArray("<html>Anmelden</html>")
        << QStringLiteral("Web Store ") + id + QStringLiteral(": Keine CRX- oder ZIP-Datei");
    QTest::newRow("damaged package")
        << 200 << extensionPackage(3).left(40)
        << QStringLiteral("Web Store ") + id + QStringLiteral(": Beschädigte CRX-Datei");
    // Signed packages: a valid package of another extension, and a plain ZIP.
    QTest::newRow("another extension's package") << 200 << extensionPackage(3)
                                                 << QStringLiteral("Web Store ") + id
            + QStringLiteral(": Das CRX-Paket gehört zu einer anderen Erweiterung (%1 statt %2)")
                  .arg(signedId(), id);
    // A plain ZIP has no signature, so a Web Store install rejects it even though its manifest is
    // valid.
    QTest::newRow("unsigned zip")
        << 200
        << test::zipArchive({{QStringLiteral("manifest.json"),
               R"({"name":"Zähler","version":"1.0","manifest_version":3})"}})
        << QStringLiteral("Web Store ") + id
            + QStringLiteral(": Unsigniertes ZIP statt eines signierten CRX-Pakets");
}

void TestExtensionService::webStoreFailures()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, message);
    m_server.route({}, crxPath, crxResponse(body, status));
    ExtensionService service(m_profile);
    const auto messages = messagesUntilError(service, [&] { service.installFromWebStore(id); });
    // Exactly two messages: the download notice and the error. No success or second error follows
    // within the extra 50 ms.
    QCOMPARE(messages.size(), 2);
    QVERIFY2(messages.last().first.startsWith(message), qPrintable(messages.last().first));
    QVERIFY(messages.last().second);
    if (status == 404)
        QVERIFY2(messages.last().first.size() > message.size(), "the reason follows");
    QVERIFY(!service.isBusy());
    QCOMPARE(staged(), QStringList());
}

void TestExtensionService::webStoreOversized()
{
    // Announces one byte over the limit but sends at most 65536 bytes and then stalls. "Datei ist
    // zu groß." must therefore arrive without the full body.
    StallingServer server(ExtensionService::maxPackageBytes + 1);
    QVERIFY(server.listen(QHostAddress::LocalHost));
    core::setGoogleServicesOverride(
        QUrl(QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort())));
    ExtensionService service(m_profile);
    const auto messages = messagesUntilError(service, [&] { service.installFromWebStore(id); });
    // Restored before the QCOMPAREs, because a failing compare returns at once and would leave the
    // override on the stalled server.
    core::setGoogleServicesOverride(QUrl(m_base));
    QCOMPARE(messages.last(),
        qMakePair(QStringLiteral("Download fehlgeschlagen: Datei ist zu groß."), true));
    QVERIFY(!service.isBusy());
}

void TestExtensionService::secondDownloadIgnored()
{
    // Sends 999 of 1000 announced bytes, so the first download stays open for the whole test.
    StallingServer server(1000);
    QVERIFY(server.listen(QHostAddress::LocalHost));
    core::setGoogleServicesOverride(
        QUrl(QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort())));
    {
        ExtensionService service(m_profile);
        QSignalSpy messages(&service, &ExtensionService::message);
        service.installFromWebStore(id);
        QTRY_COMPARE(server.requests, 1);
        // A different valid id, so it would be accepted if no download were running. The test
        // requires no new connection, no new message and still busy after 300 ms.
        service.installFromWebStore(QStringLiteral("ponmlkjihgfedcbaponmlkjihgfedcba"));
        QTest::qWait(300);
        QCOMPARE(server.requests, 1);
        QCOMPARE(messages.size(), 1); // only the first download's notice
        QVERIFY(service.isBusy());
    }
    core::setGoogleServicesOverride(QUrl(m_base));
}

void TestExtensionService::invalidId_data()
{
    QTest::addColumn<QString>("text");
    // Covers a letter outside a–p, one letter short, and empty input.
    QTest::newRow("letter after p") << QStringLiteral("abcdefghijklmnopabcdefghijklmnoq");
    QTest::newRow("31 letters") << id.left(31);
    QTest::newRow("empty") << QString();
}

void TestExtensionService::invalidId()
{
    QFETCH(QString, text);
    ExtensionService service(m_profile);
    QSignalSpy messages(&service, &ExtensionService::message);
    service.installFromWebStore(text);
    // Checked without waiting, so an invalid id is reported during the call, as one error and with
    // no request sent.
    QCOMPARE(messages.size(), 1);
    QCOMPARE(messages.first().at(0).toString(),
        QStringLiteral("Kein gültiger Chrome-Web-Store-Link und keine Erweiterungs-ID (32 "
                       "Buchstaben a–p)."));
    QCOMPARE(messages.first().at(1).toBool(), true);
    QTest::qWait(100);
    QCOMPARE(m_server.requests().size(), 0);
}

void TestExtensionService::files_data()
{
    // "missing", "huge" and "text" are markers chosen by files(), not package contents for the
    // first two rows.
    QTest::addColumn<QByteArray>("content"); // "missing": no file; "huge": 300 MB, sparse
    QTest::addColumn<QString>("message");

    QTest::newRow("missing") << QByteArray("missing") << QStringLiteral("Datei nicht lesbar: ");
    QTest::newRow("300 MB") << QByteArray("huge") << QStringLiteral("Datei ist zu groß.");
    QTest::newRow("not a package")
        << QByteArray("text") << QStringLiteral("paket.crx: Keine CRX- oder ZIP-Datei");
    // Meaningful only without an extension manager. files() skips this row otherwise.
    QTest::newRow("manifest v3") << extensionPackage(3) << noManager;
}

void TestExtensionService::files()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, message);
    const QString path = m_files.filePath(QStringLiteral("paket.crx"));
    // All rows share one path, so a file left by the previous row is removed first. This keeps
    // "missing" truly missing.
    QFile::remove(path);
    if (content != "missing") {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        if (content == "huge")
            QVERIFY(file.resize(300000000));
        else
            file.write(content);
    }
    ExtensionService service(m_profile);
    if (message == noManager && service.hasExtensionManager())
        QSKIP("this web engine installs extensions");
    const auto messages = messagesUntilError(service, [&] { service.installFromFile(path); });
    // File installs report a single message, with no starting notice before the error.
    QCOMPARE(messages.size(), 1);
    QVERIFY2(messages.first().first.startsWith(message), qPrintable(messages.first().first));
    QVERIFY(messages.first().second);
    QCOMPARE(staged(), QStringList());
}

void TestExtensionService::folderWithoutManager()
{
    ExtensionService service(m_profile);
    if (service.hasExtensionManager())
        QSKIP("this web engine installs extensions");
    // The user's own folder is never deleted, whatever happens to the installation.
    QTemporaryDir folder;
    QFile manifest(folder.filePath(QStringLiteral("manifest.json")));
    QVERIFY(manifest.open(QIODevice::WriteOnly));
    // Manifest version 3, as in the packages, so only the missing manager can stop it.
    manifest.write(R"({"name":"Eigen","version":"1","manifest_version":3})");
    manifest.close();
    QSignalSpy messages(&service, &ExtensionService::message);
    service.installFromFolder(folder.path());
    QCOMPARE(messages.size(), 1);
    QCOMPARE(messages.first().at(0).toString(), noManager);
    // The folder given by the user still holds its manifest after the failed install.
    QVERIFY(QFile::exists(manifest.fileName()));
    QSignalSpy changed(&service, &ExtensionService::changed);
    // With an empty id, setEnabled still emits changed once, and remove leaves the service idle.
    service.setEnabled({}, true);
    QCOMPARE(changed.size(), 1);
    service.remove({});
    QVERIFY(!service.isBusy());
}

void TestExtensionService::popupSize_data()
{
    QTest::addColumn<QSizeF>("contents");
    QTest::addColumn<QSize>("size");
    // The rows imply width bounds of 160–800 and height bounds of 60–600. Inside them the size
    // grows by about 2 pixels: 300.6×200 gives 302×202.
    QTest::newRow("wide and flat") << QSizeF(1000, 20) << QSize(800, 60);
    QTest::newRow("in range") << QSizeF(300.6, 200) << QSize(302, 202);
    // 0×0 gets both minimums, 160×60. A 100×5000 page is held to 160×600.
    QTest::newRow("tiny") << QSizeF(0, 0) << QSize(160, 60);
    QTest::newRow("tall") << QSizeF(100, 5000) << QSize(160, 600);
}

void TestExtensionService::popupSize()
{
    QFETCH(QSizeF, contents);
    QFETCH(QSize, size);
    QCOMPARE(ExtensionPopup::sizeForContents(contents), size);
}

void TestExtensionService::popupWindow()
{
    QWidget anchor;
    // The anchor is shown and exposed first, so mapToGlobal below gives the on-screen corner that
    // the popup is placed against.
    anchor.setGeometry(400, 100, 40, 30);
    anchor.show();
    QVERIFY(QTest::qWaitForWindowExposed(&anchor));
    QPointer<ExtensionPopup> popup =
        new ExtensionPopup(m_profile, QUrl(QStringLiteral("about:blank")), &anchor);
    QCOMPARE(popup->objectName(), QStringLiteral("ExtensionPopup"));
    // Before its page reports a size, the popup is 360×240.
    QCOMPARE(popup->size(), QSize(360, 240));
    const QPoint corner = anchor.mapToGlobal(anchor.rect().bottomRight());
    // The popup's right edge lines up with the anchor's bottom-right corner, 2 pixels below it.
    // The x value is clamped at 0 so it never starts left of the screen origin.
    QCOMPARE(popup->pos(), QPoint(qMax(0, corner.x() - 360), corner.y() + 2));
    popup->show();
    popup->close();
    // The QPointer becomes null only once the popup object is deleted after closing.
    QTRY_VERIFY(popup.isNull()); // deletes itself when closed
}

int main(int argc, char **argv)
{
    test::prepareWebEngineTest(QStringLiteral("MAP * ~NOTFOUND"));
    return test::runWebEngineTest<TestExtensionService>(argc, argv);
}

#include "tst_extensionservice.moc"
