/*
 * Implements the per-user single-instance hand-over over a local socket. A second start connects,
 * writes its start URLs as one message ending in a line feed, and disconnects. The running
 * instance listens, waits on each connection until a whole line is buffered, and passes the parsed
 * URLs to a receiver. handOverMessage and parseHandOver are the two ends of that text format.
 */
#include "app/instancechannel.h"

#include "app/commandline.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>

#include <unistd.h>

namespace orv::app {

QString instanceServerName()
{
    const QByteArray user = qgetenv("USER");
    // Only an unset USER falls back to the numeric user id.
    if (!user.isNull())
        return QStringLiteral("Veilport-") + QString::fromLocal8Bit(user);
    return QStringLiteral("Veilport-") + QString::number(getuid());
}

QByteArray handOverMessage(const QStringList &urls)
{
    QByteArray message;
    for (const QString &url : urls)
        message += url.toUtf8() + '\n';
    // An empty list still sends one line feed, so the server's canReadLine check passes and the
    // receiver gets an empty list.
    return urls.isEmpty() ? QByteArray("\n") : message;
}

QStringList parseHandOver(const QByteArray &message)
{
    QStringList urls;
    // Trimming first drops the final line feed, e.g. "a\n\n b \n" gives {"a", "b"}.
    const QStringList lines =
        QString::fromUtf8(message).trimmed().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        const QString url = line.trimmed();
        if (!url.isEmpty())
            urls.append(url);
    }
    return urls;
}

bool handOverToRunningInstance(const QStringList &urls)
{
    QLocalSocket socket;
    socket.connectToServer(instanceServerName(), QIODevice::ReadWrite);
    if (!socket.waitForConnected(1500))
        return false;
    // Relative file paths mean this process's folder, not the running instance's.
    socket.write(handOverMessage(core::absoluteStartUrls(urls, QDir::currentPath())));
    // The write result is not checked; true is returned once the connection stood.
    socket.waitForBytesWritten(2000);
    socket.disconnectFromServer();
    // The socket may already be unconnected once everything is written; only a socket that is
    // still closing is waited for.
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(500);
    return true;
}

std::unique_ptr<QLocalServer> listenForInstances()
{
    const QString name = instanceServerName();
    // Clears a leftover socket of an instance that did not shut down, which would otherwise make
    // listen fail on this name.
    QLocalServer::removeServer(name);
    auto server = std::make_unique<QLocalServer>();
    // Restricts the socket to the same user.
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(name))
        return nullptr;
    return server;
}

void serveHandOvers(
    QLocalServer *server, QObject *context, std::function<void(const QStringList &)> receiver)
{
    QObject::connect(server, &QLocalServer::newConnection, context, [server, context, receiver] {
        while (QLocalSocket *socket = server->nextPendingConnection()) {
            // Each socket deletes itself when the client or serve disconnects.
            QObject::connect(
                socket, &QLocalSocket::disconnected, socket, &QLocalSocket::deleteLater);
            auto serve = [socket, receiver] {
                // Wait until a whole line has arrived; a client that never sends one is
                // never served.
                if (!socket->canReadLine())
                    return;
                receiver(parseHandOver(socket->readAll()));
                // Disconnecting after one message ends the connection, which triggers the
                // deleteLater above.
                socket->disconnectFromServer();
            };
            QObject::connect(socket, &QLocalSocket::readyRead, context, serve);
            // Bytes may already be buffered when the connection is taken.
            if (socket->bytesAvailable() > 0)
                serve();
        }
    });
}

} // namespace orv::app
