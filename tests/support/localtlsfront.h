#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslServer>

class QTcpSocket;

namespace orv::test {

// Terminates TLS on 127.0.0.1 with the self-signed test certificate of tests/data/engine and
// passes the requests on to a plain local server, each marked with the header "X-Tls: 1".
// Requests without bodies only, which is all a page load sends. Chromium takes the certificate
// with --ignore-certificate-errors.
class LocalTlsFront : public QObject
{
public:
    // Listens on the port (0: any free one) and forwards to the backend port.
    bool listen(quint16 port, quint16 backendPort);
    quint16 port() const;
    // Stops listening and drops every open connection: the HTTPS side is gone.
    void shutDown();

private:
    void pass(QTcpSocket *client);

    QSslServer m_server;
    quint16 m_backendPort = 0;
    QList<QPointer<QTcpSocket>> m_sockets;
};

} // namespace orv::test
