#include "platform/cloud/PostgresCloudBackend.h"

#include "platform/cloud/CloudArchiveError.h"
#include "platform/cloud/CloudStoreRules.h"
#include "platform/cloud/PostgresCloudSchema.h"
#include "platform/cloud/PostgresConnection.h"

#include <QCryptographicHash>
#include <QFileSystemWatcher>
#include <QFutureWatcher>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stop_token>

namespace pellora {

namespace {

using Code = CloudError::Code;
using namespace CloudStoreRules;

constexpr size_t idleConnectionsPerAccount = 8;

// How long the backend's end waits for its stopped calls to leave their workers. A stopped call
// notices within a poll slice; only a cancel request to a server that stopped answering takes
// longer.
constexpr auto closingWait = std::chrono::seconds(5);

// The connections of this process that are open and idle, per address and role.
class ConnectionPool {
public:
    // Never destroyed: a worker thread may still hand a connection back while the process exits,
    // after static destructors have run; the exit closes the idle sockets anyway.
    static ConnectionPool& shared()
    {
        static ConnectionPool* pool = new ConnectionPool;
        return *pool;
    }

    std::unique_ptr<PostgresConnection> take(const QString& key)
    {
        std::lock_guard lock(mutex_);
        auto& idle = idle_[key];
        if (idle.empty())
            return nullptr;
        auto connection = std::move(idle.back());
        idle.pop_back();
        return connection;
    }

    void give(const QString& key, std::unique_ptr<PostgresConnection> connection)
    {
        if (!connection || !connection->isUsable()) {
            lost();
            return;
        }
        std::lock_guard lock(mutex_);
        auto& idle = idle_[key];
        if (idle.size() < idleConnectionsPerAccount)
            idle.push_back(std::move(connection));
    }

    void drop(const QString& key)
    {
        std::vector<std::unique_ptr<PostgresConnection>> closing;
        std::lock_guard lock(mutex_);
        ++epoch_;
        closing.swap(idle_[key]);
    }

    void dropAll()
    {
        std::map<QString, std::vector<std::unique_ptr<PostgresConnection>>> closing;
        std::lock_guard lock(mutex_);
        ++epoch_;
        closing.swap(idle_);
    }

    // A connection that broke or was closed outside the pool.
    void lost()
    {
        std::lock_guard lock(mutex_);
        ++epoch_;
    }

    // Changes each time any connection is dropped or lost: what was confirmed on the connections
    // open before holds only while it stays the same.
    quint64 epoch()
    {
        std::lock_guard lock(mutex_);
        return epoch_;
    }

private:
    std::mutex mutex_;
    quint64 epoch_ = 0;
    std::map<QString, std::vector<std::unique_ptr<PostgresConnection>>> idle_;
};

// The worker threads of every networked backend of the process.
QThreadPool& workers()
{
    static QThreadPool* pool = [] {
        auto* created = new QThreadPool;
        created->setMaxThreadCount(16);
        return created;
    }();
    return *pool;
}

QString poolKey(const CloudServerAddress& address)
{
    return address.secretAccountName() + QLatin1Char('|') + address.sslMode + QLatin1Char('|') + address.caFile;
}

// A connection's answer to a new-connection check: the schema version and whether the role may
// still log in.
void checkSchema(PostgresConnection& connection, const CloudBackendCall& call)
{
    qint64 version = 0;
    try {
        const PostgresRows rows
            = connection.execute("SELECT coalesce(max(version), 0)::int8 FROM pellora.schema_version", call);
        version = rows.int64(0, 0);
    } catch (const CloudError& error) {
        if (error.errorCase() != Code::internalError && error.errorCase() != Code::permissionFailure)
            throw;
    }
    if (version == 0)
        throw CloudError(Code::internalError, QStringLiteral("the server has no cloud schema; install it first"));
    if (version > PostgresCloudSchema::currentVersion())
        throw CloudError(Code::internalError,
                         QStringLiteral("the server's cloud schema is version %1, newer than "
                                        "version %2 that this build knows; update it")
                             .arg(version)
                             .arg(PostgresCloudSchema::currentVersion()));
}

const char* const roleMayLogIn = "SELECT EXISTS(SELECT 1 FROM pg_roles WHERE rolname = session_user AND rolcanlogin "
                                 "AND (rolvaliduntil IS NULL OR rolvaliduntil > now()))";

CloudError signedOut()
{
    return CloudError(Code::notAuthenticated, QStringLiteral("no account signed in"));
}

// The zones of the records, each once, in the records' order.
template <typename RecordIDs>
std::vector<CloudZoneID> distinctZones(const RecordIDs& ids)
{
    std::set<CloudZoneID> seen;
    std::vector<CloudZoneID> zones;
    for (const CloudRecordID& id : ids) {
        if (seen.insert(id.zoneID).second)
            zones.push_back(id.zoneID);
    }
    return zones;
}

struct ZoneRow {
    QUuid incarnation;
    qint64 sequence = 0;
    bool userDeleted = false;
};

PostgresParameters zoneParameters(const QString& container, const CloudZoneID& zone)
{
    return std::move(PostgresParameters().text(container).text(zone.ownerName).text(zone.zoneName));
}

PostgresParameters recordParameters(const QString& container, const CloudRecordID& id)
{
    return std::move(zoneParameters(container, id.zoneID).text(id.recordName));
}

}  // namespace

struct PostgresCloudBackend::State {
    CloudServerAddress address;
    CloudServerPasswordSource password;
    QString container;
    QString accountFile;

