// The single-instance channel and the command line, with the real `veilport` executable as the
// second process and real local sockets.

#include "app/instancechannel.h"

#include <QFile>
#include <QImage>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <unistd.h>

using namespace orv::app;

class TestInstanceChannel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void message_data();
    void message();
    void serverName();
    void secondStartHandsOver_data();
    void secondStartHandsOver();
    void servedListReachesReceiver();
    void relativeFileMeansTheSendersFolder();
    void halfLineIsNotServed();
    void versionTouchesNothing();
    void renderIcon_data();
    void renderIcon();

private:
    static int runVeilport(const QStringList &arguments, QByteArray *output = nullptr,
        const QString &workingDir = QString());
};

int TestInstanceChannel::runVeilport(
    const QStringList &arguments, QByteArray *output, const QString &workingDir)
{
    QProcess process;
    process.setProgram(QStringLiteral(VEILPORT_BINARY));
    process.setArguments(arguments);
    if (!workingDir.isEmpty())
        process.setWorkingDirectory(workingDir);
    process.start();
    if (!process.waitForStarted(10000))
        return -1;
    // The test's own event loop keeps serving the channel meanwhile.
    QDeadlineTimer deadline(60000);
    while (process.state() != QProcess::NotRunning && !deadline.hasExpired())
        QTest::qWait(20);
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
        return -2;
    }
    if (output)
        *output = process.readAllStandardOutput();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -3;
}

void TestInstanceChannel::message_data()
{
    QTest::addColumn<QStringList>("urls");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("two") << QStringList {"a.org", "https://b.org/x y"}
                         << QByteArray("a.org\nhttps://b.org/x y\n");
    QTest::newRow("none") << QStringList {} << QByteArray("\n");
    QTest::newRow("utf8") << QStringList {"bücher.de"} << QString("bücher.de\n").toUtf8();
}

void TestInstanceChannel::message()
{
    QFETCH(QStringList, urls);
    QFETCH(QByteArray, bytes);
    QCOMPARE(handOverMessage(urls), bytes);
    QCOMPARE(parseHandOver(bytes), urls);
    QCOMPARE(parseHandOver("  a.org\n\n b.org \r\n\n"), (QStringList {"a.org", "b.org"}));
}

void TestInstanceChannel::serverName()
{
    const QByteArray user = qgetenv("USER");
    QCOMPARE(instanceServerName(), QStringLiteral("Veilport-") + QString::fromLocal8Bit(user));
    qunsetenv("USER");
    QCOMPARE(instanceServerName(), QStringLiteral("Veilport-%1").arg(getuid()));
    qputenv("USER", user);
}

void TestInstanceChannel::secondStartHandsOver_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("two urls") << QStringList {"url1", "url2"} << QByteArray("url1\nurl2\n");
    QTest::newRow("bare start") << QStringList {} << QByteArray("\n");
    QTest::newRow("chooser flag is not sent")
        << QStringList {"--profilwahl", "x.org"} << QByteArray("x.org\n");
}

void TestInstanceChannel::secondStartHandsOver()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, expected);

    std::unique_ptr<QLocalServer> server = listenForInstances();
    QVERIFY(server);
    QByteArray received;
    connect(server.get(), &QLocalServer::newConnection, this, [&] {
        QLocalSocket *socket = server->nextPendingConnection();
        connect(
            socket, &QLocalSocket::readyRead, this, [&, socket] { received += socket->readAll(); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    });

    QCOMPARE(runVeilport(arguments), 0);
    QTRY_COMPARE(received, expected);
}

void TestInstanceChannel::servedListReachesReceiver()
{
    std::unique_ptr<QLocalServer> server = listenForInstances();
    QVERIFY(server);
    QList<QStringList> lists;
    serveHandOvers(server.get(), this, [&](const QStringList &urls) { lists.append(urls); });

    QCOMPARE(runVeilport({QStringLiteral("url1"), QStringLiteral("url2")}), 0);
    QCOMPARE(runVeilport({}), 0);
    QTRY_COMPARE(lists.size(), 2);
    QCOMPARE(lists.at(0), (QStringList {"url1", "url2"}));
    QCOMPARE(lists.at(1), QStringList());
}

void TestInstanceChannel::relativeFileMeansTheSendersFolder()
{
    std::unique_ptr<QLocalServer> server = listenForInstances();
    QVERIFY(server);
    QList<QStringList> lists;
    serveHandOvers(server.get(), this, [&](const QStringList &urls) { lists.append(urls); });

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile page(dir.filePath(QStringLiteral("seite.html")));
    QVERIFY(page.open(QIODevice::WriteOnly));
    page.close();
    QCOMPARE(runVeilport({QStringLiteral("seite.html"), QStringLiteral("fehlt.html"),
                             QStringLiteral("example.org")},
                 nullptr, dir.path()),
        0);
    QTRY_COMPARE(lists.size(), 1);
    const QString file = QString::fromUtf8(
        QUrl::fromLocalFile(dir.filePath(QStringLiteral("seite.html"))).toEncoded());
    QCOMPARE(lists.first(),
        (QStringList {file, QStringLiteral("fehlt.html"), QStringLiteral("example.org")}));
}

void TestInstanceChannel::halfLineIsNotServed()
{
    std::unique_ptr<QLocalServer> server = listenForInstances();
    QVERIFY(server);
    QList<QStringList> lists;
    serveHandOvers(server.get(), this, [&](const QStringList &urls) { lists.append(urls); });

    QLocalSocket client;
    client.connectToServer(instanceServerName());
    QVERIFY(client.waitForConnected(1500));
    client.write("a.org");
    QVERIFY(client.waitForBytesWritten(1000));
    QTest::qWait(200);
    QVERIFY(lists.isEmpty());
    client.write("\nb.org\n");
    QTRY_COMPARE(lists.size(), 1);
    QCOMPARE(lists.first(), (QStringList {"a.org", "b.org"}));
}

void TestInstanceChannel::versionTouchesNothing()
{
    std::unique_ptr<QLocalServer> server = listenForInstances();
    QVERIFY(server);
    QSignalSpy connections(server.get(), &QLocalServer::newConnection);

    QByteArray output;
    QCOMPARE(runVeilport({QStringLiteral("a.org"), QStringLiteral("--version")}, &output), 0);
    QCOMPARE(output, QByteArray("Veilport 1.1.2\n"));
    QTest::qWait(100);
    QCOMPARE(connections.count(), 0);
}

void TestInstanceChannel::renderIcon_data()
{
    QTest::addColumn<QString>("sizePart");
    QTest::addColumn<int>("exitCode");

    QTest::newRow("256") << "256" << 0;
    QTest::newRow("not a number") << "x" << 1;
    QTest::newRow("zero") << "0" << 1;
}

void TestInstanceChannel::renderIcon()
{
    QFETCH(QString, sizePart);
    QFETCH(int, exitCode);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a:b.png")); // a colon inside the path
    QCOMPARE(runVeilport({QStringLiteral("https://x.org"), QStringLiteral("--render-icon"),
                 sizePart + QLatin1Char(':') + path, QStringLiteral("--version")}),
        exitCode);
    const QImage image(path);
    if (exitCode == 0)
        QCOMPARE(image.size(), QSize(256, 256));
    else
        QVERIFY(image.isNull());
}

QTEST_GUILESS_MAIN(TestInstanceChannel)
#include "tst_instancechannel.moc"
