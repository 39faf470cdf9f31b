/*
 * Implements a small HTTP/1.1 server for tests, over TLS or plain TCP, along with a listener that
 * only counts connections and a gzip helper. A new socket goes through accept, which ties its
 * signals to serve for incoming bytes and to the pump of its Connection for outgoing ones. The
 * serve method cuts request heads out of the input buffer, records them, and either holds them or
 * passes the handler's response to answer, which encodes and queues it. All of it runs in signal
 * handlers on one event loop without locks, so listen must have succeeded and the loop must run
 * before a client gets a reply.
 */
#include "tests/support/HttpsTestServer.h"

#include <QFile>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <zlib.h>

namespace pellora::test {

namespace {

QString certificateFile(const char* name)
{
    return QStringLiteral(PELLORA_TEST_CERTIFICATE_DIR "/") + QLatin1String(name);
}

// An unreadable file ends the whole test process, as no TLS test could go on without its
// certificate or key.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(path));
    return file.readAll();
}

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

// Compares without case, so a handler's "content-length" keeps encodeHead from adding a second
// one.
bool hasHeader(const HttpTestResponse& response, const QByteArray& name)
{
    for (const auto& [field, value] : response.headers) {
        if (field.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QByteArray encodeHead(const HttpTestResponse& response)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) + "\r\n";
    for (const auto& [name, value] : response.headers)
        head += name + ": " + value + "\r\n";
    if (response.chunked)
        head += "Transfer-Encoding: chunked\r\n";
    else if (!hasHeader(response, "Content-Length"))
        head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    return head + "\r\n";
}

// Encodes at most limit bytes of the body. With chunks of 16384 bytes, a body of 40000 becomes
// chunks of 16384, 16384 and 7232 bytes, with the hex sizes 4000, 4000 and 1c40. The chunk size
// must be positive, or the loop would not advance.
QByteArray encodeBody(const HttpTestResponse& response, qsizetype limit)
{
    const QByteArray body = response.body.left(limit);
    if (!response.chunked)
        return body;
    QByteArray out;
    for (qsizetype at = 0; at < body.size(); at += response.chunkSize) {
        const QByteArray chunk = body.mid(at, response.chunkSize);
        out += QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n";
    }
    // The closing chunk is written only when the whole body fits the limit; leaving it out tells
    // the client that more is to come.
    if (limit >= response.body.size())
        out += "0\r\n\r\n";
    return out;
}

}  // namespace

QString testCaBundlePath()
{
    return certificateFile("test-ca.pem");
}

std::optional<QByteArray> HttpTestRequest::header(const QByteArray& name) const
{
    for (const auto& [field, value] : headers) {
        if (field.compare(name, Qt::CaseInsensitive) == 0)
            return value.trimmed();
    }
    return std::nullopt;
}

HttpTestResponse HttpTestResponse::html(QByteArray body, QByteArray contentType)
{
    HttpTestResponse response;
    response.headers.emplace_back("Content-Type", std::move(contentType));
    response.body = std::move(body);
    return response;
}

HttpTestResponse HttpTestResponse::withStatus(int status, QByteArray body)
{
    HttpTestResponse response;
    response.status = status;
    response.body = std::move(body);
    return response;
}

HttpTestResponse HttpTestResponse::redirect(int status, QByteArray location)
{
    HttpTestResponse response;
    response.status = status;
    response.headers.emplace_back("Location", std::move(location));
    response.headers.emplace_back("Content-Type", "text/html");
    response.body = "<html>moved</html>";
    return response;
}

HttpsTestServer::HttpsTestServer(Handler handler, Transport transport)
    : handler_(std::move(handler)), transport_(transport)
{}

HttpsTestServer::~HttpsTestServer()
{
    // Only the listeners are closed here; accepted sockets are children of this object and are
    // deleted with it.
    for (auto& server : servers_)
        server->close();
}

bool HttpsTestServer::listen()
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(QSslCertificate(readAll(certificateFile("server.pem")), QSsl::Pem));
    configuration.setPrivateKey(QSslKey(readAll(certificateFile("server.key")), QSsl::Ec, QSsl::Pem));
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    // The server asks clients for no certificate.
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);

    for (int tries = 0; tries < 20; ++tries) {
        servers_.clear();
        quint16 port = 0;
        bool bound = true;
        for (const char* address : {"127.0.0.1", "127.0.0.2"}) {
            std::unique_ptr<QTcpServer> server;
            if (transport_ == Transport::tls) {
                auto secure = std::make_unique<QSslServer>();
                secure->setSslConfiguration(configuration);
                QSslServer* raw = secure.get();
                // A TLS socket becomes pending only after its handshake, so connections are noted
                // when the handshake starts. One that a client breaks off, for instance over the
                // certificate, is counted too.
                QObject::connect(raw, &QSslServer::startedEncryptionHandshake, this,
                                 [this, raw](QSslSocket*) { connections_.push_back(raw->serverAddress()); });
                server = std::move(secure);
            } else {
                server = std::make_unique<QTcpServer>();
            }
            if (!server->listen(QHostAddress(QString::fromLatin1(address)), port)) {
                bound = false;
                break;
            }
            // Port 0 has now become a real number, which the next address is asked for.
            port = server->serverPort();
            QTcpServer* raw = server.get();
            // QTcpServer may emit newConnection before a socket is in the pending queue, as
            // happens with TLS; this signal comes once accept can fetch it. The raw pointer stays
            // valid when the unique_ptr moves into servers_.
            QObject::connect(raw, &QTcpServer::pendingConnectionAvailable, this, [this, raw] { accept(*raw); });
            servers_.push_back(std::move(server));
        }
        if (bound) {
            port_ = port;
            return true;
        }
    }
    servers_.clear();
    return false;
}

