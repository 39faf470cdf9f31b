#include "tests/fixtures/platform/CloudTestFixture.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <sys/stat.h>
#include <thread>

using namespace pellora;
using namespace pellora::test;
using namespace std::chrono_literals;
using Code = CloudError::Code;

namespace {

class CloudContainerTest : public CloudFixture {};

void writeRaw(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

}  // namespace

TEST_F(CloudContainerTest, AccountStatusAndUserComeFromTheAccountFile)
{
    struct Case {
        const char* name;
        std::optional<QByteArray> file;  // absent: no file
        CloudAccountStatus status;
        std::optional<Code> databaseError;  // what a database call meets
    };
    const Case cases[] = {
        {"signed in", QByteArray(R"({"status":"available","userRecordName":"_u1"})"), CloudAccountStatus::available,
         std::nullopt},
        {"no file", std::nullopt, CloudAccountStatus::noAccount, Code::notAuthenticated},
        {"signed out", QByteArray(R"({"status":"noAccount"})"), CloudAccountStatus::noAccount, Code::notAuthenticated},
        {"restricted", QByteArray(R"({"status":"restricted"})"), CloudAccountStatus::restricted,
         Code::permissionFailure},
        {"temporarily unavailable", QByteArray(R"({"status":"temporarilyUnavailable"})"),
         CloudAccountStatus::temporarilyUnavailable, Code::accountTemporarilyUnavailable},
        {"unknown status", QByteArray(R"({"status":"maybe"})"), CloudAccountStatus::couldNotDetermine,
         Code::notAuthenticated},
        {"available without user", QByteArray(R"({"status":"available"})"), CloudAccountStatus::couldNotDetermine,
         Code::notAuthenticated},
        {"not JSON", QByteArray("{"), CloudAccountStatus::couldNotDetermine, Code::notAuthenticated},
        {"not an object", QByteArray(R"(["available"])"), CloudAccountStatus::couldNotDetermine,
         Code::notAuthenticated},
        {"status not a text", QByteArray(R"({"status":1})"), CloudAccountStatus::couldNotDetermine,
         Code::notAuthenticated},
        {"user not a text", QByteArray(R"({"status":"available","userRecordName":7})"),
         CloudAccountStatus::couldNotDetermine, Code::notAuthenticated},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(accountFile());
        if (c.file)
            writeRaw(accountFile(), *c.file);
        EXPECT_EQ(wait(container->accountStatus({})), c.status);
        if (!c.databaseError) {
            EXPECT_EQ(wait(container->userRecordID({})).recordName, QStringLiteral("_u1"));
            EXPECT_NO_THROW(ensureZone());
        } else {
            EXPECT_EQ(cloudErrorOf(container->userRecordID({})).errorCase(), Code::notAuthenticated);
            EXPECT_EQ(cloudErrorOf(db().saveZone(zone, {})).errorCase(), *c.databaseError);
        }
    }
}

TEST_F(CloudContainerTest, AccountFileIsWrittenOwnerOnlyAndRefusesABadUserName)
{
    CloudAccount::write(accountFile(), {CloudAccountStatus::available, QStringLiteral("_u2")});
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(accountFile()).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(QFile::encodeName(containerDirectory()).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    EXPECT_THROW(CloudAccount::write(accountFile(), {CloudAccountStatus::available, QString()}), CloudError);
    EXPECT_THROW(CloudAccount::write(accountFile(), {CloudAccountStatus::available, QStringLiteral("a\nb")}),
                 CloudError);
    EXPECT_EQ(CloudAccount::read(accountFile()).userRecordName, QStringLiteral("_u2"));
    QFile written(accountFile());
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), QByteArray(R"({"status":"available","userRecordName":"_u2"})"));

    try {
        CloudAccount::write(containerDirectory() + QStringLiteral("/missing/account.json"),
                            {CloudAccountStatus::noAccount, {}});
        ADD_FAILURE() << "a file in a missing directory was written";
    } catch (const CloudError& error) {
        EXPECT_EQ(error.errorCase(), Code::internalError);
    }
}

TEST_F(CloudContainerTest, ContainerIdentifiersNeverLeaveTheRoot)
{
    for (const char* bad : {"", ".", "..", "../x", "a/b", "a b"})
        EXPECT_THROW(CloudContainer(QString::fromLatin1(bad), CloudContainerOptions{root(), 60s, 0ms}), CloudError)
            << bad;
    EXPECT_NO_THROW(CloudContainer(QStringLiteral("app.pellora-1_x"), CloudContainerOptions{root(), 60s, 0ms}));
}

TEST_F(CloudContainerTest, AContainerDirectoryThatCannotBeMadeIsAStoreFailure)
{
    writeRaw(scratch.file(QStringLiteral("file")), "in the way");
    try {
        CloudContainer blocked(containerName(), CloudContainerOptions{scratch.file(QStringLiteral("file")), 60s, 0ms});
        ADD_FAILURE() << "a container below a regular file";
    } catch (const CloudError& error) {
        EXPECT_EQ(error.errorCase(), Code::internalError);
        EXPECT_TRUE(error.debugDescription().contains(QLatin1String("notADirectory")))
            << qPrintable(error.debugDescription());
    }
}

TEST_F(CloudContainerTest, ACallThatNeverAnswersEndsAtItsDeadline)
{
    ensureZone();
    container->faults().neverAnswerNextCall(CloudOperation::fetchRecords);
    const CloudError error = cloudErrorOf(
        db().fetchRecords({id(QStringLiteral("r"))}, {}, CloudCallOptions{std::chrono::milliseconds(30)}));
    EXPECT_EQ(error.errorCase(), Code::networkFailure);

    container->setDefaultTimeout(30ms);
    container->faults().neverAnswerNextCall();
    EXPECT_EQ(cloudErrorOf(container->accountStatus({})).errorCase(), Code::networkFailure);
}

