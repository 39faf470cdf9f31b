#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QSslServer;
class QTcpServer;
class QTcpSocket;

namespace pellora::test {

// The committed test CA (PEM) that signed the test server's certificate; see certificates/README.md
// for the names it covers.
QString testCaBundlePath();

// A request as the test server read it.
struct HttpTestRequest {
    QByteArray method;
    QByteArray target;  // the request target, e.g. "/a?b"
    std::vector<std::pair<QByteArray, QByteArray>> headers;
    QHostAddress localAddress;  // the listening address that took the connection

    // First header of that name (without case), trimmed.
    std::optional<QByteArray> header(const QByteArray& name) const;
    QByteArray host() const { return header("Host").value_or(QByteArray()); }
};

// What the test server answers.
struct HttpTestResponse {
    int status = 200;
    std::vector<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // Content-Length framing unless chunked; chunked sends the body in chunks of this size.
    bool chunked = false;
    qsizetype chunkSize = 16 * 1024;
    // Sends the head and this many body bytes, then nothing more, keeping the connection open.
    std::optional<qsizetype> stallAfterBodyBytes;
    // Sends nothing at all, keeping the connection open.
    bool stallBeforeHead = false;

    static HttpTestResponse html(QByteArray body, QByteArray contentType = "text/html; charset=utf-8");
    static HttpTestResponse redirect(int status, QByteArray location);
    // A response without a Content-Type.
    static HttpTestResponse withStatus(int status, QByteArray body = {});
};

// An HTTPS/1.1 server for tests, on QSslServer with the committed test certificate, listening on
// 127.0.0.1 and 127.0.0.2 at the same port (tests treat the second as a private peer). It runs on
// the event loop of the thread that creates it; connections are kept alive between requests.
// With Transport::plain it speaks plain HTTP/1.1 instead, on the same two addresses.
class HttpsTestServer : public QObject {
public:
    using Handler = std::function<HttpTestResponse(const HttpTestRequest&)>;
    enum class Transport { tls, plain };

    explicit HttpsTestServer(Handler handler = {}, Transport transport = Transport::tls);
    ~HttpsTestServer() override;

    // False when the two addresses could not be bound at one port.
    bool listen();
    quint16 port() const { return port_; }
    void setHandler(Handler handler) { handler_ = std::move(handler); }

    const std::vector<HttpTestRequest>& requests() const { return requests_; }
    // Forgets the requests and connections seen so far.
    void clearRecords()
    {
        requests_.clear();
        connections_.clear();
    }
    // While holding, each request is recorded and left unanswered (its connection open);
    // releaseHeld() stops holding and answers the held requests in order, each with the handler's
    // response at that moment (a request whose client went away meanwhile is dropped).
    void setHolding(bool holding) { holding_ = holding; }
    bool isHolding() const { return holding_; }
    std::size_t heldCount() const;
    void releaseHeld();

    // Connections accepted on that address (for TLS: handshake done or not).
    int connectionCount(const QHostAddress& address) const;
    // "https://<host>:<port><path>" ("http://" for a plain server)
    QByteArray url(const QByteArray& host, const QByteArray& path = "/") const;

private:
    void accept(QTcpServer& server);
    struct Connection;
    void serve(QTcpSocket* socket, const std::shared_ptr<Connection>& connection);

    struct Held;
    void answer(QTcpSocket* socket, const std::shared_ptr<Connection>& connection, const HttpTestResponse& response);

    Handler handler_;
    Transport transport_;
    bool holding_ = false;
    std::vector<std::shared_ptr<Held>> held_;
    std::vector<std::unique_ptr<QTcpServer>> servers_;
    std::vector<HttpTestRequest> requests_;
    std::vector<QHostAddress> connections_;
    quint16 port_ = 0;
};

// A plain TCP listener on 127.0.0.1 that only counts the connections it gets (a proxy that must
// never be used).
class RecordingTcpServer : public QObject {
public:
    RecordingTcpServer();
    ~RecordingTcpServer() override;
    quint16 port() const;
    int connectionCount() const { return connections_; }

private:
    std::unique_ptr<QTcpServer> server_;
    int connections_ = 0;
};

// The gzip member of `data` (Content-Encoding: gzip).
QByteArray gzip(const QByteArray& data);

}  // namespace pellora::test
