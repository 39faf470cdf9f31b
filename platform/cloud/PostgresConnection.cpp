#include "platform/cloud/PostgresConnection.h"

#include "platform/cloud/CloudError.h"

#include <QFile>
#include <QStringDecoder>
#include <QtEndian>
#include <algorithm>
#include <libpq-fe.h>
#include <memory>
#include <poll.h>

namespace pellora {

namespace {

using Code = CloudError::Code;
using namespace std::chrono_literals;

// Type identifiers of the parameters (pg_type).
constexpr Oid byteaType = 17;
constexpr Oid int8Type = 20;
constexpr Oid textType = 25;
constexpr Oid uuidType = 2950;

constexpr double unreachableRetrySeconds = 5.0;
constexpr double droppedRetrySeconds = 1.0;
// How often a wait looks at the stop token between the socket's events.
constexpr auto stopCheckInterval = 50ms;
// The system trust store, for a server address without a CA file of its own.
constexpr auto systemTrustStore = "/etc/ssl/certs/ca-certificates.crt";

CloudError timedOut()
{
    return CloudError(Code::networkFailure, QStringLiteral("request timed out"));
}

CloudError lost()
{
    return CloudError(Code::networkFailure, QStringLiteral("connection to the server was lost"), droppedRetrySeconds);
}

// Why the server refused a connection, from libpq's text (which may name the role: never passed
// on).
CloudError connectionFailure(const QByteArray& message)
{
    const auto has = [&](const char* part) { return message.contains(part); };
    if (has("authentication failed") || has("not permitted to log in") || has("password is required")
        || has("no password supplied") || (has("role \"") && has("does not exist")))
        return CloudError(Code::notAuthenticated, QStringLiteral("the server refused the account's sign-in"));
    if (has("database \"") && has("does not exist"))
        return CloudError(Code::internalError, QStringLiteral("the server has no such database"));
    if (has("certificate") || has("SSL") || has("ssl"))
        return CloudError(Code::networkFailure, QStringLiteral("the server's identity could not be verified over TLS"));
    return CloudError(Code::serviceUnavailable, QStringLiteral("cannot reach the server"), unreachableRetrySeconds);
}

// A statement's error by its SQLSTATE alone.
CloudError statementFailure(const char* state)
{
    const QByteArray code(state ? state : "");
    if (code == "57014")
        return timedOut();
    if (code.startsWith("08") || code == "57P01" || code == "57P02" || code == "57P03")
        return lost();
    if (code.startsWith("28"))
        return CloudError(Code::notAuthenticated, QStringLiteral("the server refused the account"));
    if (code == "42501")
        return CloudError(Code::permissionFailure, QStringLiteral("not allowed by the server"));
    if (code == "40001" || code == "40P01" || code == "55P03")
        return CloudError(Code::zoneBusy, QStringLiteral("server busy"), droppedRetrySeconds);
    if (code.startsWith("53"))
        return CloudError(Code::quotaExceeded, QStringLiteral("the account's storage on the server is full"));
    return CloudError(Code::internalError, QStringLiteral("server error ") + QString::fromLatin1(code));
}

QByteArray bigEndian64(qint64 value)
{
    QByteArray bytes(8, Qt::Uninitialized);
    qToBigEndian(value, bytes.data());
    return bytes;
}

// Whether a statement is kept prepared on the server: the queries and changes of the fixed texts
// that a pooled connection runs again and again (transaction control costs nothing to parse).
bool worthPreparing(const QByteArray& sql)
{
    return sql.startsWith("SELECT ") || sql.startsWith("INSERT ") || sql.startsWith("UPDATE ")
        || sql.startsWith("DELETE ");
}

[[noreturn]] void badValue()
{
    throw CloudError(Code::internalError, QStringLiteral("unexpected answer from the server"));
}

}  // namespace

PostgresParameters& PostgresParameters::add(QByteArray value, unsigned int type)
{
    values_.push_back(std::move(value));
    types_.push_back(type);
    return *this;
}

PostgresParameters& PostgresParameters::text(const QString& value)
{
    return add(value.toUtf8(), textType);
}

PostgresParameters& PostgresParameters::bytes(const QByteArray& value)
{
    // A null QByteArray would be sent as SQL NULL.
    return add(value.isNull() ? QByteArray("") : value, byteaType);
}

PostgresParameters& PostgresParameters::int64(qint64 value)
{
    return add(bigEndian64(value), int8Type);
}

PostgresParameters& PostgresParameters::uuid(const QUuid& value)
{
    return add(value.toRfc4122(), uuidType);
}

namespace PostgresValue {

qint64 int64(QByteArrayView bytes)
{
    if (bytes.size() != 8)
        badValue();
    return qFromBigEndian<qint64>(bytes.data());
}

bool boolean(QByteArrayView bytes)
{
    if (bytes.size() != 1 || (bytes[0] != 0 && bytes[0] != 1))
        badValue();
    return bytes[0] == 1;
}

QUuid uuid(QByteArrayView bytes)
{
    if (bytes.size() != 16)
        badValue();
    return QUuid::fromRfc4122(bytes);
}

QString text(QByteArrayView bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder(bytes);
    if (decoder.hasError() || text.contains(QChar(0)))
        badValue();
    return text;
}

}  // namespace PostgresValue

PostgresRows::PostgresRows(pg_result* result) : result_(result) {}

PostgresRows::~PostgresRows()
{
    if (result_)
        PQclear(result_);
}

PostgresRows::PostgresRows(PostgresRows&& other) noexcept : result_(std::exchange(other.result_, nullptr)) {}

int PostgresRows::count() const
{
    return result_ ? PQntuples(result_) : 0;
}

qint64 PostgresRows::affected() const
{
    return result_ ? QByteArray(PQcmdTuples(result_)).toLongLong() : 0;
}

bool PostgresRows::isNull(int row, int column) const
{
    if (!result_ || row >= PQntuples(result_) || column >= PQnfields(result_))
        badValue();
    return PQgetisnull(result_, row, column) != 0;
}

QByteArrayView PostgresRows::raw(int row, int column) const
{
    if (isNull(row, column))
        badValue();
    return QByteArrayView(PQgetvalue(result_, row, column), PQgetlength(result_, row, column));
}

std::unique_ptr<PostgresConnection> PostgresConnection::open(const CloudServerAddress& address,
                                                             const QByteArray& password, const CloudBackendCall& call)
{
    const QByteArray host = address.host.toUtf8();
    const QByteArray port = QByteArray::number(address.port);
    const QByteArray database = address.database.toUtf8();
    const QByteArray user = address.user.toUtf8();
    const bool plain = address.sslMode == CloudServerAddress::disable();
    const QByteArray sslMode = plain ? "disable" : "verify-full";
    const QByteArray rootCertificate
        = address.caFile.isEmpty() ? QByteArray(systemTrustStore) : QFile::encodeName(address.caFile);
    // Read no ~/.pgpass, service file or environment: the address and the password are all.
    const char* keywords[] = {"host",       "port",        "dbname",           "user",     "password",
                              "sslmode",    "sslrootcert", "application_name", "passfile", "client_encoding",
                              "gssencmode", nullptr};
    const char* values[] = {host.constData(),
                            port.constData(),
                            database.constData(),
                            user.constData(),
                            password.constData(),
                            sslMode.constData(),
                            rootCertificate.constData(),
                            "pellora",
                            "/dev/null",
                            "UTF8",
                            "disable",
                            nullptr};
    PGconn* raw = PQconnectStartParams(keywords, values, 0);
    if (!raw)
        throw CloudError(Code::internalError, QStringLiteral("out of memory"));
    std::unique_ptr<PostgresConnection> connection(new PostgresConnection(raw));
    if (PQstatus(raw) == CONNECTION_BAD)
        throw connectionFailure(PQerrorMessage(raw));
    for (;;) {
        const PostgresPollingStatusType status = PQconnectPoll(raw);
        if (status == PGRES_POLLING_OK)
            break;
        if (status == PGRES_POLLING_FAILED)
            throw connectionFailure(PQerrorMessage(raw));
        connection->wait(status == PGRES_POLLING_WRITING ? POLLOUT : POLLIN, call);
    }
    if (PQsetnonblocking(raw, 1) != 0)
        throw lost();
    // The server's notices are never printed: nothing of a connection reaches a log.
    PQsetNoticeProcessor(
        raw, [](void*, const char*) {}, nullptr);
    return connection;
}

PostgresConnection::~PostgresConnection()
{
    PQfinish(connection_);
}

bool PostgresConnection::isUsable() const
{
    return !broken_ && deferred_.empty() && PQstatus(connection_) == CONNECTION_OK
        && PQtransactionStatus(connection_) == PQTRANS_IDLE;
}

bool PostgresConnection::canRollBack() const
{
    const PGTransactionStatusType status = PQtransactionStatus(connection_);
    return !broken_ && PQstatus(connection_) == CONNECTION_OK
        && (status == PQTRANS_INTRANS || status == PQTRANS_INERROR);
}

void PostgresConnection::abandon(const CloudBackendCall& call)
{
    broken_ = true;
    // Only a connection that is open can have a statement running on the server. While it is still
    // opening, the socket's close ends the attempt, and a cancel request would wait, without bound,
    // for a server that may be the very one that does not answer.
    PGcancel* cancel = PQstatus(connection_) == CONNECTION_OK ? PQgetCancel(connection_) : nullptr;
    if (cancel) {
        char message[256];
        PQcancel(cancel, message, sizeof message);
        PQfreeCancel(cancel);
    }
    if (call.stopped())
        throw CloudError(Code::operationCancelled, QStringLiteral("call stopped"));
    throw timedOut();
}

void PostgresConnection::wait(short events, const CloudBackendCall& call)
{
    const int socket = PQsocket(connection_);
    if (socket < 0) {
        broken_ = true;
        throw lost();
    }
    for (;;) {
        if (call.stopped() || call.pastDeadline())
            abandon(call);
        const auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(call.deadline - std::chrono::steady_clock::now());
        const auto slice = std::clamp(left, 1ms, std::chrono::milliseconds(stopCheckInterval));
        pollfd descriptor{socket, events, 0};
        const int ready = ::poll(&descriptor, 1, int(slice.count()));
        if (ready > 0)
            return;
        if (ready < 0 && errno != EINTR) {
            broken_ = true;
            throw lost();
        }
    }
}

std::optional<QByteArray> PostgresConnection::send(const PostgresStatement& statement,
                                                   std::map<QByteArray, QByteArray>& preparing)
{
    const PostgresParameters& parameters = statement.parameters;
    std::vector<const char*> values;
    std::vector<int> lengths;
    std::vector<int> formats(size_t(parameters.count()), 1);
    for (const QByteArray& value : parameters.values()) {
        values.push_back(value.constData());
        lengths.push_back(int(value.size()));
    }
    if (!keepsPrepared_ || !worthPreparing(statement.sql)) {
        if (!PQsendQueryParams(connection_, statement.sql.constData(), parameters.count(), parameters.types().data(),
                               values.data(), lengths.data(), formats.data(), 1)) {
            broken_ = true;
            throw lost();
        }
        return std::nullopt;
    }
    // Named by the text and the parameters' types, which the server fixed when preparing it.
    QByteArray key = statement.sql;
    for (const unsigned int type : parameters.types())
        key += '|' + QByteArray::number(type);
    std::optional<QByteArray> prepared;
    QByteArray name;
    if (const auto known = prepared_.find(key); known != prepared_.end()) {
        name = known->second;
    } else if (const auto sent = preparing.find(key); sent != preparing.end()) {
        name = sent->second;
    } else {
        name = "pellora_" + QByteArray::number(nextStatementName_++);
        if (!PQsendPrepare(connection_, name.constData(), statement.sql.constData(), parameters.count(),
                           parameters.types().data())) {
            broken_ = true;
            throw lost();
        }
        preparing.emplace(key, name);
        prepared = key;
    }
    if (!PQsendQueryPrepared(connection_, name.constData(), parameters.count(), values.data(), lengths.data(),
                             formats.data(), 1)) {
        broken_ = true;
        throw lost();
    }
    return prepared;
}

PostgresRows PostgresConnection::execute(const char* sql, const PostgresParameters& parameters,
                                         const CloudBackendCall& call)
{
    std::vector<PostgresStatement> statements;
    statements.push_back({QByteArray(sql), parameters});
    return std::move(pipeline(std::move(statements), call).back());
}

std::vector<PostgresRows> PostgresConnection::executeAll(const std::vector<PostgresStatement>& statements,
                                                         const CloudBackendCall& call)
{
    return pipeline(statements, call);
}

void PostgresConnection::defer(const char* sql, PostgresParameters parameters)
{
    deferred_.push_back({QByteArray(sql), std::move(parameters)});
}

std::vector<PostgresRows> PostgresConnection::pipeline(std::vector<PostgresStatement> statements,
                                                       const CloudBackendCall& call)
{
    std::vector<PostgresStatement> all = std::exchange(deferred_, {});
    const size_t skipped = all.size();
    all.insert(all.end(), std::make_move_iterator(statements.begin()), std::make_move_iterator(statements.end()));
    if (broken_ || PQstatus(connection_) != CONNECTION_OK) {
        broken_ = true;
        throw lost();
    }
    // One batch up to a sync point: the server runs the statements in order, skips the rest
    // after a failure, and answers them all at once.
    if (!PQenterPipelineMode(connection_)) {
        broken_ = true;
        throw lost();
    }
    // Per statement, the key of the preparation sent just ahead of it, if any.
    std::map<QByteArray, QByteArray> preparing;
    std::vector<std::optional<QByteArray>> preparations;
    for (const PostgresStatement& statement : all)
        preparations.push_back(send(statement, preparing));
    if (!PQpipelineSync(connection_)) {
        broken_ = true;
        throw lost();
    }
    flush(call);
    std::optional<CloudError> failure;
    std::vector<PostgresRows> rows;
    rows.reserve(all.size() - skipped);
    for (size_t i = 0; i < all.size(); ++i) {
        if (preparations[i]) {
            collectResults(call, failure);
            // Prepared for the rest of the session (a rollback keeps it), unless the batch had
            // failed before.
            if (!failure)
                prepared_.emplace(*preparations[i], preparing.at(*preparations[i]));
        }
        PostgresRows answer = collectResults(call, failure);
        if (i >= skipped)
            rows.push_back(std::move(answer));
    }
    // The sync point's own result ends the batch.
    for (;;) {
        PGresult* result = nextResult(call);
        if (!result || PQstatus(connection_) != CONNECTION_OK) {
            if (result)
                PQclear(result);
            broken_ = true;
            throw failure && failure->errorCase() != Code::internalError ? *failure : lost();
        }
        const bool synced = PQresultStatus(result) == PGRES_PIPELINE_SYNC;
        PQclear(result);
        if (synced)
            break;
    }
    if (!PQexitPipelineMode(connection_)) {
        broken_ = true;
        throw lost();
    }
    if (failure)
        throw *failure;
    return rows;
}

void PostgresConnection::executeScript(const char* script, const CloudBackendCall& call)
{
    if (broken_ || PQstatus(connection_) != CONNECTION_OK) {
        broken_ = true;
        throw lost();
    }
    if (!PQsendQuery(connection_, script)) {
        broken_ = true;
        throw lost();
    }
    collect(call);
}

void PostgresConnection::flush(const CloudBackendCall& call)
{
    for (;;) {
        const int flushed = PQflush(connection_);
        if (flushed == 0)
            break;
        if (flushed < 0) {
            broken_ = true;
            throw lost();
        }
        // Readable too: a server whose answers to the first statements of a batch fill the socket
        // reads no further until they are taken (PQflush takes them).
        wait(POLLOUT | POLLIN, call);
    }
}

PostgresRows PostgresConnection::collect(const CloudBackendCall& call)
{
    flush(call);
    std::optional<CloudError> failure;
    PostgresRows rows = collectResults(call, failure);
    if (failure)
        throw *failure;
    return rows;
}

pg_result* PostgresConnection::nextResult(const CloudBackendCall& call)
{
    while (PQisBusy(connection_)) {
        wait(POLLIN, call);
        if (!PQconsumeInput(connection_)) {
            broken_ = true;
            throw lost();
        }
    }
    return PQgetResult(connection_);
}

// The results of one statement, up to the end of its answer: the last result's rows, and the
// first failure (of this statement or, in a batch, of one before it) in `failure`.
PostgresRows PostgresConnection::collectResults(const CloudBackendCall& call, std::optional<CloudError>& failure)
{
    // Owned until the rows take it: a wait that ends the call (its deadline, a cancellation)
    // throws between two results.
    std::unique_ptr<PGresult, decltype(&PQclear)> last(nullptr, &PQclear);
    for (;;) {
        PGresult* result = nextResult(call);
        if (!result)
            break;
        const ExecStatusType status = PQresultStatus(result);
        if (status == PGRES_FATAL_ERROR && !failure)
            failure = statementFailure(PQresultErrorField(result, PG_DIAG_SQLSTATE));
        last.reset(result);
    }
    const bool none = !last;
    PostgresRows rows(last.release());
    if (PQstatus(connection_) != CONNECTION_OK) {
        broken_ = true;
        throw failure && failure->errorCase() != Code::internalError ? *failure : lost();
    }
    if (none)
        throw failure ? *failure : lost();
    return rows;
}

}  // namespace pellora
