#pragma once

#include "platform/cloud/CloudServerAddress.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>

namespace pellora::test {

// A PostgreSQL cluster of its own for one test: initdb into a temporary folder (as the "postgres"
// system user when the tests run as root, since PostgreSQL refuses root), TLS with the committed
// test certificate (testCaBundlePath() trusts it), listening on 127.0.0.1 on a free port, with the
// cloud schema installed. Missing PostgreSQL binaries fail the test loudly (never a skip).
// Blocking; every method throws std::runtime_error naming the step that failed and its output.
class PostgresTestServer {
public:
    PostgresTestServer();   // init and start
    ~PostgresTestServer();  // stop and remove the folder
    PostgresTestServer(const PostgresTestServer&) = delete;
    PostgresTestServer& operator=(const PostgresTestServer&) = delete;

    void start();
    // Fast shutdown: connections are ended, open transactions rolled back.
    void stop();
    // pg_ctl restart (fast): every connection ends, the server is back on the same port.
    void restart();
    bool isRunning() const;

    int port() const { return port_; }
    QString caFile() const;
    // The superuser "pellora_admin", its password, and its address (TLS, verify-full).
    CloudServerAddress adminAddress() const;
    QByteArray adminPassword() const;
    // postgresql://pellora_admin@127.0.0.1:<port>/pellora (password given separately).
    QString adminUri() const;

    // A login role of the group role with that password; its address (TLS, verify-full).
    CloudServerAddress addAccount(const QString& name, const QByteArray& password);
    CloudServerAddress accountAddress(const QString& name) const;

    // Runs SQL as the administrator through psql (no password on a command line) and gives its
    // unaligned, tuples-only output. Throws when psql fails.
    QString adminSql(const QString& sql) const;

    // The folder of the cluster (data directory below it).
    QString directory() const;

    static QString binDirectory();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    int port_ = 0;
};

}  // namespace pellora::test
