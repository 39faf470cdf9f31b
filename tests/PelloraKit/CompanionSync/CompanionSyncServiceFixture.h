#pragma once

#include "tests/fixtures/PelloraKit/CompanionSyncFixtures.h"
#include "tests/fixtures/PelloraKit/FakeCompanionTransport.h"

#include "tests/fixtures/PelloraKit/CompanionStoreFixtures.h"

#include "PelloraKit/CompanionSync/CompanionSyncService.h"
#include "platform/foundation/ManualClock.h"
#include "platform/foundation/ManualMonotonicClock.h"
#include "platform/foundation/Uuid.h"
#include "tests/support/TestSupport.h"

namespace pellora::test {

// The service over the fake zone and a local store in a scratch directory, at time T.
class CompanionSyncServiceFixture : public ::testing::Test {
protected:
    static constexpr double T = 731290100;

    static Date at(double offset = 0) { return Date(T + offset); }

    bool sync(double offset = 0, CompanionSyncService::PageApplied onPageApplied = {}, std::stop_token stop = {})
    {
        return awaitTask(service.sync(at(offset), std::move(onPageApplied), std::move(stop)));
    }
    void perform(CompanionCommand command, double offset = 0)
    {
        awaitTask(service.perform(std::move(command), at(offset), {}));
    }
    QUuid enqueue(CompanionCommand command)
    {
        const QUuid id = Uuid::random();
        store.enqueue(id, command);
        return id;
    }

    // The phone's records of one claimable job: its control selecting macA (with D's device
    // context unless `phone` is absent), the head and the queued job.
    void seedJob(std::optional<QUuid> phone = phoneD)
    {
        transport.put(phone ? phoneControl(*phone) : controlSelecting());
        transport.put(currentHead());
        transport.put(jobOf(phone));
    }

    ScratchDirectory scratch;
    ManualClock clock{Date(T)};
    ManualMonotonicClock monotonic;
    FakeCompanionTransport transport;
    CompanionLocalStore store{scratch.path(), QStringLiteral("_scope")};
    CompanionSyncService service{transport, store, clock, monotonic};
};

}  // namespace pellora::test