    // The account as the server last confirmed it, with the credentials it was confirmed with
    // and the pool's epoch then. It answers account checks until a connection drops or breaks,
    // or the account file or the password changes; the account watch always asks the server.
    struct Confirmed {
        CloudAccount account;
        QByteArray secretDigest;
        quint64 epoch = 0;
    };
    std::mutex confirmedMutex;
    std::optional<Confirmed> confirmed;

    static QByteArray digest(const QByteArray& secret)
    {
        return QCryptographicHash::hash(secret, QCryptographicHash::Sha256);
    }

    // Set by the account watch: asks it to look again now (an authentication failure was seen).
    std::mutex watchMutex;
    std::function<void()> recheckAccount;

    // The calls submitted and not yet ended. The backend's end stops them and waits for them: a
    // call left on a worker would go on using libpq and the TLS library while the process exits,
    // after the TLS library has been torn down. Nobody waits for the account watch's reads or for
    // calls whose caller gave up, so these are the calls that can still be running then.
    std::stop_source closing;
    std::mutex runningMutex;
    std::condition_variable runningEnded;
    int running = 0;

    // Counts a call from its submission on, so that the end cannot miss one that has not started.
    static std::shared_ptr<void> holdRunning(const std::shared_ptr<State>& state)
    {
        std::lock_guard lock(state->runningMutex);
        ++state->running;
        return std::shared_ptr<void>(nullptr, [state](void*) {
            std::lock_guard lock(state->runningMutex);
            if (--state->running == 0)
                state->runningEnded.notify_all();
        });
    }

    // Runs work with a call that stops when the caller's does or when the backend ends.
    template <typename Work>
    auto runStoppable(const CloudBackendCall& call, Work&& work)
    {
        std::stop_source stop;
        const std::stop_callback byCaller(call.stop, [&stop] { stop.request_stop(); });
        const std::stop_callback byClosing(closing.get_token(), [&stop] { stop.request_stop(); });
        return work(CloudBackendCall{call.deadline, stop.get_token()});
    }

    // Runs work(state, call) on a worker, counted until it ends and stopped when the backend ends.
    template <typename T, typename Work>
    static QFuture<CloudBackendResult<T>> start(const std::shared_ptr<State>& state, const CloudBackendCall& call,
                                                Work work)
    {
        return QtConcurrent::run(&workers(), [state, hold = holdRunning(state), call, work = std::move(work)]() {
            return captureBackendResult<T>([&] {
                return state->runStoppable(call,
                                           [&](const CloudBackendCall& stoppable) { return work(*state, stoppable); });
            });
        });
    }

    void stopAndWaitForCalls()
    {
        closing.request_stop();
        std::unique_lock lock(runningMutex);
        runningEnded.wait_for(lock, closingWait, [this] { return running == 0; });
    }

    void accountSuspect(const CloudServerAddress& current)
    {
        ConnectionPool::shared().drop(poolKey(current));
        std::lock_guard lock(watchMutex);
        if (recheckAccount)
            recheckAccount();
    }

    // The account the file records, while it names this backend's server.
    CloudAccount fileAccount() const
    {
        if (accountFile.isEmpty())
            return {CloudAccountStatus::available, QLatin1Char('_') + address.user, address};
        return CloudAccount::read(accountFile);
    }

