#pragma once

#include "platform/foundation/Json.h"

#include <QString>

namespace pellora {

// Where a networked private database lives: a PostgreSQL server, its database and the login role
// of the account. Never holds a password. sslMode is "verify-full" (the server's certificate is
// checked against caFile, or the system trust store when caFile is empty) or "disable" (a plain
// connection, only when the address says so explicitly).
struct CloudServerAddress {
    QString host;
    int port = 5432;
    QString database;
    QString user;
    QString sslMode = QStringLiteral("verify-full");
    QString caFile;

    static QString verifyFull() { return QStringLiteral("verify-full"); }
    static QString disable() { return QStringLiteral("disable"); }

    // postgresql://user@host[:port]/database[?sslmode=disable|verify-full]. Throws
    // CloudError(invalidArguments) with a text naming what is wrong (never echoing the URI) for
    // anything else, and for a URI that carries a password.
    static CloudServerAddress parse(const QString& uri);
    // "user@host:port/database", plus " (unencrypted)" for a plain connection. No password.
    QString displayName() const;
    // "<user>@<host>:<port>/<database>": the account name of the server password's device secret
    // item (service "pellora-cloud-server").
    QString secretAccountName() const;
    static QString secretService() { return QStringLiteral("pellora-cloud-server"); }

    // {"host","port","database","user","sslMode","caFile"}; caFile left out when empty.
    JsonValue toJson() const;
    // Throws DecodingError for a value that is no valid address.
    static CloudServerAddress fromJson(const JsonValue& value);

    friend bool operator==(const CloudServerAddress&, const CloudServerAddress&) = default;
};

}  // namespace pellora
