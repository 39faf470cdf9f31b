#pragma once

#include "PelloraShareCore/ShareTransport/ShareCompanionCloudClient.h"
#include "platform/foundation/ManualClock.h"
#include "tests/fixtures/PelloraShareCore/ShareTransportFixtures.h"
#include "tests/fixtures/platform/CloudTestFixture.h"
#include "tests/support/AsyncTestSupport.h"

namespace pellora::test {

// A client of scope "_userA" (no device) on a private service root, at 100 s after sharedAt.
class ShareCompanionCloudFixture : public CloudFixture {
protected:
    void SetUp() override
    {
        CloudFixture::SetUp();
        client = ShareCompanionCloudClient::live(*container, scopeA, std::nullopt, clock);
    }

    ShareCompanionSubmission submit(
        const ShareCompanionIntake& intake, ShareCompanionTransport::Authorization authorization = [] { return true; })
    {
        return awaitTask(client->submit(intake, std::move(authorization), {}));
    }
    ShareCompanionChangePage fetch(std::optional<QByteArray> since = std::nullopt)
    {
        return awaitTask(client->fetchChanges(std::move(since), {}));
    }
    void retire(const ShareCompanionTerminal& terminal) { awaitTask(client->retire(terminal, {})); }

    // Counts the calls of `operation` that reach the stand-in from now on (up to `limit`).
    std::shared_ptr<int> countCalls(CloudOperation operation, int limit = 64)
    {
        auto count = std::make_shared<int>(0);
        for (int i = 0; i < limit; ++i)
            container->faults().beforeNextCall(operation, [count]() -> QCoro::Task<void> {
                ++*count;
                co_return;
            });
        return count;
    }
    std::optional<CloudRecord> storedRecord(const QString& name)
    {
        const auto results = wait(db().fetchRecords({{name, client->activeZoneID()}}, {}));
        if (const CloudRecord* record = results.at(0).record())
            return *record;
        return std::nullopt;
    }
    // Writes a record as another client would, past every codec.
    void plant(CloudRecord record)
    {
        wait(db().saveZone(client->activeZoneID(), {}));
        wait(db().modifyRecords({std::move(record)}, {}, CloudSavePolicy::allKeys, {}));
    }

    ManualClock clock{Date(sharedAt + 100)};
    std::unique_ptr<ShareCompanionCloudClient> client;
};

}  // namespace pellora::test