    // The server of the signed-in account: the account file may name another role (a switch of
    // account) than the one the backend was made for.
    CloudServerAddress requireAccount() const
    {
        const CloudAccount current = fileAccount();
        switch (current.status) {
        case CloudAccountStatus::available:
            if (current.server)
                return *current.server;
            break;
        case CloudAccountStatus::restricted:
            throw CloudError(Code::permissionFailure, QStringLiteral("account restricted"));
        case CloudAccountStatus::temporarilyUnavailable:
            throw CloudError(Code::accountTemporarilyUnavailable, QStringLiteral("account temporarily unavailable"));
        case CloudAccountStatus::noAccount:
        case CloudAccountStatus::couldNotDetermine: break;
        }
        throw signedOut();
    }

    std::unique_ptr<PostgresConnection> openFresh(const CloudServerAddress& current, const CloudBackendCall& call)
    {
        const std::optional<QByteArray> secret = password ? password(current) : std::nullopt;
        if (!secret)
            throw CloudError(Code::notAuthenticated, QStringLiteral("no password stored for the account's server"));
        auto connection = PostgresConnection::open(current, *secret, call);
        checkSchema(*connection, call);
        // A pooled connection runs the same few statements in every call.
        connection->keepStatementsPrepared();
        return connection;
    }

    // Runs work in one transaction on a pooled connection. A pooled connection that turns out
    // to be gone before anything ran is replaced once.
    template <typename Work>
    auto transaction(const CloudBackendCall& call, Work&& work)
    {
        const CloudServerAddress current = requireAccount();
        const QString key = poolKey(current);
        for (int attempt = 0;; ++attempt) {
            std::unique_ptr<PostgresConnection> connection = ConnectionPool::shared().take(key);
            const bool reused = connection != nullptr;
            try {
                if (!connection)
                    connection = openFresh(current, call);
                requireSignIn(connection->executeAll(opening(call, false), call).back());
            } catch (const CloudError& error) {
                ConnectionPool::shared().lost();
                if (retries(error, reused, attempt, current))
                    continue;
                throw;
            }
            try {
                auto result = work(*connection);
                connection->execute("COMMIT", call);
                ConnectionPool::shared().give(key, std::move(connection));
                return result;
            } catch (...) {
                connection->discardDeferred();
                if (connection->canRollBack()) {
                    try {
                        connection->execute("ROLLBACK", call);
                        ConnectionPool::shared().give(key, std::move(connection));
                    } catch (...) {}
                }
                if (connection)
                    ConnectionPool::shared().lost();
                throw;
            }
        }
    }

    // A read in one round trip: BEGIN, the sign-in check, the queries and COMMIT travel together,
    // and `answer` makes the call's result from the queries' rows. Nothing is written, so a pooled
    // connection that turns out to be gone is replaced once, whatever had run.
    template <typename Answer>
    auto read(const CloudBackendCall& call, const std::vector<PostgresStatement>& queries, Answer&& answer)
    {
        const CloudServerAddress current = requireAccount();
        const QString key = poolKey(current);
        for (int attempt = 0;; ++attempt) {
            std::unique_ptr<PostgresConnection> connection = ConnectionPool::shared().take(key);
            const bool reused = connection != nullptr;
            std::vector<PostgresRows> rows;
            try {
                if (!connection)
                    connection = openFresh(current, call);
                std::vector<PostgresStatement> statements = opening(call, true);
                statements.insert(statements.end(), queries.begin(), queries.end());
                statements.push_back({"COMMIT", {}});
                rows = connection->executeAll(statements, call);
                requireSignIn(rows[1]);
            } catch (const CloudError& error) {
                if (connection && connection->canRollBack()) {
                    try {
                        connection->execute("ROLLBACK", call);
                        ConnectionPool::shared().give(key, std::move(connection));
                    } catch (const CloudError&) {}
                }
                if (connection)
                    ConnectionPool::shared().lost();
                if (retries(error, reused, attempt, current))
                    continue;
                throw;
            }
            ConnectionPool::shared().give(key, std::move(connection));
            std::vector<PostgresRows> answers;
            for (size_t i = 2; i + 1 < rows.size(); ++i)
                answers.push_back(std::move(rows[i]));
            return answer(answers);
        }
    }

    // After a failure to start a call: whether to try again on a new connection (a pooled one was
    // gone); a refused sign-in makes the account suspect.
    bool retries(const CloudError& error, bool reused, int attempt, const CloudServerAddress& current)
    {
        if (reused && attempt == 0 && error.errorCase() == Code::networkFailure && error.retryAfterSeconds())
            return true;
        if (error.errorCase() == Code::notAuthenticated)
            accountSuspect(current);
        return false;
    }

