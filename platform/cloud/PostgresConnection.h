#pragma once

#include "platform/cloud/CloudBackend.h"
#include "platform/cloud/CloudServerAddress.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QUuid>
#include <map>
#include <memory>
#include <optional>
#include <vector>

struct pg_conn;
struct pg_result;

namespace pellora {

// Statement parameters, sent in binary form with their types: a value never becomes SQL text.
class PostgresParameters {
public:
    PostgresParameters& text(const QString& value);
    PostgresParameters& bytes(const QByteArray& value);
    PostgresParameters& int64(qint64 value);
    PostgresParameters& uuid(const QUuid& value);

    int count() const { return int(values_.size()); }
    const std::vector<QByteArray>& values() const { return values_; }
    const std::vector<unsigned int>& types() const { return types_; }

private:
    PostgresParameters& add(QByteArray value, unsigned int type);
    std::vector<QByteArray> values_;
    std::vector<unsigned int> types_;
};

// A statement with its parameters, for statements sent together.
struct PostgresStatement {
    QByteArray sql;
    PostgresParameters parameters;
};

// Values of the binary result format. Each throws CloudError(internalError) for bytes that are not
// a value of its type.
namespace PostgresValue {
qint64 int64(QByteArrayView bytes);
bool boolean(QByteArrayView bytes);
QUuid uuid(QByteArrayView bytes);
QString text(QByteArrayView bytes);
}  // namespace PostgresValue

// The rows of one statement's answer (binary format).
class PostgresRows {
public:
    explicit PostgresRows(pg_result* result);
    ~PostgresRows();
    PostgresRows(PostgresRows&&) noexcept;
    PostgresRows& operator=(PostgresRows&&) = delete;

    int count() const;
    // The number of rows an INSERT, UPDATE or DELETE touched.
    qint64 affected() const;
    bool isNull(int row, int column) const;
    QByteArrayView raw(int row, int column) const;
    QString text(int row, int column) const { return PostgresValue::text(raw(row, column)); }
    QByteArray bytes(int row, int column) const { return raw(row, column).toByteArray(); }
    qint64 int64(int row, int column) const { return PostgresValue::int64(raw(row, column)); }
    bool boolean(int row, int column) const { return PostgresValue::boolean(raw(row, column)); }
    QUuid uuid(int row, int column) const { return PostgresValue::uuid(raw(row, column)); }

private:
    pg_result* result_;
};

// One libpq connection, driven without blocking so that every wait ends at the call's deadline
// or stop (the statement is then cancelled on the server and the connection closed). Errors are
// CloudErrors with fixed texts: no server message (which may quote values), address or password.
class PostgresConnection {
public:
    // Throws CloudError: notAuthenticated (refused), serviceUnavailable with a retry-after
    // (unreachable), networkFailure (TLS could not be set up or checked, deadline).
    static std::unique_ptr<PostgresConnection> open(const CloudServerAddress& address, const QByteArray& password,
                                                    const CloudBackendCall& call);
    ~PostgresConnection();

    // Runs the statements deferred so far, then this one, and gives its rows. The first failure
    // among them is thrown; the statements after it are not run.
    PostgresRows execute(const char* sql, const PostgresParameters& parameters, const CloudBackendCall& call);
    PostgresRows execute(const char* sql, const CloudBackendCall& call)
    {
        return execute(sql, PostgresParameters(), call);
    }
    // The same for several statements, run in order, with the rows of each: one round trip to the
    // server for all of them.
    std::vector<PostgresRows> executeAll(const std::vector<PostgresStatement>& statements,
                                         const CloudBackendCall& call);

    // Queues a statement whose rows nobody reads: it is sent ahead of the next statement executed,
    // in the same round trip, and its failure is that call's. Within a transaction only.
    void defer(const char* sql, PostgresParameters parameters = {});
    // Drops the statements deferred and not yet sent (the transaction is rolled back instead).
    void discardDeferred() { deferred_.clear(); }

    // From now on, queries and changes are prepared on the server the first time they run and
    // then run by name: the server parses and plans a text once per session. For connections that
    // run the same fixed texts again and again (a text built per call would stay prepared).
    void keepStatementsPrepared() { keepsPrepared_ = true; }

    // Several statements without parameters (the simple protocol), for fixed scripts only.
    void executeScript(const char* script, const CloudBackendCall& call);

    // False once the connection was lost or a statement was cancelled: it is not reused.
    bool isUsable() const;
    // Open, inside a transaction (failed or not) that a ROLLBACK ends.
    bool canRollBack() const;
    pg_conn* handle() const { return connection_; }

private:
    explicit PostgresConnection(pg_conn* connection) : connection_(connection) {}
    std::optional<QByteArray> send(const PostgresStatement& statement, std::map<QByteArray, QByteArray>& preparing);
    void flush(const CloudBackendCall& call);
    PostgresRows collect(const CloudBackendCall& call);
    pg_result* nextResult(const CloudBackendCall& call);
    PostgresRows collectResults(const CloudBackendCall& call, std::optional<CloudError>& failure);
    std::vector<PostgresRows> pipeline(std::vector<PostgresStatement> statements, const CloudBackendCall& call);
    // Until the socket is ready for one of the poll events.
    void wait(short events, const CloudBackendCall& call);
    [[noreturn]] void abandon(const CloudBackendCall& call);

    pg_conn* connection_;
    bool broken_ = false;
    std::vector<PostgresStatement> deferred_;
    bool keepsPrepared_ = false;
    // The statements prepared on this session, by text and parameter types.
    std::map<QByteArray, QByteArray> prepared_;
    int nextStatementName_ = 0;
};

}  // namespace pellora
