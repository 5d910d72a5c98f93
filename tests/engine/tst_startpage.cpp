// The start page in the real web engine: its box opens addresses as addresses and searches the
// rest with the configured engine, and internal pages draw in the interface font. Every host is
// mapped to one local HTTPS server with a self-signed certificate of tests/data/engine (the test
// accepts exactly that certificate), which stands in for the web sites and the search engine.

#include "engine/browserengine.h"
#include "engine/browsertab.h"
#include "engine/browserview.h"
#include "engine/orvpage.h"
#include "engine/orvscheme.h"
#include "profile/profilesession.h"
#include "support/localhttpserver.h"
#include "support/webenginetest.h"
#include "ui/theme.h"
#include "userdata/searchengineinfo.h"
#include "userdata/userdata.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEngineCertificateError>
#include <QWebEngineScript>

#include <memory>

using namespace orv;
using namespace orv::app;
using orv::test::evaluate;

namespace {

quint16 tlsPort = 0;

// An HTTPS server on 127.0.0.1 that answers every request with a small page titled after the
// requested host and records host and target.
class TlsServer : public QObject
{
public:
    bool listen(quint16 port)
    {
        QFile certFile(QStringLiteral(ORV_TEST_DATA "/engine/tls-test-cert.pem"));
        QFile keyFile(QStringLiteral(ORV_TEST_DATA "/engine/tls-test-key.pem"));
        if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly))
            return false;
        m_certificate = QSslCertificate(certFile.readAll());
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setLocalCertificate(m_certificate);
        config.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Ec));
        config.setPeerVerifyMode(QSslSocket::VerifyNone);
        m_server.setSslConfiguration(config);
        connect(&m_server, &QTcpServer::pendingConnectionAvailable, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onRead(socket); });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        return m_server.listen(QHostAddress::LocalHost, port);
    }

    QSslCertificate certificate() const { return m_certificate; }
    // "host target" of every request so far.
    QStringList requests() const { return m_requests; }
    bool received(const QString &hostAndTarget) const { return m_requests.contains(hostAndTarget); }
    void clear() { m_requests.clear(); }

private:
    void onRead(QTcpSocket *socket)
    {
        QByteArray &buffer = m_buffers[socket];
        buffer += socket->readAll();
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const QList<QByteArray> lines = buffer.left(end).split('\n');
        buffer.remove(0, end + 4);
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        QByteArray host;
        for (const QByteArray &line : lines) {
            if (line.toLower().startsWith("host:"))
                host = line.mid(5).trimmed().split(':').value(0);
        }
        m_requests << QString::fromUtf8(host + ' ' + requestLine.value(1));
        const QByteArray body =
            "<!doctype html><html><head><title>" + host + "</title></head><body>ok</body></html>";
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
                      "Content-Length: "
            + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    }

    QSslServer m_server;
    QSslCertificate m_certificate;
    QHash<QTcpSocket *, QByteArray> m_buffers;
    QStringList m_requests;
};

bool loadAndWait(BrowserTab *tab, const QString &url)
{
    QSignalSpy finished(tab->page(), &QWebEnginePage::loadFinished);
    tab->load(url);
    return finished.wait(15000);
}

// The weights of the interface font that the page has loaded, once its fonts are ready, as
// "300,400,600"; the page's title carries the answer.
QString loadedWeights(BrowserTab *tab)
{
    const QString before = tab->page()->title();
    evaluate(tab->page(),
        QStringLiteral("document.fonts.ready.then(()=>{document.title='w:'+[...document.fonts]"
                       ".filter(f=>f.status==='loaded'&&f.family.replace(/\"/g,'')==='Space "
                       "Grotesk').map(f=>f.weight).sort().join(',')});0"));
    if (!QTest::qWaitFor(
            [&] { return tab->page()->title().startsWith(QLatin1String("w:")); }, 10000))
        return QStringLiteral("no answer; title ") + before;
    return tab->page()->title().mid(2);
}

} // namespace