int HttpsTestServer::connectionCount(const QHostAddress& address) const
{
    return int(std::count(connections_.begin(), connections_.end(), address));
}

QByteArray HttpsTestServer::url(const QByteArray& host, const QByteArray& path) const
{
    const QByteArray scheme = transport_ == Transport::tls ? "https://" : "http://";
    return scheme + host + ':' + QByteArray::number(port_) + path;
}

// What one connection has read and what it still has to send. Replies are handed to the socket a
// piece at a time as it drains: one write of hundreds of megabytes makes the TLS socket shift its
// whole buffer for every record, and the server rather than the client would be measured.
struct HttpsTestServer::Connection {
    // Serves both as the fill level below which pump writes more and as the largest single write,
    // so the socket holds about two pieces at most.
    static constexpr qsizetype piece = 256 * 1024;

    QByteArray input;
    QByteArray output;
    // Counts the bytes at the front of output that the socket already has; it never exceeds the
    // size of output.
    qsizetype sent = 0;

    // Bytes the socket holds, before and after encryption.
    static qint64 queued(QTcpSocket* socket)
    {
        const auto* secure = qobject_cast<QSslSocket*>(socket);
        return socket->bytesToWrite() + (secure ? secure->encryptedBytesToWrite() : 0);
    }

    void send(QTcpSocket* socket, QByteArray data)
    {
        // Drops what was handed over before appending, so a reply queued behind an unfinished one
        // follows it in order.
        output.remove(0, sent);
        sent = 0;
        output += data;
        pump(socket);
    }
    void pump(QTcpSocket* socket)
    {
        // With an idle socket, 600 KiB go out as 256, 256 and 88 KiB: the first write fills the
        // socket to the mark and ends the loop, and a later signal about written bytes calls pump
        // again for the rest.
        while (sent < output.size() && queued(socket) < piece) {
            const qsizetype size = std::min(piece, output.size() - sent);
            socket->write(output.constData() + sent, size);
            sent += size;
        }
        if (sent == output.size()) {
            output.clear();
            sent = 0;
        }
    }
};

// The socket pointer turns null when the client's socket is deleted, while the shared connection
// keeps the buffers alive and the copied request can still be given to the handler later.
struct HttpsTestServer::Held {
    QPointer<QTcpSocket> socket;
    std::shared_ptr<Connection> connection;
    HttpTestRequest request;
};

void HttpsTestServer::accept(QTcpServer& server)
{
    while (QTcpSocket* socket = server.nextPendingConnection()) {
        // TLS connections were already noted when their handshake started; adding them here would
        // count them twice.
        if (transport_ == Transport::plain)
            connections_.push_back(server.serverAddress());
        // The socket would otherwise belong to the listener and be deleted with it.
        socket->setParent(this);
        auto connection = std::make_shared<Connection>();
        QObject::connect(socket, &QTcpSocket::readyRead, this,
                         [this, socket, connection] { serve(socket, connection); });
        QObject::connect(socket, &QTcpSocket::bytesWritten, this, [socket, connection] { connection->pump(socket); });
        if (auto* secure = qobject_cast<QSslSocket*>(socket)) {
            // The fill level includes encrypted bytes still waiting, so pump must also run when
            // those drain, or a long reply could stop halfway.
            QObject::connect(secure, &QSslSocket::encryptedBytesWritten, this,
                             [socket, connection] { connection->pump(socket); });
        }
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // Bytes may have arrived before readyRead was connected, and no further signal need come
        // for them. With nothing to read, the call returns at once.
        serve(socket, connection);
    }
}

