/*
 * Sets up the database side of the cloud store and the login roles that use it. Installing opens
 * an administrator's connection, takes a lock, reads the recorded version and runs the upgrade
 * scripts still due. Adding an account turns a checked name into role statements, runs them and
 * then sets the password. Each of the two works in a single transaction under one deadline, so an
 * exception before COMMIT closes the connection and the server undoes the work. Accounts need the
 * group role that the first upgrade creates, so installation comes first.
 */
#include "platform/cloud/PostgresCloudSchema.h"

#include "platform/cloud/CloudError.h"
#include "platform/cloud/PostgresConnection.h"

#include <libpq-fe.h>

namespace pellora {

namespace {

using Code = CloudError::Code;

// Each upgrade brings the schema from the version before it to its own; they run in order, each
// once, in the transaction that records the new version.
constexpr const char* upgradeToVersion1 = R"sql(
DO $$BEGIN
    IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'pellora_account') THEN
        CREATE ROLE pellora_account NOLOGIN;
    END IF;
END$$;
GRANT USAGE ON SCHEMA pellora TO pellora_account;

CREATE TABLE pellora.zones(
    owner name NOT NULL DEFAULT session_user,
    container text NOT NULL,
    zone_owner text NOT NULL,
    name text NOT NULL,
    incarnation uuid NOT NULL,
    sequence bigint NOT NULL DEFAULT 0,
    user_deleted boolean NOT NULL DEFAULT false,
    PRIMARY KEY(owner, container, zone_owner, name));

-- A deleted record stays as a tombstone (deleted, no fields) for the change feed.
CREATE TABLE pellora.records(
    owner name NOT NULL DEFAULT session_user,
    container text NOT NULL,
    zone_owner text NOT NULL,
    zone text NOT NULL,
    name text NOT NULL,
    type text NOT NULL,
    fields bytea NOT NULL,
    tag text NOT NULL,
    sequence bigint NOT NULL,
    deleted boolean NOT NULL DEFAULT false,
    PRIMARY KEY(owner, container, zone_owner, zone, name));
CREATE INDEX records_by_sequence ON pellora.records(owner, container, zone_owner, zone, sequence);

-- The most live records an account may keep; no row: no limit.
CREATE TABLE pellora.account_quotas(
    owner name PRIMARY KEY,
    max_records bigint NOT NULL);

ALTER TABLE pellora.zones ENABLE ROW LEVEL SECURITY;
ALTER TABLE pellora.records ENABLE ROW LEVEL SECURITY;
ALTER TABLE pellora.account_quotas ENABLE ROW LEVEL SECURITY;
CREATE POLICY own_rows ON pellora.zones TO pellora_account
    USING (owner = session_user) WITH CHECK (owner = session_user);
CREATE POLICY own_rows ON pellora.records TO pellora_account
    USING (owner = session_user) WITH CHECK (owner = session_user);
CREATE POLICY own_row ON pellora.account_quotas FOR SELECT TO pellora_account USING (owner = session_user);

GRANT SELECT, INSERT, UPDATE, DELETE ON pellora.zones, pellora.records TO pellora_account;
GRANT SELECT ON pellora.account_quotas, pellora.schema_version TO pellora_account;

CREATE FUNCTION pellora.check_record_quota() RETURNS trigger LANGUAGE plpgsql AS $$
DECLARE
    maximum bigint;
BEGIN
    SELECT max_records INTO maximum FROM pellora.account_quotas WHERE owner = NEW.owner;
    IF maximum IS NULL OR NEW.deleted THEN
        RETURN NEW;
    END IF;
    IF EXISTS (SELECT 1 FROM pellora.records r WHERE r.owner = NEW.owner AND r.container = NEW.container
               AND r.zone_owner = NEW.zone_owner AND r.zone = NEW.zone AND r.name = NEW.name AND NOT r.deleted) THEN
        RETURN NEW;
    END IF;
    IF (SELECT count(*) FROM pellora.records r WHERE r.owner = NEW.owner AND NOT r.deleted) >= maximum THEN
        RAISE EXCEPTION 'record quota reached' USING ERRCODE = '53400';
    END IF;
    RETURN NEW;
END$$;
CREATE TRIGGER record_quota BEFORE INSERT ON pellora.records
    FOR EACH ROW EXECUTE FUNCTION pellora.check_record_quota();
)sql";

// Entry i leads to version i + 1, and the array's length is the current version. Append new
// scripts only: a database that has recorded version 1 never runs entry 0 again, so an edit there
// would not reach it.
constexpr const char* upgrades[] = {upgradeToVersion1};

// The deadline is one fixed point in time shared by every step: of 60 s, a connection that takes
// 10 s leaves 50 s for the lock wait and all the statements.
CloudBackendCall within(std::chrono::milliseconds timeout)
{
    return CloudBackendCall{std::chrono::steady_clock::now() + timeout, {}};
}

}  // namespace