    // A transaction's first statements: BEGIN, then the call's deadline as the server's statement
    // timeout, with whether the role may still log in.
    static std::vector<PostgresStatement> opening(const CloudBackendCall& call, bool readOnly)
    {
        const auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(call.deadline - std::chrono::steady_clock::now());
        const qint64 timeout
            = call.deadline == std::chrono::steady_clock::time_point::max() ? 0 : std::max<qint64>(1, left.count());
        return {{readOnly ? "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY" : "BEGIN", {}},
                {"SELECT set_config('statement_timeout', $1::int8::text, true) IS NOT NULL, "
                 "EXISTS(SELECT 1 FROM pg_roles WHERE rolname = session_user AND rolcanlogin "
                 "AND (rolvaliduntil IS NULL OR rolvaliduntil > now()))",
                 PostgresParameters().int64(timeout)}};
    }

    static void requireSignIn(const PostgresRows& check)
    {
        if (!check.boolean(0, 1))
            throw CloudError(Code::notAuthenticated, QStringLiteral("the server no longer lets the account sign in"));
    }

    PostgresStatement zoneQuery(const CloudZoneID& zone, bool forUpdate) const
    {
        return {forUpdate ? "SELECT incarnation, sequence, user_deleted FROM pellora.zones WHERE owner = session_user "
                            "AND container = $1 AND zone_owner = $2 AND name = $3 FOR UPDATE"
                          : "SELECT incarnation, sequence, user_deleted FROM pellora.zones WHERE owner = session_user "
                            "AND container = $1 AND zone_owner = $2 AND name = $3",
                zoneParameters(container, zone)};
    }

    // The zone's row from the answer to zoneQuery, while the zone exists and the user kept it.
    static ZoneRow requiredZone(const PostgresRows& rows)
    {
        if (rows.count() == 0)
            throw CloudError(Code::zoneNotFound, QStringLiteral("zone not found"));
        const ZoneRow row{rows.uuid(0, 0), rows.int64(0, 1), rows.boolean(0, 2)};
        if (row.userDeleted)
            throw CloudError(Code::userDeletedZone, QStringLiteral("zone deleted by the user"));
        return row;
    }

    ZoneRow requireZone(PostgresConnection& connection, const CloudZoneID& zone, const CloudBackendCall& call,
                        bool forUpdate)
    {
        const PostgresStatement query = zoneQuery(zone, forUpdate);
        return requiredZone(connection.execute(query.sql.constData(), query.parameters, call));
    }

    PostgresStatement recordQuery(const CloudRecordID& id) const
    {
        return {"SELECT type, tag, fields FROM pellora.records WHERE owner = session_user AND container = $1 "
                "AND zone_owner = $2 AND zone = $3 AND name = $4 AND NOT deleted",
                recordParameters(container, id)};
    }

    static std::optional<StoredRecord> storedRecord(const PostgresRows& rows)
    {
        if (rows.count() == 0)
            return std::nullopt;
        return StoredRecord{rows.text(0, 0), rows.text(0, 1), rows.bytes(0, 2)};
    }

    // The queries of the zones' rows (in the order given, which is the order their locks are
    // taken in) and then of the records as stored, to run together.
    std::vector<PostgresStatement> zonesAndRecords(const std::vector<CloudZoneID>& zones,
                                                   const std::vector<CloudRecordID>& ids, bool forUpdate) const
    {
        std::vector<PostgresStatement> statements;
        for (const auto& zone : zones)
            statements.push_back(zoneQuery(zone, forUpdate));
        for (const auto& id : ids)
            statements.push_back(recordQuery(id));
        return statements;
    }

    // Their answers: each zone required, and the records.
    static std::pair<std::vector<ZoneRow>, std::vector<std::optional<StoredRecord>>> zonesAndRecords(
        const std::vector<PostgresRows>& answers, const std::vector<CloudZoneID>& zones,
        const std::vector<CloudRecordID>& ids)
    {
        std::pair<std::vector<ZoneRow>, std::vector<std::optional<StoredRecord>>> result;
        for (size_t i = 0; i < zones.size(); ++i)
            result.first.push_back(requiredZone(answers[i]));
        for (size_t i = 0; i < ids.size(); ++i)
            result.second.push_back(storedRecord(answers[zones.size() + i]));
        return result;
    }

