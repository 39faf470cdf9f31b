#include "tests/fixtures/platform/CloudTestFixture.h"

#include "platform/cloud/PostgresCloudBackend.h"
#include "platform/cloud/PostgresCloudSchema.h"
#include "platform/cloud/PostgresConnection.h"
#include "platform/foundation/ScopeGuard.h"

#include <QSignalSpy>
#include <QTest>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace pellora;
using namespace pellora::test;
using namespace std::chrono_literals;
using Code = CloudError::Code;

namespace {

CloudBackendCall within(std::chrono::milliseconds timeout)
{
    return CloudBackendCall{std::chrono::steady_clock::now() + timeout, {}};
}

// The networked backend's own behaviour: accounts as roles, TLS, the server's errors and faults.
class CloudPostgresTest : public CloudFixture {
protected:
    void SetUp() override
    {
        backendKind = CloudBackendKind::postgres;
        CloudFixture::SetUp();
        ensureZone();
    }
    void TearDown() override { PostgresCloudBackend::closeIdleConnections(); }

    PostgresTestServer& server() { return sharedPostgresServer(); }

    // A container of the same identifier in another home, signed in as another account.
    std::unique_ptr<CloudContainer> otherAccount(const QString& user, std::chrono::milliseconds poll = 0ms)
    {
        const QString folder = CloudContainer::directory(containerName(), otherRoot.path());
        QDir().mkpath(folder);
        CloudAccount::write(folder + QStringLiteral("/account.json"),
                            {CloudAccountStatus::available, user, postgresAccount(user)});
        CloudContainerOptions options;
        options.rootDirectory = otherRoot.path();
        options.accountPollInterval = poll;
        options.serverPassword = postgresTestPassword;
        return std::make_unique<CloudContainer>(containerName(), options);
    }

    std::unique_ptr<PostgresConnection> connectAs(const CloudServerAddress& address, const QByteArray& password)
    {
        return PostgresConnection::open(address, password, within(10s));
    }

    // Holds the zone's row locked by the administrator until release() or the connection ends,
    // so that every write to the zone waits.
    struct ZoneLock {
        std::unique_ptr<PostgresConnection> connection;
        // Ends the lock, whether or not its connection survived the fault.
        void release()
        {
            try {
                connection->execute("ROLLBACK", within(10s));
            } catch (const CloudError&) {}
            connection.reset();
        }
    };
    ZoneLock lockZone()
    {
        ZoneLock lock{connectAs(server().adminAddress(), server().adminPassword())};
        lock.connection->execute("BEGIN", within(10s));
        lock.connection->execute("SELECT 1 FROM pellora.zones WHERE container = $1 FOR UPDATE",
                                 PostgresParameters().text(containerName()), within(10s));
        return lock;
    }

    // Waits until a statement of the role waits for a lock (the call is inside its transaction).
    void waitForBlockedStatement(const QString& role)
    {
        for (int i = 0; i < 500; ++i) {
            if (server().adminSql(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE usename = '%1' "
                                                 "AND wait_event_type = 'Lock'")
                                      .arg(role))
                != QLatin1String("0"))
                return;
            std::this_thread::sleep_for(10ms);
        }
        ADD_FAILURE() << "no statement of " << qPrintable(role) << " ever waited";
    }

    QStringList feedNames()
    {
        QStringList names;
        for (const auto& result : wait(db().fetchZoneChanges(zone, std::nullopt, 100, {})).changedRecords)
            names << result.recordID.recordName;
        return names;
    }

    ScratchDirectory otherRoot;
};

}  // namespace