class TestStartPage : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<BrowserEngine> m_engine;
    std::unique_ptr<BrowserTab> m_tab;
    TlsServer m_server;

    // What the tab shows and what the stand-in saw, for failure messages.
    QString state()
    {
        return m_tab->currentUrl() + QStringLiteral(" | ")
            + evaluate(m_tab->page(), QStringLiteral("document.body.innerText")).toString()
            + QStringLiteral(" | ") + m_server.requests().join(u'|');
    }

    // Types the text into the start page's box, as a user would, and presses Enter.
    void typeIntoStartPage(const QString &text)
    {
        QVERIFY(loadAndWait(m_tab.get(), QStringLiteral("orv://start")));
        BrowserView *view = m_tab->view();
        view->activateWindow();
        view->setFocus();
        QTRY_VERIFY(view->focusProxy() != nullptr);
        QTRY_COMPARE(evaluate(m_tab->page(),
                         QStringLiteral("document.activeElement && document.activeElement.name"))
                         .toString(),
            QStringLiteral("q"));
        QTest::keyClicks(view->focusProxy(), text);
        QTRY_COMPARE(
            evaluate(m_tab->page(), QStringLiteral("document.querySelector('input').value"))
                .toString(),
            text);
        QTest::keyClick(view->focusProxy(), Qt::Key_Return);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_server.listen(tlsPort));
        std::unique_ptr<ProfileSession> session =
            ProfileSession::create(QStringLiteral("Start"), false, QStringLiteral("passwort-123"));
        m_engine = std::make_unique<BrowserEngine>(std::move(session));
        m_tab = std::make_unique<BrowserTab>(m_engine.get(), false, nullptr);
        // The stand-in's own certificate, and only that one, is good enough here.
        connect(m_tab->page(), &QWebEnginePage::certificateError, this,
            [this](QWebEngineCertificateError error) {
                if (error.certificateChain().value(0) == m_server.certificate())
                    error.acceptCertificate();
            });
        m_tab->view()->resize(1024, 700);
        m_tab->view()->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_tab->view()));
    }

    void cleanupTestCase()
    {
        m_tab.reset();
        if (m_engine)
            QCOMPARE(saveFailure(m_engine->shutdown()), QString());
        m_engine.reset();
    }

    void wordsAreSearchedWithTheConfiguredEngine()
    {
        m_server.clear();
        typeIntoStartPage(QStringLiteral("zwei Worte"));
        const core::SearchEngineInfo &engine =
            core::searchEngineById(m_engine->userData()->searchEngine);
        const QUrl search(QString(engine.queryTemplate)
                              .replace(QStringLiteral("{0}"),
                                  QString::fromLatin1(QUrl::toPercentEncoding("zwei Worte"))));
        const QString expected = search.host() + QLatin1Char(' ')
            + search.toString(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::FullyEncoded);
        QTRY_VERIFY2_WITH_TIMEOUT(m_server.received(expected), qPrintable(state()), 15000);
        QTRY_COMPARE(m_tab->currentUrl(), search.toString(QUrl::FullyEncoded));
    }

    void anAddressOpensAsAnAddress()
    {
        m_server.clear();
        typeIntoStartPage(QStringLiteral("site.test/seite?x=1"));
        QTRY_VERIFY2_WITH_TIMEOUT(
            m_server.received(QStringLiteral("site.test /seite?x=1")), qPrintable(state()), 15000);
        QTRY_COMPARE(m_tab->currentUrl(), QStringLiteral("https://site.test/seite?x=1"));
        // The search engine never saw the typed address (its favicon may still come late).
        const QString engineHost =
            QUrl(core::searchEngineById(m_engine->userData()->searchEngine).queryTemplate).host();
        for (const QString &request : m_server.requests()) {
            QVERIFY2(!(request.startsWith(engineHost + QLatin1Char(' '))
                         && request.contains(QLatin1String("site.test"))),
                qPrintable(request));
        }
    }

    // The page may not open local files; the box says so instead of failing silently.
    void aLocalFileIsLeftToTheAddressBox()
    {
        typeIntoStartPage(QStringLiteral(ORV_TEST_DATA "/engine/README.md"));
        QTRY_VERIFY2_WITH_TIMEOUT(state().contains(QStringLiteral(
                                      "Diese Adresse lässt sich nur über die Adresszeile öffnen.")),
            qPrintable(state()), 15000);
    }

    void wordsNamingFoldersAreSearched_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("Musik") << "Musik";
        QTest::newRow("Bilder") << "Bilder";
        QTest::newRow("Downloads") << "Downloads";
        QTest::newRow("with a blank") << "Neuer Ordner";
    }

    // Started from the desktop, the working directory is the home folder: a word that names one
    // of its folders is still a search, not a file the box cannot open.
    void wordsNamingFoldersAreSearched()
    {
        QFETCH(QString, text);
        QTemporaryDir home;
        QVERIFY(QDir(home.path()).mkpath(text));
        const QString before = QDir::currentPath();
        QVERIFY(QDir::setCurrent(home.path()));
        const QString target = m_engine->scheme()->startInputTarget(text);
        QVERIFY(QDir::setCurrent(before));
        const core::SearchEngineInfo &engine =
            core::searchEngineById(m_engine->userData()->searchEngine);
        QCOMPARE(target,
            QString(engine.queryTemplate)
                .replace(
                    QStringLiteral("{0}"), QString::fromLatin1(QUrl::toPercentEncoding(text))));
    }

    void aWebPageCannotUseTheBox()
    {
        const QString send =
            QStringLiteral("location.href='orv://suche?q=https%3A%2F%2Fumleitung.test%2F';0");
        // Typed into the box itself, the same address is reached.
        m_server.clear();
        typeIntoStartPage(QStringLiteral("https://umleitung.test/"));
        QTRY_VERIFY2_WITH_TIMEOUT(
            m_server.received(QStringLiteral("umleitung.test /")), qPrintable(state()), 15000);

        QVERIFY(loadAndWait(m_tab.get(), QStringLiteral("https://site.test/eigen")));
        m_server.clear();
        QSignalSpy finished(m_tab->page(), &QWebEnginePage::loadFinished);
        evaluate(m_tab->page(), send);
        finished.wait(3000); // a refused navigation may not even start a load
        QVERIFY2(!m_server.received(QStringLiteral("umleitung.test /")),
            qPrintable(m_server.requests().join(u'|')));
        QVERIFY(!m_tab->currentUrl().contains(QLatin1String("umleitung.test")));
    }

    void internalPagesUseTheInterfaceFont()
    {
        QVERIFY(loadAndWait(m_tab.get(), QStringLiteral("orv://start")));
        // The heading (300), the text (400), the bold parts (600) and the tiles' letters (700,
        // there are tiles from the visits above) each from their own file.
        QCOMPARE(loadedWeights(m_tab.get()), QStringLiteral("300,400,600,700"));
        // Drawn in it, not in the fallback: the same text measures differently in sans-serif.
        const QString widths = evaluate(m_tab->page(),
            QStringLiteral(
                "(()=>{const c=document.createElement('canvas').getContext('2d');"
                "const w=f=>{c.font=f;return c.measureText('Hamburgefonstiv').width};"
                "return w('600 20px \"Space Grotesk\"')+' '+w('600 20px sans-serif')})()"))
                                   .toString();
        const QStringList pair = widths.split(u' ');
        QCOMPARE(pair.size(), 2);
        QVERIFY2(pair[0] != pair[1], qPrintable(widths));

        // The tab's own error pages too.
        QSignalSpy finished(m_tab->page(), &QWebEnginePage::loadFinished);
        m_tab->showErrorPage(QStringLiteral("https://weg.test/"), QStringLiteral("Nachricht"), {});
        QVERIFY(finished.wait(15000));
        QCOMPARE(loadedWeights(m_tab.get()), QStringLiteral("400,600"));
    }
};

int main(int argc, char **argv)
{
    tlsPort = test::reserveLocalPort();
    const QString rules = QStringLiteral("MAP * 127.0.0.1:%1").arg(tlsPort);
    test::prepareWebEngineTest(rules);
    return test::runWebEngineTest<TestStartPage>(argc, argv, [] { Theme::instance().loadFonts(); });
}

#include "tst_startpage.moc"