    // The account as the server has it. With mayReuse, an account the server confirmed on
    // connections that are all still open, with the same account file and password, answers
    // without asking it again.
    CloudAccount account(const CloudBackendCall& call, bool mayReuse)
    {
        const CloudAccount current = fileAccount();
        if (current.status != CloudAccountStatus::available || !current.server)
            return current;
        const std::optional<QByteArray> secret = password ? password(*current.server) : std::nullopt;
        const QByteArray secretDigest = secret ? digest(*secret) : QByteArray();
        if (mayReuse && secret) {
            std::lock_guard lock(confirmedMutex);
            if (confirmed && confirmed->account == current && confirmed->secretDigest == secretDigest
                && confirmed->epoch == ConnectionPool::shared().epoch())
                return current;
        }
        const quint64 epoch = ConnectionPool::shared().epoch();
        const QString key = poolKey(*current.server);
        // A fresh connection: the password and the role are checked as the server has them now.
        try {
            auto connection = openFresh(*current.server, call);
            const PostgresRows rows = connection->execute(roleMayLogIn, call);
            if (!rows.boolean(0, 0))
                throw CloudError(Code::notAuthenticated, QStringLiteral("the server no longer lets the account in"));
            ConnectionPool::shared().give(key, std::move(connection));
        } catch (const CloudError& error) {
            if (error.errorCase() != Code::notAuthenticated)
                throw;
            ConnectionPool::shared().drop(key);
            return {CloudAccountStatus::noAccount, {}, current.server};
        }
        std::lock_guard lock(confirmedMutex);
        confirmed = Confirmed{current, secretDigest, epoch};
        return current;
    }
};

PostgresCloudBackend::PostgresCloudBackend(CloudServerAddress address, CloudServerPasswordSource password,
                                           QString containerIdentifier, QString accountFile)
    : state_(std::make_shared<State>())
{
    state_->address = std::move(address);
    state_->password = std::move(password);
    state_->container = std::move(containerIdentifier);
    state_->accountFile = std::move(accountFile);
}

PostgresCloudBackend::~PostgresCloudBackend()
{
    state_->stopAndWaitForCalls();
}

const CloudServerAddress& PostgresCloudBackend::address() const
{
    return state_->address;
}

void PostgresCloudBackend::checkSignIn(const CloudServerAddress& address, const QByteArray& password,
                                       std::chrono::milliseconds timeout)
{
    const CloudBackendCall call{std::chrono::steady_clock::now() + timeout, {}};
    auto connection = PostgresConnection::open(address, password, call);
    checkSchema(*connection, call);
    const PostgresRows rows
        = connection->execute("SELECT pg_has_role(session_user, 'pellora_account', 'MEMBER')", call);
    if (!rows.boolean(0, 0))
        throw CloudError(Code::notAuthenticated, QStringLiteral("the role is no account of the cloud on this server"));
}

void PostgresCloudBackend::closeIdleConnections()
{
    ConnectionPool::shared().dropAll();
}

template <typename T, typename Work>
QFuture<CloudBackendResult<T>> PostgresCloudBackend::submit(const CloudBackendCall& call, Work work)
{
    return State::start<T>(state_, call, std::move(work));
}

QFuture<CloudBackendResult<CloudAccount>> PostgresCloudBackend::account(const CloudBackendCall& call)
{
    return submit<CloudAccount>(call,
                                [](State& state, const CloudBackendCall& call) { return state.account(call, true); });
}

namespace {

// Polls the account as the server has it (and the account file) and calls onChange when it
// differs from the last one seen. A poll that cannot reach the server changes nothing.
class PostgresAccountWatch : public QObject {
public:
    PostgresAccountWatch(std::function<QFuture<CloudBackendResult<CloudAccount>>()> read,
                         std::function<void()> onChange, std::chrono::milliseconds pollInterval, QString file)
        : read_(std::move(read)), onChange_(std::move(onChange))
    {
        connect(&poll_, &QTimer::timeout, this, &PostgresAccountWatch::check);
        if (pollInterval.count() > 0)
            poll_.start(pollInterval);
        if (!file.isEmpty()) {
            watcher_.addPath(file);
            connect(&watcher_, &QFileSystemWatcher::fileChanged, this, [this, file] {
                if (!watcher_.files().contains(file))
                    watcher_.addPath(file);
                check();
            });
        }
        check();
    }