TEST_F(CloudPostgresTest, OneAccountCannotReachAnotherThroughAnyCall)
{
    auto other = otherAccount(QStringLiteral("_userB"));
    CloudDatabase theirs = other->privateCloudDatabase();
    wait(theirs.saveZone(zone, {}));
    CloudRecord secret(QStringLiteral("TestRecord"), id(QStringLiteral("secret")));
    secret.setField(QStringLiteral("text"), QStringLiteral("B's"));
    wait(theirs.modifyRecords({secret}, {}, CloudSavePolicy::ifServerRecordUnchanged, {}));
    const CloudServerChangeToken theirToken = wait(theirs.fetchZoneChanges(zone, std::nullopt, 100, {})).token;
    const CloudZoneID onlyTheirs{QStringLiteral("TheirZone"), CloudZoneID::defaultOwnerName()};
    wait(theirs.saveZone(onlyTheirs, {}));

    // A, in the same container with the same zone and record names, sees and touches only its own.
    EXPECT_EQ(cloudErrorOf(db().fetchZone(onlyTheirs, {})).errorCase(), Code::zoneNotFound);
    EXPECT_EQ(cloudErrorOf(db().deleteZone(onlyTheirs, {})).errorCase(), Code::zoneNotFound);
    EXPECT_EQ(cloudErrorOf(db().expireChangeTokens(onlyTheirs, {})).errorCase(), Code::zoneNotFound);
    EXPECT_EQ(wait(db().fetchRecords({id(QStringLiteral("secret"))}, {})).at(0).error()->errorCase(),
              Code::unknownItem);
    EXPECT_TRUE(wait(db().fetchZoneChanges(zone, std::nullopt, 100, {})).changedRecords.empty());
    EXPECT_EQ(cloudErrorOf(db().fetchZoneChanges(zone, theirToken, 100, {})).errorCase(), Code::changeTokenExpired);
    CloudRecord overwrite(QStringLiteral("TestRecord"), id(QStringLiteral("secret")));
    overwrite.setField(QStringLiteral("text"), QStringLiteral("A's"));
    wait(db().modifyRecords({overwrite}, {}, CloudSavePolicy::allKeys, {}));
    wait(db().modifyRecords({}, {id(QStringLiteral("secret"))}, CloudSavePolicy::ifServerRecordUnchanged, {}));
    wait(db().expireChangeTokens(zone, {}));
    wait(db().deleteZone(zone, {}));

    const auto kept = wait(theirs.fetchRecords({id(QStringLiteral("secret"))}, {}));
    ASSERT_TRUE(kept.at(0).succeeded());
    EXPECT_EQ(kept[0].record()->stringField(QStringLiteral("text")), QStringLiteral("B's"));
    EXPECT_NO_THROW(wait(theirs.fetchZoneChanges(zone, theirToken, 100, {})));
    EXPECT_NO_THROW(wait(theirs.fetchZone(onlyTheirs, {})));
}

