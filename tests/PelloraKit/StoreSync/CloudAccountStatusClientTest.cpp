/*
 * Checks how the client turns the account state of a cloud container into an availability, using
 * real containers rooted in a scratch directory. A test writes an account file, asks the client
 * and compares the answer. The factory given to the client counts the containers it builds and
 * runs the `prepare` hook on each one, which is where a test plants a fault. The last test skips
 * the container and checks the static mapping alone.
 */
#include "PelloraKit/StoreSync/CloudAccountStatusClient.h"

#include "PelloraKit/StoreSync/CloudSyncStatus.h"
#include "platform/cloud/CloudAccount.h"
#include "platform/cloud/CloudContainer.h"
#include "platform/cloud/CloudError.h"
#include "tests/support/AsyncTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <gtest/gtest.h>

namespace pellora {
namespace {

const QString container = QStringLiteral("test.library");

class CloudAccountStatusClientTest : public ::testing::Test {
protected:
    test::ScratchDirectory scratch;
    int containersMade = 0;
    std::function<void(CloudContainer&)> prepare = [](CloudContainer&) {};
    // Runs when the client asks, not when the fixture is built, so a test may still replace
    // `prepare` beforehand. It reads the members declared above through `this`.
    CloudAccountStatusClient client{container, [this](const QString& identifier) {
                                        ++containersMade;
                                        CloudContainerOptions options;
                                        options.rootDirectory = scratch.path();
                                        options.accountPollInterval = std::chrono::milliseconds(0);
                                        auto made = std::make_unique<CloudContainer>(identifier, options);
                                        prepare(*made);
                                        return made;
                                    }};

    // The account file is written straight into this directory, so it has to exist before
    // writeAccount runs.
    void SetUp() override { QDir().mkpath(CloudContainer::directory(container, scratch.path())); }
    void writeAccount(CloudAccountStatus status, const QString& user = {})
    {
        CloudAccount::write(CloudContainer::directory(container, scratch.path()) + QLatin1Char('/')
                                + CloudAccount::fileName(),
                            {status, user});
    }
    // Waits for the task to finish and rethrows its error. The default stop token can never
    // request a stop.
    CloudAccountAvailability ask() { return test::awaitTask(client.accountAvailability({})); }
};

TEST_F(CloudAccountStatusClientTest, ReadsTheAccountOfItsContainerAfreshOnEveryCall)
{
    EXPECT_EQ(client.containerIdentifier(), container);
    writeAccount(CloudAccountStatus::available, "_user");
    EXPECT_EQ(ask(), CloudAccountAvailability::available);
    EXPECT_EQ(CloudSyncStatusPresentation::status(true, ask()), CloudSyncStatus::syncEnabled);
    writeAccount(CloudAccountStatus::noAccount);
    EXPECT_EQ(ask(), CloudAccountAvailability::unavailable);
    EXPECT_EQ(CloudSyncStatusPresentation::status(true, ask()), CloudSyncStatus::cloudSignedOut);
    writeAccount(CloudAccountStatus::restricted);
    EXPECT_EQ(ask(), CloudAccountAvailability::restricted);
    // One container for each of the five ask() calls above, two of them inside the status
    // comparisons; reading the identifier builds none.
    EXPECT_EQ(containersMade, 5);
}

TEST_F(CloudAccountStatusClientTest, TheServicesErrorPassesUnchanged)
{
    // The container exists only within the call to ask(), so the hook is the one place where the
    // fault can be set on it in time.
    prepare = [](CloudContainer& made) {
        made.faults().failNextCall(CloudError(CloudError::Code::networkUnavailable, "offline"),
                                   CloudOperation::accountStatus);
    };
    try {
        ask();
        FAIL() << "no error";
    } catch (const CloudError& error) {
        EXPECT_EQ(error.errorCase(), CloudError::Code::networkUnavailable);
        EXPECT_EQ(error.message(), "offline");
    }
}

TEST_F(CloudAccountStatusClientTest, AStoppedCallEndsWithCancellation)
{
    std::stop_source stop;
    // The stop is requested before the call starts, so the client must notice a token that is
    // already stopped.
    stop.request_stop();
    EXPECT_THROW(test::awaitTask(client.accountAvailability(stop.get_token())), CancellationError);
}

TEST(CloudAccountStatusMappingTest, EveryServiceStatusMapsToOneAvailability)
{
    // Plain numbers let the table go beyond the named statuses: 9 and -1 end as couldNotDetermine,
    // just like 0.
    const std::pair<int, CloudAccountAvailability> cases[] = {
        {1, CloudAccountAvailability::available},          {3, CloudAccountAvailability::unavailable},
        {4, CloudAccountAvailability::unavailable},        {2, CloudAccountAvailability::restricted},
        {0, CloudAccountAvailability::couldNotDetermine},  {9, CloudAccountAvailability::couldNotDetermine},
        {-1, CloudAccountAvailability::couldNotDetermine},
    };
    for (const auto& [raw, expected] : cases)
        EXPECT_EQ(CloudAccountStatusClient::availability(static_cast<CloudAccountStatus>(raw)), expected) << raw;
}

}  // namespace
}  // namespace pellora