    void check()
    {
        if (pending_) {
            again_ = true;
            return;
        }
        pending_ = true;
        auto* watcher = new QFutureWatcher<CloudBackendResult<CloudAccount>>(this);
        connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
            watcher->deleteLater();
            pending_ = false;
            const auto result = watcher->result();
            if (result.value) {
                const bool changed = seen_ && !(*last_ == *result.value);
                last_ = *result.value;
                seen_ = true;
                if (changed)
                    onChange_();
            }
            if (std::exchange(again_, false))
                check();
        });
        watcher->setFuture(read_());
    }

private:
    std::function<QFuture<CloudBackendResult<CloudAccount>>()> read_;
    std::function<void()> onChange_;
    QTimer poll_;
    QFileSystemWatcher watcher_;
    std::optional<CloudAccount> last_;
    bool seen_ = false;
    bool pending_ = false;
    bool again_ = false;
};

// Clears the backend's recheck hook when the watch goes.
class WatchHandle : public QObject {
public:
    WatchHandle(std::shared_ptr<void> keep, std::function<void()> clear, std::unique_ptr<PostgresAccountWatch> watch)
        : keep_(std::move(keep)), clear_(std::move(clear)), watch_(std::move(watch))
    {}
    ~WatchHandle() override { clear_(); }

private:
    std::shared_ptr<void> keep_;
    std::function<void()> clear_;
    std::unique_ptr<PostgresAccountWatch> watch_;
};

}  // namespace

std::unique_ptr<QObject> PostgresCloudBackend::watchAccount(std::function<void()> onChange,
                                                            std::chrono::milliseconds pollInterval)
{
    std::weak_ptr<State> weak = state_;
    auto read = [weak, pollInterval]() -> QFuture<CloudBackendResult<CloudAccount>> {
        const auto state = weak.lock();
        const CloudBackendCall call{
            std::chrono::steady_clock::now()
                + std::max<std::chrono::milliseconds>(pollInterval * 10, std::chrono::seconds(10)),
            {}};
        if (!state)
            return QtFuture::makeReadyFuture(CloudBackendResult<CloudAccount>{});
        return State::start<CloudAccount>(
            state, call, [](State& reader, const CloudBackendCall& bounded) { return reader.account(bounded, false); });
    };
    auto watch = std::make_unique<PostgresAccountWatch>(std::move(read), std::move(onChange), pollInterval,
                                                        state_->accountFile);
    QPointer<PostgresAccountWatch> target(watch.get());
    {
        std::lock_guard lock(state_->watchMutex);
        state_->recheckAccount = [target] {
            QMetaObject::invokeMethod(
                target.data(),
                [target] {
                    if (target)
                        target->check();
                },
                Qt::QueuedConnection);
        };
    }
    auto clear = [state = state_] {
        std::lock_guard lock(state->watchMutex);
        state->recheckAccount = nullptr;
    };
    return std::make_unique<WatchHandle>(state_, std::move(clear), std::move(watch));
}

QFuture<CloudBackendResult<CloudZoneID>> PostgresCloudBackend::saveZone(const CloudZoneID& zone,
                                                                        const CloudBackendCall& call)
{
    return submit<CloudZoneID>(call, [zone](State& state, const CloudBackendCall& call) {
        requireValidZone(zone);
        return state.transaction(call, [&](PostgresConnection& connection) {
            connection.defer(
                "INSERT INTO pellora.zones(container, zone_owner, name, incarnation) VALUES($1, $2, $3, $4) "
                "ON CONFLICT (owner, container, zone_owner, name) DO UPDATE SET user_deleted = false, "
                "incarnation = EXCLUDED.incarnation WHERE pellora.zones.user_deleted",
                zoneParameters(state.container, zone).uuid(newIncarnation()));
            return zone;
        });
    });
}

QFuture<CloudBackendResult<CloudZoneID>> PostgresCloudBackend::fetchZone(const CloudZoneID& zone,
                                                                         const CloudBackendCall& call)
{
    return submit<CloudZoneID>(call, [zone](State& state, const CloudBackendCall& call) {
        requireValidZone(zone);
        return state.read(call, {state.zoneQuery(zone, false)}, [&](const std::vector<PostgresRows>& rows) {
            State::requiredZone(rows[0]);
            return zone;
        });
    });
}