TEST_F(CloudPostgresTest, HandWrittenSqlOnOneAccountsConnectionReachesNothingOfAnother)
{
    auto other = otherAccount(QStringLiteral("_userB"));
    wait(other->privateCloudDatabase().saveZone(zone, {}));
    CloudRecord secret(QStringLiteral("TestRecord"), id(QStringLiteral("secret")));
    secret.setField(QStringLiteral("text"), QStringLiteral("B's"));
    wait(other->privateCloudDatabase().modifyRecords({secret}, {}, CloudSavePolicy::ifServerRecordUnchanged, {}));
    save(newRecord(QStringLiteral("mine"), QStringLiteral("A's")));

    auto connection = connectAs(postgresAccount(QStringLiteral("_userA")), "pw-usera");
    struct Case {
        const char* sql;
        std::optional<qint64> rows;  // rows seen or touched; absent: the server refuses it
    };
    const Case cases[] = {
        {"SELECT 1 FROM pellora.records", 1},
        {"SELECT 1 FROM pellora.zones", 1},
        {"SELECT 1 FROM pellora.records WHERE owner = 'userb'", 0},
        {"UPDATE pellora.records SET tag = 'x'", 1},
        {"UPDATE pellora.zones SET incarnation = gen_random_uuid()", 1},
        {"DELETE FROM pellora.records WHERE owner = 'userb'", 0},
        {"UPDATE pellora.records SET owner = 'userb'", std::nullopt},
        {"INSERT INTO pellora.records(owner, container, zone_owner, zone, name, type, fields, tag, sequence) "
         "VALUES('userb', 'c', 'o', 'z', 'n', 't', '', 't', 1)",
         std::nullopt},
        {"INSERT INTO pellora.account_quotas VALUES('usera', 1000000)", std::nullopt},
        {"ALTER TABLE pellora.records DISABLE ROW LEVEL SECURITY", std::nullopt},
        {"DROP POLICY own_rows ON pellora.records", std::nullopt},
        {"TRUNCATE pellora.records", std::nullopt},
        {"SET ROLE userb", std::nullopt},
        {"SET SESSION AUTHORIZATION userb", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        connection->execute("BEGIN", within(10s));
        try {
            const PostgresRows rows = connection->execute(c.sql, within(10s));
            if (!c.rows)
                ADD_FAILURE() << "the server allowed it";
            else
                EXPECT_EQ(std::max<qint64>(rows.count(), rows.affected()), *c.rows);
        } catch (const CloudError&) {
            EXPECT_FALSE(c.rows.has_value()) << "refused";
        }
        // Each statement is tried, then undone, so that the next one meets the same rows.
        connection->execute("ROLLBACK", within(10s));
    }
    // Turning row security off is allowed, but then every query that it would filter fails.
    connection->execute("SET row_security = off", within(10s));
    EXPECT_THROW(connection->execute("SELECT 1 FROM pellora.records", within(10s)), CloudError);
    const auto kept = wait(other->privateCloudDatabase().fetchRecords({id(QStringLiteral("secret"))}, {}));
    ASSERT_TRUE(kept.at(0).succeeded());
    EXPECT_EQ(kept[0].record()->stringField(QStringLiteral("text")), QStringLiteral("B's"));
}

TEST_F(CloudPostgresTest, ConnectionsUseVerifiedTlsUnlessTheAddressSaysPlain)
{
    CloudServerAddress address = postgresAccount(QStringLiteral("_userA"));
    auto tls = connectAs(address, "pw-usera");
    EXPECT_TRUE(tls->execute("SELECT ssl FROM pg_stat_ssl WHERE pid = pg_backend_pid()", within(10s)).boolean(0, 0));

    address.caFile.clear();  // the system trust store does not know the test CA
    try {
        connectAs(address, "pw-usera");
        ADD_FAILURE() << "a server certificate of an unknown CA was accepted";
    } catch (const CloudError& error) {
        EXPECT_EQ(error.errorCase(), Code::networkFailure);
    }
    address.host = QStringLiteral("localhost");  // not a name the certificate holds
    address.caFile = server().caFile();
    EXPECT_THROW(connectAs(address, "pw-usera"), CloudError);

    address = postgresAccount(QStringLiteral("_userA"));
    address.sslMode = CloudServerAddress::disable();
    auto plain = connectAs(address, "pw-usera");
    EXPECT_FALSE(plain->execute("SELECT ssl FROM pg_stat_ssl WHERE pid = pg_backend_pid()", within(10s)).boolean(0, 0));
}

TEST_F(CloudPostgresTest, ServerAddressesParseWithoutEverTakingAPassword)
{
    struct Case {
        const char* uri;
        std::optional<CloudServerAddress> address;  // absent: refused
    };
    const Case cases[] = {
        {"postgresql://alice@db.example:6543/pellora",
         CloudServerAddress{QStringLiteral("db.example"),
                            6543,
                            QStringLiteral("pellora"),
                            QStringLiteral("alice"),
                            CloudServerAddress::verifyFull(),
                            {}}},
        {"postgresql://alice@db.example/pellora",
         CloudServerAddress{QStringLiteral("db.example"),
                            5432,
                            QStringLiteral("pellora"),
                            QStringLiteral("alice"),
                            CloudServerAddress::verifyFull(),
                            {}}},
        {"postgresql://alice@10.0.0.2/pellora?sslmode=disable",
         CloudServerAddress{QStringLiteral("10.0.0.2"),
                            5432,
                            QStringLiteral("pellora"),
                            QStringLiteral("alice"),
                            CloudServerAddress::disable(),
                            {}}},
        {"postgresql://alice:hunter2@db.example/pellora", std::nullopt},
        {"postgresql://alice:@db.example/pellora", std::nullopt},
        {"postgresql://db.example/pellora", std::nullopt},
        {"postgresql://alice@db.example/", std::nullopt},
        {"https://alice@db.example/pellora", std::nullopt},
        {"postgresql://alice@db.example/pellora?sslmode=prefer", std::nullopt},
        {"postgresql://alice@db.example/pellora?host=/tmp", std::nullopt},
        {"postgresql://al%27ice@db.example/pellora", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        try {
            const CloudServerAddress parsed = CloudServerAddress::parse(QString::fromUtf8(c.uri));
            ASSERT_TRUE(c.address.has_value()) << "accepted";
            EXPECT_EQ(parsed, *c.address);
            EXPECT_EQ(CloudServerAddress::fromJson(parsed.toJson()), parsed);
        } catch (const CloudError& error) {
            EXPECT_FALSE(c.address.has_value()) << qPrintable(error.message());
            EXPECT_EQ(error.errorCase(), Code::invalidArguments);
            EXPECT_FALSE(error.debugDescription().contains(QLatin1String("hunter2")));
        }
    }
    const CloudAccount stored(CloudAccountStatus::available, QStringLiteral("_u"),
                              CloudServerAddress::parse(QStringLiteral("postgresql://alice@db.example/pellora")));
    CloudAccount::write(accountFile(), stored);
    EXPECT_EQ(CloudAccount::read(accountFile()), stored);
    EXPECT_EQ(stored.server->displayName(), QStringLiteral("alice@db.example:5432/pellora"));
}

TEST_F(CloudPostgresTest, RefusedSignInsAndUnreachableServersGiveTheDocumentedCodes)
{
    const CloudServerAddress address = postgresAccount(QStringLiteral("_userA"));
    CloudServerAddress closed = address;
    closed.port = 1;  // nothing listens there
    struct Case {
        const char* name;
        CloudServerAddress address;
        QByteArray password;
        Code code;
        bool retryAfter;
    };
    const Case cases[] = {
        {"wrong password", address, "wrong", Code::notAuthenticated, false},
        {"unknown role", server().accountAddress(QStringLiteral("nobody")), "x", Code::notAuthenticated, false},
        {"nothing listening", closed, "pw-usera", Code::serviceUnavailable, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            PostgresCloudBackend::checkSignIn(c.address, c.password, 10s);
            ADD_FAILURE() << "signed in";
        } catch (const CloudError& error) {
            EXPECT_EQ(error.errorCase(), c.code);
            EXPECT_EQ(error.retryAfterSeconds().has_value(), c.retryAfter);
            EXPECT_FALSE(error.debugDescription().contains(QLatin1String(c.password)));
            EXPECT_FALSE(error.debugDescription().contains(c.address.user));
        }
    }
    EXPECT_NO_THROW(PostgresCloudBackend::checkSignIn(address, "pw-usera", 10s));
}

// A call still on a worker when its backend goes (the account watch's first check, here stuck
// opening a connection to a server that never answers) is stopped and has ended, its socket
// closed, when the backend's destructor returns: nothing of it runs on into the process's exit.
TEST_F(CloudPostgresTest, ABackendEndsOnlyAfterItsCallsStillRunningHaveStopped)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    const ScopeGuard closeListener([&] { ::close(listener); });
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof local;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&local), &length), 0);

    CloudServerAddress silent = postgresAccount(QStringLiteral("_userA"));
    silent.host = QStringLiteral("127.0.0.1");
    silent.port = ntohs(local.sin_port);
    silent.sslMode = CloudServerAddress::disable();
    auto backend = std::make_unique<PostgresCloudBackend>(
        silent, [](const CloudServerAddress&) { return std::optional<QByteArray>("pw-usera"); }, containerName());
    auto watch = backend->watchAccount([] {}, 0ms);

    pollfd waiting{listener, POLLIN, 0};
    ASSERT_EQ(::poll(&waiting, 1, 10000), 1) << "the check never connected";
    const int accepted = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    const ScopeGuard closeAccepted([&] { ::close(accepted); });
    pollfd startup{accepted, POLLIN, 0};
    ASSERT_EQ(::poll(&startup, 1, 10000), 1) << "no startup message";

    watch.reset();
    backend.reset();
    char buffer[512];
    ssize_t received = 0;
    while ((received = ::recv(accepted, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {}
    EXPECT_EQ(received, 0) << "the connection is still open after the backend ended";
}

TEST_F(CloudPostgresTest, ADisabledRoleOrAChangedPasswordMakesTheAccountUnavailableAndNotifies)
{
    auto other = otherAccount(QStringLiteral("_userC"), 20ms);
    QSignalSpy spy(other.get(), &CloudContainer::accountChanged);
    EXPECT_EQ(wait(other->accountStatus({})), CloudAccountStatus::available);
    wait(other->privateCloudDatabase().saveZone(zone, {}));
    QTest::qWait(100);
    spy.clear();

    server().adminSql(QStringLiteral("ALTER ROLE userc NOLOGIN"));
    ASSERT_TRUE(spy.wait(5000));
    EXPECT_EQ(wait(other->accountStatus({})), CloudAccountStatus::noAccount);
    EXPECT_EQ(cloudErrorOf(other->privateCloudDatabase().fetchZone(zone, {})).errorCase(), Code::notAuthenticated);

    server().adminSql(QStringLiteral("ALTER ROLE userc LOGIN"));
    ASSERT_TRUE(spy.wait(5000));
    EXPECT_EQ(wait(other->accountStatus({})), CloudAccountStatus::available);

    server().adminSql(QStringLiteral("ALTER ROLE userc PASSWORD NULL"));
    ASSERT_TRUE(spy.wait(5000));
    EXPECT_EQ(wait(other->accountStatus({})), CloudAccountStatus::noAccount);
    server().addAccount(QStringLiteral("userc"), "pw-userc");
}

// Account checks may answer from what the server confirmed while the connections it was confirmed
// on stay open and the credentials stay the same; any drop, failed connection or change of the
// account file or password asks the server again. The role is refused new sign-ins (open
// connections stay signed in), so only an answer from the server says noAccount.
TEST_F(CloudPostgresTest, AConfirmedAccountIsAskedAgainAfterADropAFailureOrNewCredentials)
{
    const QString user = QStringLiteral("_userD");
    const CloudServerAddress address = postgresAccount(user);
    struct Case {
        const char* name;
        std::function<void(CloudContainer&, const QString& file, QByteArray& password)> event;
        CloudAccountStatus expected;
    };
    const Case cases[] = {
        {"idle connections closed",
         [](CloudContainer&, const QString&, QByteArray&) { PostgresCloudBackend::closeIdleConnections(); },
         CloudAccountStatus::noAccount},
        {"a call refused by the server",
         [this](CloudContainer& other, const QString&, QByteArray&) {
             EXPECT_EQ(cloudErrorOf(other.privateCloudDatabase().fetchZone(zone, {})).errorCase(),
                       Code::notAuthenticated);
         },
         CloudAccountStatus::noAccount},
        {"another password", [](CloudContainer&, const QString&, QByteArray& password) { password = "pw-changed"; },
         CloudAccountStatus::noAccount},
        {"the account file rewritten",
         [address](CloudContainer&, const QString& file, QByteArray&) {
             CloudAccount::write(file, {CloudAccountStatus::available, QStringLiteral("_userD2"), address});
         },
         CloudAccountStatus::noAccount},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = CloudContainer::directory(containerName(), otherRoot.path());
        QDir().mkpath(folder);
        const QString file = folder + QStringLiteral("/account.json");
        CloudAccount::write(file, {CloudAccountStatus::available, user, address});
        auto password = std::make_shared<QByteArray>("pw-userd");
        CloudContainerOptions options;
        options.rootDirectory = otherRoot.path();
        options.serverPassword = [password](const CloudServerAddress&) { return std::optional(*password); };
        CloudContainer other(containerName(), options);
        EXPECT_EQ(wait(other.accountStatus({})), CloudAccountStatus::available);
        wait(other.privateCloudDatabase().saveZone(zone, {}));

        server().adminSql(QStringLiteral("ALTER ROLE userd NOLOGIN"));
        const ScopeGuard restore([this] { server().adminSql(QStringLiteral("ALTER ROLE userd LOGIN")); });
        c.event(other, file, *password);
        EXPECT_EQ(wait(other.accountStatus({})), c.expected);
        PostgresCloudBackend::closeIdleConnections();
    }
}

TEST_F(CloudPostgresTest, TheAccountsQuotaOnTheServerGivesQuotaExceededAndKeepsWhatIsStored)
{
    save(newRecord(QStringLiteral("a"), QStringLiteral("1")));
    // Room for one more live record of the account, in whichever container.
    server().adminSql(QStringLiteral("INSERT INTO pellora.account_quotas SELECT 'usera', count(*) + 1 "
                                     "FROM pellora.records WHERE owner = 'usera' AND NOT deleted"));
    const ScopeGuard lift([&] { server().adminSql(QStringLiteral("DELETE FROM pellora.account_quotas")); });
    CloudRecord b = save(newRecord(QStringLiteral("b"), QStringLiteral("2")));
    const CloudError error = cloudErrorOf(db().modifyRecords(
        {newRecord(QStringLiteral("c"), QStringLiteral("3")), newRecord(QStringLiteral("d"), QStringLiteral("4"))}, {},
        CloudSavePolicy::ifServerRecordUnchanged, {}));
    EXPECT_EQ(error.errorCase(), Code::quotaExceeded);
    b.setField(QStringLiteral("text"), QStringLiteral("2b"));
    EXPECT_NO_THROW(save(b));  // changing a stored record needs no room
    EXPECT_EQ(feedNames(), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
}

TEST_F(CloudPostgresTest, StatementsSentTogetherRunInOrderAndStopAtTheFirstFailure)
{
    auto connection = connectAs(server().adminAddress(), server().adminPassword());
    // A sequence moves on whatever becomes of the transaction: it shows which statements ran.
    connection->execute("CREATE TEMPORARY SEQUENCE ran", within(10s));
    connection->execute("CREATE TEMPORARY TABLE steps(n int8 PRIMARY KEY)", within(10s));
    connection->execute("BEGIN", within(10s));
    connection->defer("INSERT INTO steps VALUES(1)");
    connection->defer("INSERT INTO steps VALUES($1)", std::move(PostgresParameters().int64(2)));
    EXPECT_FALSE(connection->isUsable()) << "a connection with statements not yet sent is not pooled";
    const std::vector<PostgresRows> answers = connection->executeAll(
        {{"SELECT count(*)::int8 FROM steps", {}}, {"INSERT INTO steps VALUES(3) RETURNING n * 10", {}}}, within(10s));
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].int64(0, 0), 2) << "the deferred statements ran first";
    EXPECT_EQ(answers[1].int64(0, 0), 30);

    // A deferred statement that fails fails the next call, and nothing after it runs.
    connection->defer("INSERT INTO steps VALUES(1)");
    connection->defer("SELECT nextval('ran')");
    try {
        connection->executeAll({{"SELECT nextval('ran')", {}}, {"SELECT 1::int8", {}}}, within(10s));
        ADD_FAILURE() << "the duplicate row was accepted";
    } catch (const CloudError& error) {
        EXPECT_EQ(error.errorCase(), Code::internalError);
        EXPECT_TRUE(error.message().contains(QLatin1String("23505"))) << qPrintable(error.message());
    }
    ASSERT_TRUE(connection->canRollBack());
    connection->execute("ROLLBACK", within(10s));
    EXPECT_TRUE(connection->isUsable());
    EXPECT_EQ(connection->execute("SELECT nextval('ran')", within(10s)).int64(0, 0), 1);

    // Dropped statements are never sent.
    connection->execute("BEGIN", within(10s));
    connection->defer("SELECT nextval('ran')");
    connection->discardDeferred();
    connection->execute("COMMIT", within(10s));
    EXPECT_EQ(connection->execute("SELECT nextval('ran')", within(10s)).int64(0, 0), 2);
}

TEST_F(CloudPostgresTest, ABatchOfLargeAnswersAndLargeStatementsDoesNotWaitOnItself)
{
    // Far more than the sockets of both sides buffer: the server sends the first answer while the
    // second statement is still being sent, and takes no more of it until the answer is read.
    constexpr qint64 size = 32 * 1024 * 1024;
    auto connection = connectAs(server().adminAddress(), server().adminPassword());
    const std::vector<PostgresRows> answers
        = connection->executeAll({{"SELECT repeat('x', $1::int8::int)", PostgresParameters().int64(size)},
                                  {"SELECT length($1)::int8", PostgresParameters().bytes(QByteArray(size, 'y'))}},
                                 within(30s));
    EXPECT_EQ(answers[0].raw(0, 0).size(), size);
    EXPECT_EQ(answers[1].int64(0, 0), size);
}

TEST_F(CloudPostgresTest, KeptStatementsArePreparedOncePerSessionAndOutliveFailedTransactions)
{
    auto connection = connectAs(server().adminAddress(), server().adminPassword());
    connection->keepStatementsPrepared();
    const auto prepared = [&](const char* sql) {
        return connection
            ->execute("SELECT count(*)::int8 FROM pg_prepared_statements WHERE statement = $1",
                      PostgresParameters().text(QString::fromLatin1(sql)), within(10s))
            .int64(0, 0);
    };
    const auto run = [&](const char* sql, qint64 value) {
        return connection->execute(sql, PostgresParameters().int64(value), within(10s)).int64(0, 0);
    };

    EXPECT_EQ(run("SELECT $1::int8 + 1", 1), 2);
    EXPECT_EQ(run("SELECT $1::int8 + 1", 2), 3);
    EXPECT_EQ(prepared("SELECT $1::int8 + 1"), 1);
    // The same text with parameters of another type is another statement.
    EXPECT_EQ(connection->execute("SELECT $1", PostgresParameters().int64(7), within(10s)).int64(0, 0), 7);
    EXPECT_EQ(
        connection->execute("SELECT $1", PostgresParameters().text(QStringLiteral("seven")), within(10s)).text(0, 0),
        QStringLiteral("seven"));

    // Prepared in a transaction that is rolled back: still there.
    connection->execute("BEGIN", within(10s));
    EXPECT_EQ(run("SELECT $1::int8 - 1", 1), 0);
    connection->execute("ROLLBACK", within(10s));
    EXPECT_EQ(run("SELECT $1::int8 - 1", 5), 4);

    // Not prepared when an earlier statement of the batch failed: prepared when it next runs.
    connection->execute("BEGIN", within(10s));
    EXPECT_THROW(connection->executeAll({{"SELECT 1 / 0", {}}, {"SELECT $1::int8 * 2", PostgresParameters().int64(1)}},
                                        within(10s)),
                 CloudError);
    connection->execute("ROLLBACK", within(10s));
    EXPECT_EQ(prepared("SELECT $1::int8 * 2"), 0);
    EXPECT_EQ(run("SELECT $1::int8 * 2", 21), 42);
    EXPECT_EQ(prepared("SELECT $1::int8 * 2"), 1);
}

TEST_F(CloudPostgresTest, ASchemaNewerThanThisBuildIsRefusedWithBothVersions)
{
    server().adminSql(QStringLiteral("UPDATE pellora.schema_version SET version = version + 1"));
    PostgresCloudBackend::closeIdleConnections();
    const CloudError error = cloudErrorOf(db().fetchZone(zone, {}));
    EXPECT_EQ(error.errorCase(), Code::internalError);
    EXPECT_TRUE(error.message().contains(QLatin1String("newer"))) << qPrintable(error.message());
    EXPECT_THROW(PostgresCloudSchema::install(server().adminAddress(), server().adminPassword()), CloudError);

    server().adminSql(QStringLiteral("UPDATE pellora.schema_version SET version = version - 1"));
    // Installing again over a current schema changes nothing.
    EXPECT_NO_THROW(PostgresCloudSchema::install(server().adminAddress(), server().adminPassword()));
    EXPECT_NO_THROW(wait(db().fetchZone(zone, {})));
}

TEST_F(CloudPostgresTest, FaultsDuringAWriteEndInTheDocumentedErrorWithNothingLostOrDoubled)
{
    struct Case {
        const char* name;
        std::function<void(PostgresTestServer&)> fault;  // run while the write waits for its lock
        std::optional<std::chrono::milliseconds> timeout;
    };
    const Case cases[] = {
        {"server restarted", [](PostgresTestServer& server) { server.restart(); }, std::nullopt},
        {"connection killed",
         [](PostgresTestServer& server) {
             server.adminSql(QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                                            "WHERE usename = 'usera'"));
         },
         std::nullopt},
        {"statement held past its timeout", nullptr, 300ms},
    };
    int attempt = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QStringLiteral("job-%1").arg(++attempt);
        ZoneLock lock = lockZone();
        auto call
            = db().modifyRecords({newRecord(name, QStringLiteral("x"))}, {}, CloudSavePolicy::ifServerRecordUnchanged,
                                 {}, CloudCallOptions{c.timeout.value_or(30s)});
        std::thread fault([&] {
            waitForBlockedStatement(QStringLiteral("usera"));
            if (c.fault)
                c.fault(server());
        });
        const CloudError error = cloudErrorOf(std::move(call));
        fault.join();
        EXPECT_EQ(error.errorCase(), Code::networkFailure);
        if (c.fault) {
            EXPECT_TRUE(error.retryAfterSeconds().has_value());
        }
        lock.release();
        // The statement is gone from the server, not waiting to land later.
        EXPECT_EQ(server().adminSql(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE usename = 'usera' "
                                                   "AND state = 'active'")),
                  QStringLiteral("0"));
        EXPECT_FALSE(feedNames().contains(name));
        // Trying again saves it once.
        save(newRecord(name, QStringLiteral("x")));
        EXPECT_EQ(feedNames().count(name), 1);
    }
}

TEST_F(CloudPostgresTest, AServerDownLongerThanARetryGivesServiceUnavailableUntilItIsBack)
{
    save(newRecord(QStringLiteral("before"), QStringLiteral("x")));
    server().stop();
    for (int i = 0; i < 2; ++i) {
        const CloudError error = cloudErrorOf(db().fetchZone(zone, {}));
        EXPECT_TRUE(error.errorCase() == Code::serviceUnavailable || error.errorCase() == Code::networkFailure)
            << qPrintable(error.caseName());
        EXPECT_TRUE(error.retryAfterSeconds().has_value());
    }
    EXPECT_EQ(cloudErrorOf(db().modifyRecords({newRecord(QStringLiteral("during"), QStringLiteral("x"))}, {},
                                              CloudSavePolicy::ifServerRecordUnchanged, {}))
                  .errorCase(),
              Code::serviceUnavailable);
    server().start();
    EXPECT_EQ(feedNames(), QStringList{QStringLiteral("before")});
}
