/*
 * Puts TLS in front of a plain HTTP backend on the loopback address. Each accepted client gets its
 * own backend connection, and every request header block from the client is passed on with an
 * added "X-Tls: 1" line. Backend bytes go back to the client unchanged. listen must succeed before
 * any connection is passed, since it sets the backend port and the connection handler.
 */
#include "support/localtlsfront.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>

namespace orv::test {

bool LocalTlsFront::listen(quint16 port, quint16 backendPort)
{
    QFile certFile(QStringLiteral(ORV_TEST_DATA "/engine/tls-test-cert.pem"));
    QFile keyFile(QStringLiteral(ORV_TEST_DATA "/engine/tls-test-key.pem"));
    // Missing certificate or key files make listen fail before any state changes.
    if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly))
        return false;
    m_backendPort = backendPort;
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(QSslCertificate(certFile.readAll()));
    config.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Ec));
    // Clients are never asked for a certificate.
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    m_server.setSslConfiguration(config);
    connect(&m_server, &QTcpServer::pendingConnectionAvailable, this, [this] {
        while (QTcpSocket *client = m_server.nextPendingConnection())
            pass(client);
    });
    return m_server.listen(QHostAddress::LocalHost, port);
}

quint16 LocalTlsFront::port() const
{
    return m_server.serverPort();
}

void LocalTlsFront::shutDown()
{
    m_server.close();
    for (const QPointer<QTcpSocket> &socket : std::as_const(m_sockets)) {
        if (socket)
            socket->abort();
    }
    m_sockets.clear();
}

void LocalTlsFront::pass(QTcpSocket *client)
{
    // The backend socket is a child of the client, so deleting the client deletes it too;
    // m_sockets lets shutDown abort both.
    auto *backend = new QTcpSocket(client);
    m_sockets << client << backend;
    // The header buffer lives on the heap and is freed when the client is destroyed.
    auto *head = new QByteArray;
    connect(client, &QObject::destroyed, [head] { delete head; });
    connect(client, &QTcpSocket::readyRead, client, [client, backend, head] {
        *head += client->readAll();
        for (qsizetype end = head->indexOf("\r\n\r\n"); end >= 0; end = head->indexOf("\r\n\r\n")) {
            QByteArray request = head->left(end + 4);
            head->remove(0, end + 4);
            // The header goes right after the request line, the first "\r\n".
            request.insert(request.indexOf("\r\n") + 2, "X-Tls: 1\r\n");
            backend->write(request);
        }
    });
    connect(backend, &QTcpSocket::readyRead, client,
        [client, backend] { client->write(backend->readAll()); });
    // When the backend closes, the client connection closes too, and then deletes itself.
    connect(backend, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
    connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
    backend->connectToHost(QHostAddress::LocalHost, m_backendPort);
}

} // namespace orv::test