QFuture<CloudBackendResult<CloudNoValue>> PostgresCloudBackend::deleteZone(const CloudZoneID& zone, bool byUser,
                                                                           const CloudBackendCall& call)
{
    return submit<CloudNoValue>(call, [zone, byUser](State& state, const CloudBackendCall& call) {
        requireValidZone(zone);
        return state.transaction(call, [&](PostgresConnection& connection) {
            state.requireZone(connection, zone, call, true);
            connection.defer("DELETE FROM pellora.records WHERE owner = session_user AND container = $1 "
                             "AND zone_owner = $2 AND zone = $3",
                             zoneParameters(state.container, zone));
            // Kept as a marker when the user removed it, so that later calls learn so.
            connection.defer(byUser ? "UPDATE pellora.zones SET user_deleted = true WHERE owner = session_user "
                                      "AND container = $1 AND zone_owner = $2 AND name = $3"
                                    : "DELETE FROM pellora.zones WHERE owner = session_user AND container = $1 "
                                      "AND zone_owner = $2 AND name = $3",
                             zoneParameters(state.container, zone));
            return CloudNoValue{};
        });
    });
}

QFuture<CloudBackendResult<CloudNoValue>> PostgresCloudBackend::expireChangeTokens(const CloudZoneID& zone,
                                                                                   const CloudBackendCall& call)
{
    return submit<CloudNoValue>(call, [zone](State& state, const CloudBackendCall& call) {
        requireValidZone(zone);
        return state.transaction(call, [&](PostgresConnection& connection) {
            state.requireZone(connection, zone, call, true);
            connection.defer("UPDATE pellora.zones SET incarnation = $4 WHERE owner = session_user "
                             "AND container = $1 AND zone_owner = $2 AND name = $3",
                             zoneParameters(state.container, zone).uuid(newIncarnation()));
            return CloudNoValue{};
        });
    });
}

QFuture<CloudBackendResult<std::vector<CloudRecordResult>>> PostgresCloudBackend::fetchRecords(
    const std::vector<CloudRecordID>& ids, const CloudBackendCall& call)
{
    return submit<std::vector<CloudRecordResult>>(call, [ids](State& state, const CloudBackendCall& call) {
        for (const auto& id : ids)
            requireValidRecordID(id);
        const std::vector<CloudZoneID> zones = distinctZones(ids);
        return state.read(call, state.zonesAndRecords(zones, ids, false), [&](const std::vector<PostgresRows>& rows) {
            const auto stored = State::zonesAndRecords(rows, zones, ids).second;
            std::vector<CloudRecordResult> results;
            results.reserve(ids.size());
            for (size_t i = 0; i < ids.size(); ++i) {
                const CloudRecordID& id = ids[i];
                if (stored[i]) {
                    results.push_back({id,
                                       CloudRecord::stored(stored[i]->type, id, stored[i]->tag,
                                                           CloudRecord::decodeFields(stored[i]->fields))});
                } else {
                    results.push_back({id, CloudError(Code::unknownItem, QStringLiteral("record not found"))});
                }
            }
            return results;
        });
    });
}

QFuture<CloudBackendResult<CloudZoneChanges>> PostgresCloudBackend::fetchZoneChanges(
    const CloudZoneID& zone, const std::optional<CloudServerChangeToken>& since, int resultsLimit,
    const CloudBackendCall& call)
{
    return submit<CloudZoneChanges>(call, [zone, since, resultsLimit](State& state, const CloudBackendCall& call) {
        requireValidZone(zone);
        const int limit = resultsLimit > 0 ? resultsLimit : defaultResultsLimit;
        const qint64 after = since ? since->sequence() : 0;
        // The zone and its changes together; the changes count only for a token that the zone's
        // row still accepts.
        const std::vector<PostgresStatement> queries{
            state.zoneQuery(zone, false),
            {"SELECT name, type, fields, tag, sequence, deleted FROM pellora.records WHERE owner = session_user "
             "AND container = $1 AND zone_owner = $2 AND zone = $3 AND sequence > $4 ORDER BY sequence LIMIT $5",
             zoneParameters(state.container, zone).int64(after).int64(qint64(limit) + 1)}};
        return state.read(call, queries, [&](const std::vector<PostgresRows>& answers) {
            const ZoneRow row = State::requiredZone(answers[0]);
            if (since && !(since->zoneID() == zone))
                throw CloudError(Code::invalidArguments, QStringLiteral("token of another zone"));
            if (since && (since->zoneIncarnation() != row.incarnation || since->sequence() > row.sequence))
                throw CloudError(Code::changeTokenExpired, QStringLiteral("change token expired"));
            const PostgresRows& rows = answers[1];
            CloudZoneChanges changes{{}, {}, {}, CloudServerChangeToken(zone, row.incarnation, row.sequence), false};
            const int count = std::min(rows.count(), limit);
            changes.moreComing = rows.count() > limit;
            for (int i = 0; i < count; ++i) {
                const CloudRecordID id{rows.text(i, 0), zone};
                if (rows.boolean(i, 5)) {
                    changes.deletedRecordIDs.push_back(id);
                    changes.deletedRecordTypes.push_back(rows.text(i, 1));
                } else {
                    changes.changedRecords.push_back(
                        {id,
                         CloudRecord::stored(rows.text(i, 1), id, rows.text(i, 3),
                                             CloudRecord::decodeFields(rows.bytes(i, 2)))});
                }
            }
            if (changes.moreComing)
                changes.token = CloudServerChangeToken(zone, row.incarnation, rows.int64(count - 1, 4));
            return changes;
        });
    });
}