TEST_F(CloudContainerTest, StopTokenEndsACallWithCancellationError)
{
    ensureZone();
    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_THROW(wait(db().fetchRecords({id(QStringLiteral("r"))}, stopped.get_token())), CancellationError);
    EXPECT_THROW(wait(db().modifyRecords({newRecord(QStringLiteral("r"), QStringLiteral("x"))}, {},
                                         CloudSavePolicy::ifServerRecordUnchanged, stopped.get_token())),
                 CancellationError);
    EXPECT_EQ(wait(db().fetchRecords({id(QStringLiteral("r"))}, {})).at(0).error()->errorCase(), Code::unknownItem);

    // Stopped while waiting, from another thread, long before the deadline.
    std::stop_source source;
    container->faults().neverAnswerNextCall();
    std::thread stopper([&] {
        std::this_thread::sleep_for(20ms);
        source.request_stop();
    });
    EXPECT_THROW(wait(db().fetchZone(zone, source.get_token())), CancellationError);
    stopper.join();
}

TEST_F(CloudContainerTest, ScriptedErrorsCarryCodeAndRetryAfterOnce)
{
    ensureZone();
    struct Case {
        const char* name;
        CloudError error;
    };
    const Case cases[] = {
        {"network", CloudError(Code::networkUnavailable)},
        {"service", CloudError(Code::serviceUnavailable, {}, 3.0)},
        {"rate limit with retry-after", CloudError(Code::requestRateLimited, {}, 30.0)},
        {"rate limit without retry-after", CloudError(Code::requestRateLimited)},
        {"zone busy", CloudError(Code::zoneBusy, {}, 3.0)},
        {"cancelled by the service", CloudError(Code::operationCancelled)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        container->faults().failNextCall(c.error, CloudOperation::fetchZoneChanges);
        EXPECT_NO_THROW(wait(db().fetchZone(zone, {})));  // another operation is not affected
        const CloudError error = cloudErrorOf(db().fetchZoneChanges(zone, std::nullopt, 100, {}));
        EXPECT_EQ(error.errorCase(), c.error.errorCase());
        EXPECT_EQ(error.retryAfterSeconds(), c.error.retryAfterSeconds());
        EXPECT_NO_THROW(wait(db().fetchZoneChanges(zone, std::nullopt, 100, {})));
    }
}

TEST_F(CloudContainerTest, AWriteCanLandWhileTheCallReportsFailure)
{
    ensureZone();
    container->faults().failNextCall(CloudError(Code::networkFailure), CloudOperation::modifyRecords,
                                     CloudFaultInjector::Timing::afterWrite);
    EXPECT_EQ(cloudErrorOf(db().modifyRecords({newRecord(QStringLiteral("r"), QStringLiteral("x"))}, {},
                                              CloudSavePolicy::ifServerRecordUnchanged, {}))
                  .errorCase(),
              Code::networkFailure);
    EXPECT_TRUE(wait(db().fetchRecords({id(QStringLiteral("r"))}, {})).at(0).succeeded());

    container->faults().failNextCall(CloudError(Code::serviceUnavailable), CloudOperation::modifyRecords);
    cloudErrorOf(db().modifyRecords({newRecord(QStringLiteral("s"), QStringLiteral("x"))}, {},
                                    CloudSavePolicy::ifServerRecordUnchanged, {}));
    EXPECT_FALSE(wait(db().fetchRecords({id(QStringLiteral("s"))}, {})).at(0).succeeded());
}

TEST_F(CloudContainerTest, ARecordFaultFailsItsBatchOrItsResult)
{
    ensureZone();
    const CloudRecord a = newRecord(QStringLiteral("a"), QStringLiteral("1"));
    const CloudRecord b = newRecord(QStringLiteral("b"), QStringLiteral("2"));
    container->faults().failRecord(b.recordID(), CloudError(Code::quotaExceeded));
    const CloudError error = cloudErrorOf(db().modifyRecords({a, b}, {}, CloudSavePolicy::ifServerRecordUnchanged, {}));
    EXPECT_EQ(error.errorCase(), Code::partialFailure);
    EXPECT_EQ(error.partialError(a.recordID())->errorCase(), Code::batchRequestFailed);
    EXPECT_EQ(error.partialError(b.recordID())->errorCase(), Code::quotaExceeded);
    EXPECT_FALSE(wait(db().fetchRecords({a.recordID()}, {})).at(0).succeeded());

    save({a, b});
    container->faults().failRecord(a.recordID(), CloudError(Code::requestRateLimited, {}, 5.0));
    const auto results = wait(db().fetchRecords({a.recordID(), b.recordID()}, {}));
    EXPECT_EQ(results[0].error()->errorCase(), Code::requestRateLimited);
    EXPECT_EQ(results[0].error()->retryAfterSeconds(), 5.0);
    EXPECT_TRUE(results[1].succeeded());
}

TEST_F(CloudContainerTest, ACallOutlivesItsContainerAndDatabaseHandle)
{
    ensureZone();
    save(newRecord(QStringLiteral("r"), QStringLiteral("x")));
    container->faults().failRecord(id(QStringLiteral("r")), CloudError(Code::serviceUnavailable));
    auto call = container->privateCloudDatabase().fetchRecords({id(QStringLiteral("r"))}, {});
    container.reset();
    const auto results = wait(std::move(call));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].error()->errorCase(), Code::serviceUnavailable);
}