// Handles each complete request head in the buffer, so several requests sent together are answered
// in order. An incomplete head stays until more bytes arrive. Requests must have no body, since
// the bytes after the blank line are read as the next head.
void HttpsTestServer::serve(QTcpSocket* socket, const std::shared_ptr<Connection>& connection)
{
    QByteArray* buffer = &connection->input;
    *buffer += socket->readAll();
    for (;;) {
        const qsizetype end = buffer->indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const QList<QByteArray> lines = buffer->left(end).split('\n');
        buffer->remove(0, end + 4);

        HttpTestRequest request;
        // Missing parts give empty values instead of an index error, and trimming takes off the
        // carriage return that the split leaves behind.
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        request.method = requestLine.value(0);
        request.target = requestLine.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            // Lines without a colon or without a name before it are skipped.
            if (colon > 0)
                request.headers.emplace_back(line.left(colon).trimmed(), line.mid(colon + 1).trimmed());
        }
        request.localAddress = socket->localAddress();
        // Recorded before the handler runs, so a handler that looks at requests() finds the
        // current one as the last.
        requests_.push_back(request);

        if (holding_) {
            // Later requests of this connection wait in its buffer behind the held one.
            held_.push_back(std::make_shared<Held>(Held{QPointer<QTcpSocket>(socket), connection, request}));
            return;
        }
        const HttpTestResponse response = handler_ ? handler_(request) : HttpTestResponse::html("<p>ok</p>");
        answer(socket, connection, response);
        // Stops reading the buffer after a stalled reply, so that a request already waiting there
        // does not put its answer into the middle of the unfinished body.
        if (response.stallBeforeHead || response.stallAfterBodyBytes)
            return;
    }
}

std::size_t HttpsTestServer::heldCount() const
{
    // Entries of clients that went away stay in the list until the release, so only live sockets
    // are counted.
    return std::size_t(
        std::count_if(held_.begin(), held_.end(), [](const auto& held) { return !held->socket.isNull(); }));
}

void HttpsTestServer::releaseHeld()
{
    // Cleared first, because the serve calls below would otherwise hold the next buffered requests
    // again.
    holding_ = false;
    // The list is taken out before the loop, so requests held anew while a handler runs go into a
    // fresh list and do not disturb the iteration.
    for (const std::shared_ptr<Held>& held : std::exchange(held_, {})) {
        if (!held->socket)
            continue;
        const HttpTestResponse response = handler_ ? handler_(held->request) : HttpTestResponse::html("<p>ok</p>");
        answer(held->socket, held->connection, response);
        // Works off requests that waited in the buffer behind the held one, for which no new
        // readyRead may come.
        if (!response.stallBeforeHead && !response.stallAfterBodyBytes)
            serve(held->socket, held->connection);
    }
}

void HttpsTestServer::answer(QTcpSocket* socket, const std::shared_ptr<Connection>& connection,
                             const HttpTestResponse& response)
{
    if (response.stallBeforeHead)
        return;
    // Tests whether a limit is set, not its value: 0 sends the head alone. With a limit of 10 and
    // an unchunked body of 100 bytes, the head says 100 and 10 bytes follow.
    if (response.stallAfterBodyBytes) {
        connection->send(socket, encodeHead(response) + encodeBody(response, *response.stallAfterBodyBytes));
        return;
    }
    connection->send(socket, encodeHead(response) + encodeBody(response, response.body.size()));
}

RecordingTcpServer::RecordingTcpServer() : server_(std::make_unique<QTcpServer>())
{
    // Port 0 lets the system choose; port() reads the choice back.
    server_->listen(QHostAddress::LocalHost, 0);
    QObject::connect(server_.get(), &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = server_->nextPendingConnection()) {
            ++connections_;
            // Sockets are neither read nor closed, so a client gets no answer and its connection
            // stays open on this side while this object lives.
            socket->setParent(this);
        }
    });
}

// Defined here because the header only declares QTcpServer, and the unique_ptr needs the full type
// to delete it.
RecordingTcpServer::~RecordingTcpServer() = default;

quint16 RecordingTcpServer::port() const
{
    return server_->serverPort();
}

QByteArray gzip(const QByteArray& data)
{
    z_stream stream{};
    // For zlib, 15 is the largest window and the added 16 selects a gzip header and trailer
    // instead of the zlib ones.
    if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        qFatal("deflateInit2 failed");
    // The buffer holds the worst case for this input, so one deflate call can finish the stream.
    // The sizes are passed on as uInt, so the data must fit that type.
    QByteArray out(qsizetype(deflateBound(&stream, uLong(data.size()))) + 32, Qt::Uninitialized);
    // The cast only meets zlib's non-const field; deflate does not write to its input.
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    const int result = deflate(&stream, Z_FINISH);
    deflateEnd(&stream);
    if (result != Z_STREAM_END)
        qFatal("deflate failed");
    out.resize(qsizetype(stream.total_out));
    return out;
}

}  // namespace pellora::test