QFuture<CloudBackendResult<CloudModifyResult>> PostgresCloudBackend::modifyRecords(
    const std::vector<CloudRecord>& saves, const std::vector<CloudRecordID>& deletes, CloudSavePolicy policy,
    const CloudBackendCall& call)
{
    return submit<CloudModifyResult>(call, [saves, deletes, policy](State& state, const CloudBackendCall& call) {
        const std::set<CloudRecordID> seen = checkedBatch(saves, deletes);
        if (saves.empty() && deletes.empty())
            return CloudModifyResult{};
        return state.transaction(call, [&](PostgresConnection& connection) {
            // Zones are locked in one order (the set's) by every writer: no deadlock between them.
            // The saved records as stored are read after the locks, in the same round trip.
            const std::vector<CloudZoneID> order = distinctZones(seen);
            std::vector<CloudRecordID> saved;
            for (const auto& record : saves)
                saved.push_back(record.recordID());
            const auto [rows, stored] = State::zonesAndRecords(
                connection.executeAll(state.zonesAndRecords(order, saved, true), call), order, saved);
            std::map<CloudZoneID, ZoneRow> zones;
            for (size_t i = 0; i < order.size(); ++i)
                zones.emplace(order[i], rows[i]);
            std::map<CloudRecordID, std::optional<StoredRecord>> storedByID;
            for (size_t i = 0; i < saved.size(); ++i)
                storedByID.emplace(saved[i], stored[i]);
            const std::vector<std::map<QString, CloudRecordValue>> newFields
                = fieldsAfterSaves(saves, deletes, policy, [&](const CloudRecordID& id) { return storedByID.at(id); });

            CloudModifyResult result;
            for (size_t i = 0; i < saves.size(); ++i) {
                const CloudRecord& record = saves[i];
                const CloudRecordID& id = record.recordID();
                const qint64 sequence = ++zones[id.zoneID].sequence;
                const QString tag = newChangeTag();
                connection.defer(
                    "INSERT INTO pellora.records(container, zone_owner, zone, name, type, fields, tag, sequence) "
                    "VALUES($1, $2, $3, $4, $5, $6, $7, $8) ON CONFLICT (owner, container, zone_owner, zone, name) "
                    "DO UPDATE SET type = EXCLUDED.type, fields = EXCLUDED.fields, tag = EXCLUDED.tag, "
                    "sequence = EXCLUDED.sequence, deleted = false",
                    recordParameters(state.container, id)
                        .text(record.recordType())
                        .bytes(CloudRecord::encodeFields(newFields[i]))
                        .text(tag)
                        .int64(sequence));
                result.savedRecords.push_back(
                    CloudRecord::stored(record.recordType(), id, tag, std::move(newFields[i])));
            }
            for (const auto& id : deletes) {
                const qint64 sequence = zones[id.zoneID].sequence + 1;
                const PostgresRows removed = connection.execute(
                    "UPDATE pellora.records SET deleted = true, fields = ''::bytea, tag = '', sequence = $5 "
                    "WHERE owner = session_user AND container = $1 AND zone_owner = $2 AND zone = $3 AND name = $4 "
                    "AND NOT deleted",
                    recordParameters(state.container, id).int64(sequence), call);
                if (removed.affected() > 0)
                    zones[id.zoneID].sequence = sequence;
                result.deletedRecordIDs.push_back(id);
            }
            // Sent with the commit.
            for (const auto& [zone, row] : zones) {
                connection.defer("UPDATE pellora.zones SET sequence = $4 WHERE owner = session_user "
                                 "AND container = $1 AND zone_owner = $2 AND name = $3",
                                 zoneParameters(state.container, zone).int64(row.sequence));
            }
            return result;
        });
    });
}

}  // namespace pellora
