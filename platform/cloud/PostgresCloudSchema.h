#pragma once

#include "platform/cloud/CloudServerAddress.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <chrono>

namespace pellora {

// The server side of the networked private database: schema "pellora" with its tables, the group
// role "pellora_account" that every account role is granted, and row-level security that gives a
// role its own rows only (owner = session_user). Versioned: pellora.schema_version holds the
// version installed; install() brings an older schema up to currentVersion() and changes nothing
// on a current one.
namespace PostgresCloudSchema {

int currentVersion();
QString groupRole();

// Installs or upgrades the schema as the address's role (a superuser, or the database owner
// allowed to create roles). Throws CloudError: notAuthenticated/serviceUnavailable as for a
// connection, internalError with both versions for a schema newer than this build knows.
// Blocks.
void install(const CloudServerAddress& address, const QByteArray& adminPassword,
             std::chrono::milliseconds timeout = std::chrono::seconds(60));

// Whether `name` can be an account role: 1 to 63 bytes of lower-case ASCII letters, digits and
// "_", starting with a letter, not starting with "pg_" or "pellora_".
bool isValidAccountName(const QString& name);

// The statements that create the login role of an account (or re-enable an existing one) and
// grant it the group role, for an administrator's connection. The name is checked
// (isValidAccountName, else CloudError(invalidArguments)) and quoted as an identifier. They set no
// password: PostgreSQL takes no parameters in role statements, so addAccount() sets it as a
// SCRAM verifier computed on the client, and the password itself never reaches the server's logs.
QStringList addAccountStatements(const QString& name);

// Runs addAccountStatements() and sets the password, as the administrator. Throws
// CloudError as install() does, invalidArguments for a bad name. Blocks.
void addAccount(const CloudServerAddress& adminAddress, const QByteArray& adminPassword, const QString& name,
                const QByteArray& password, std::chrono::milliseconds timeout = std::chrono::seconds(60));

}  // namespace PostgresCloudSchema

}  // namespace pellora