namespace PostgresCloudSchema {

int currentVersion()
{
    return int(std::size(upgrades));
}

// The upgrade script and the GRANT for new accounts spell this name out themselves, so all three
// must change together.
QString groupRole()
{
    return QStringLiteral("pellora_account");
}

void install(const CloudServerAddress& address, const QByteArray& adminPassword, std::chrono::milliseconds timeout)
{
    const CloudBackendCall call = within(timeout);
    auto connection = PostgresConnection::open(address, adminPassword, call);
    connection->execute("BEGIN", call);
    // One installer at a time; a second waits and then finds the schema current.
    connection->execute("SELECT pg_advisory_xact_lock(7262725)", call);
    // Created here and not in an upgrade, because the version is read before any upgrade runs and
    // the first one grants access to this table.
    connection->execute("CREATE SCHEMA IF NOT EXISTS pellora", call);
    connection->execute("CREATE TABLE IF NOT EXISTS pellora.schema_version(version integer NOT NULL)", call);
    // max() over an empty table gives one row holding NULL, which coalesce turns into 0 for a new
    // database. The cast matters: int64() accepts exactly 8 bytes, and a plain integer arrives as
    // 4.
    const PostgresRows rows
        = connection->execute("SELECT coalesce(max(version), 0)::int8 FROM pellora.schema_version", call);
    const qint64 installed = rows.int64(0, 0);
    if (installed > currentVersion())
        throw CloudError(Code::internalError,
                         QStringLiteral("the server's cloud schema is version %1, newer than "
                                        "version %2 that this build knows; update it")
                             .arg(installed)
                             .arg(currentVersion()));
    // With 0 installed and 1 current, this runs upgrades[0]; with 1 installed it runs nothing. The
    // scripts hold several statements each, which execute() cannot send as one.
    for (qint64 version = installed + 1; version <= currentVersion(); ++version)
        connection->executeScript(upgrades[version - 1], call);
    // Delete and insert leave exactly one row, whatever the table held before.
    connection->execute("DELETE FROM pellora.schema_version", call);
    connection->execute("INSERT INTO pellora.schema_version(version) VALUES($1::int8::int)",
                        PostgresParameters().int64(currentVersion()), call);
    connection->execute("COMMIT", call);
}

bool isValidAccountName(const QString& name)
{
    // 63 is PostgreSQL's usual identifier limit in bytes; size() counts UTF-16 units, which equal
    // bytes here since only ASCII passes the loop below. The server reserves "pg_" for itself, and
    // refusing "pellora_" keeps an account from taking the group role's name.
    if (name.isEmpty() || name.size() > 63 || name.startsWith(QLatin1String("pg_"))
        || name.startsWith(QLatin1String("pellora_")))
        return false;
    if (!(name[0] >= QLatin1Char('a') && name[0] <= QLatin1Char('z')))
        return false;
    for (QChar c : name) {
        // Explicit ranges, since QChar's own letter and digit tests also accept characters outside
        // ASCII.
        const bool plain = (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('_');
        if (!plain)
            return false;
    }
    return true;
}

QStringList addAccountStatements(const QString& name)
{
    if (!isValidAccountName(name))
        throw CloudError(Code::invalidArguments,
                         QStringLiteral("an account name is 1 to 63 lower-case letters, "
                                        "digits and \"_\", starting with a letter"));
    // Checked above to hold nothing that needs escaping; quoted all the same.
    const QString role = QLatin1Char('"') + name + QLatin1Char('"');
    // CREATE ROLE has no IF NOT EXISTS, hence the DO block. The name appears there both as a
    // string literal (%1) and as a quoted identifier (%2). ALTER ROLE then gives an existing role
    // the same attributes as a new one.
    return {QStringLiteral("DO $$BEGIN IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = '%1') THEN "
                           "CREATE ROLE %2 LOGIN; END IF; END$$")
                .arg(name, role),
            QStringLiteral("ALTER ROLE %1 LOGIN NOSUPERUSER NOCREATEDB NOCREATEROLE NOBYPASSRLS").arg(role),
            QStringLiteral("GRANT pellora_account TO %1").arg(role)};
}

void addAccount(const CloudServerAddress& adminAddress, const QByteArray& adminPassword, const QString& name,
                const QByteArray& password, std::chrono::milliseconds timeout)
{
    // Built before connecting, so a bad name fails without contacting the server.
    const QStringList statements = addAccountStatements(name);
    const CloudBackendCall call = within(timeout);
    auto connection = PostgresConnection::open(adminAddress, adminPassword, call);
    connection->execute("BEGIN", call);
    for (const QString& statement : statements)
        connection->execute(statement.toUtf8().constData(), call);
    const QByteArray role = name.toUtf8();
    char* verifier
        = PQencryptPasswordConn(connection->handle(), password.constData(), role.constData(), "scram-sha-256");
    if (!verifier)
        throw CloudError(Code::internalError, QStringLiteral("cannot prepare the password"));
    // A SCRAM verifier in a literal: the server stores it as is and never sees the password.
    const QByteArray literal = QByteArray("'") + QByteArray(verifier).replace('\'', "''") + "'";
    // libpq allocated the verifier, so libpq must free it, and only after the literal has copied
    // it.
    PQfreemem(verifier);
    const QByteArray statement = "ALTER ROLE \"" + role + "\" PASSWORD " + literal;
    connection->execute(statement.constData(), call);
    connection->execute("COMMIT", call);
}

}  // namespace PostgresCloudSchema

}  // namespace pellora
