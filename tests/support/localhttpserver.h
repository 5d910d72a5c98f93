#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPair>

#include <functional>

class QTcpServer;
class QTcpSocket;

namespace orv::test {

// One request as the test server saw it.
struct HttpRequest
{
    QByteArray method;
    QByteArray target; // path and query, as sent
    QByteArray host; // the Host header without its port
    QHash<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body; // as sent, after the headers

    QByteArray path() const
    {
        const qsizetype query = target.indexOf('?');
        return query < 0 ? target : target.left(query);
    }
};

struct HttpResponse
{
    int status = 200;
    QByteArray contentType = "text/html; charset=utf-8";
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
};

// A small HTTP/1.1 server on 127.0.0.1 for tests and benchmarks: answers from a table of
// (host, path) routes or a handler, keeps connections alive, records every request, and drops
// connections that do not speak plain HTTP (a TLS handshake, for example).
class LocalHttpServer : public QObject
{
    Q_OBJECT
public:
    using Handler = std::function<HttpResponse(const HttpRequest &)>;

    explicit LocalHttpServer(QObject *parent = nullptr);
    ~LocalHttpServer() override;

    // Listens on 127.0.0.1 at the port (0: any free one).
    bool listen(quint16 port = 0);
    quint16 port() const;

    // Serves the response for the path on the host; an empty host matches every host.
    void route(const QByteArray &host, const QByteArray &path, const HttpResponse &response);
    // Answers what no route covers; without a handler such requests get 404.
    void setHandler(Handler handler);

    QList<HttpRequest> requests() const;
    // Requests for the path on the host (any host when empty).
    int count(const QByteArray &host, const QByteArray &path) const;
    void clearRequests();

private:
    void onConnection();
    void onReadable(QTcpSocket *socket);
    HttpResponse respond(const HttpRequest &request) const;

    QTcpServer *m_server;
    QHash<QByteArray, HttpResponse> m_routes; // "host path"
    Handler m_handler;
    mutable QMutex m_mutex;
    QList<HttpRequest> m_requests;
};

// A port on 127.0.0.1 that was free a moment ago; for Chromium switches that must name the
// port before the application object exists.
quint16 reserveLocalPort();

} // namespace orv::test
