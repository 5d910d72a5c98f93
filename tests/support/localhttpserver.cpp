/*
 * Serves HTTP/1.1 on the loopback address for tests. Each readable socket's bytes are parsed into
 * HttpRequest values, which are recorded under a mutex and answered from the route table, then the
 * handler, then a 404. Bytes not yet forming a full request are kept on the socket as a dynamic
 * property until more data arrives. reserveLocalPort finds a free loopback port with plain sockets
 * before any Qt object exists.
 */
#include "localhttpserver.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orv::test {

namespace {

// Name of the socket property that carries unparsed bytes between readyRead calls.
const char bufferProperty[] = "orvBuffer";

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 404:
        return "Not Found";
    default:
        // Codes not listed still get a phrase, so the status line always has three parts.
        return "Status";
    }
}

} // namespace

LocalHttpServer::LocalHttpServer(QObject *parent)
    : QObject(parent)
    , m_server(new QTcpServer(this))
{
    connect(m_server, &QTcpServer::newConnection, this, &LocalHttpServer::onConnection);
}

LocalHttpServer::~LocalHttpServer() = default;

bool LocalHttpServer::listen(quint16 port)
{
    return m_server->listen(QHostAddress::LocalHost, port);
}

quint16 LocalHttpServer::port() const
{
    return m_server->serverPort();
}

void LocalHttpServer::route(
    const QByteArray &host, const QByteArray &path, const HttpResponse &response)
{
    // An empty host gives the key " path", which respond uses as the match for any host.
    m_routes.insert(host + ' ' + path, response);
}

void LocalHttpServer::setHandler(Handler handler)
{
    m_handler = std::move(handler);
}

QList<HttpRequest> LocalHttpServer::requests() const
{
    const QMutexLocker lock(&m_mutex);
    return m_requests;
}

int LocalHttpServer::count(const QByteArray &host, const QByteArray &path) const
{
    const QMutexLocker lock(&m_mutex);
    int n = 0;
    for (const HttpRequest &request : m_requests) {
        if ((host.isEmpty() || request.host == host) && request.path() == path)
            ++n;
    }
    return n;
}

void LocalHttpServer::clearRequests()
{
    const QMutexLocker lock(&m_mutex);
    m_requests.clear();
}

void LocalHttpServer::onConnection()
{
    // Takes every waiting connection, not just one per signal. Each socket deletes itself on
    // disconnect.
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadable(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void LocalHttpServer::onReadable(QTcpSocket *socket)
{
    // Leftover bytes from earlier reads come first, so requests split across packets are parsed
    // whole.
    QByteArray buffer = socket->property(bufferProperty).toByteArray() + socket->readAll();
    // Keep-alive and pipelined requests are answered in order until the buffer holds no complete
    // request.
    for (;;) {
        // Anything but an HTTP request line (a TLS handshake, say) ends the connection.
        if (!buffer.isEmpty() && !(buffer.at(0) >= 'A' && buffer.at(0) <= 'Z')) {
            socket->abort();
            return;
        }
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            break;
        // Splitting on '\n' leaves '\r' at line ends, which trimmed() removes.
        const QList<QByteArray> lines = buffer.left(end).split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        // Fewer than three parts means no method, target and version, so the connection is
        // dropped.
        if (requestLine.size() < 3) {
            socket->abort();
            return;
        }
        HttpRequest request;
        request.method = requestLine[0];
        request.target = requestLine[1];
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0)
                request.headers.insert(
                    lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
        }
        const QByteArray hostHeader = request.headers.value("host");
        const qsizetype portColon = hostHeader.lastIndexOf(':');
        // Strips the port: "example.org:8080" gives "example.org" and "[::1]:80" gives "[::1]",
        // while "[::1]" stays whole because it ends in ']'.
        request.host =
            portColon > 0 && !hostHeader.endsWith(']') ? hostHeader.left(portColon) : hostHeader;
        const qsizetype bodyLength = request.headers.value("content-length").toLongLong();
        // A missing or unreadable Content-Length counts as 0. An incomplete body waits for the
        // next read, keeping the whole request in the buffer.
        if (buffer.size() < end + 4 + bodyLength)
            break;
        request.body = buffer.mid(end + 4, bodyLength);
        buffer.remove(0, end + 4 + bodyLength);
        {
            // The request is recorded before the answer is sent, so a test that sees the response
            // also finds it in requests().
            const QMutexLocker lock(&m_mutex);
            m_requests.append(request);
        }

        const HttpResponse response = respond(request);
        QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + ' '
            + reasonPhrase(response.status) + "\r\n";
        out += "Content-Type: " + response.contentType + "\r\n";
        out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
        out += "Cache-Control: no-store\r\n";
        for (const auto &header : response.headers)
            out += header.first + ": " + header.second + "\r\n";
        out += "\r\n";
        // HEAD answers carry the Content-Length of the body but not the body itself.
        if (request.method != "HEAD")
            out += response.body;
        socket->write(out);
    }
    socket->setProperty(bufferProperty, buffer);
}

// Lookup order: the exact host and path, then the any-host route, then the handler, then a
// plain-text 404.
HttpResponse LocalHttpServer::respond(const HttpRequest &request) const
{
    const QByteArray path = request.path();
    auto found = m_routes.constFind(request.host + ' ' + path);
    if (found == m_routes.constEnd())
        found = m_routes.constFind(QByteArray(" ") + path);
    if (found != m_routes.constEnd())
        return *found;
    if (m_handler)
        return m_handler(request);
    HttpResponse missing;
    missing.status = 404;
    missing.contentType = "text/plain";
    missing.body = "not found";
    return missing;
}

// Binds port 0 so the kernel picks a port, reads it back and closes the socket. Another process
// may take the port before it is used; 0 means no port was found.
quint16 reserveLocalPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return 0;
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof(address);
    quint16 port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

} // namespace orv::test
