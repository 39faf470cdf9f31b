/*
 * Puts the intake service between a scripted share feed and a fake zone, so that a test can feed
 * it pages, run a call and look at what was written. Intakes enter through deliver, which scripts
 * a page and refreshes it into the change cache; process then walks that cache. While it runs, the
 * service calls back into the fixture for the acquisition and for the still-current question, and
 * both answers come from members read at the time of the call. A test can therefore change them
 * between calls or from inside a callback. Time moves only when a test advances one of the two
 * manual clocks.
 */
#pragma once

#include "PelloraKit/CompanionIntake/ScriptedShareTransport.h"
#include "PelloraKit/CompanionSync/CompanionSyncFixtures.h"
#include "PelloraKit/CompanionSync/FakeCompanionTransport.h"

#include "PelloraKit/CompanionIntake/CompanionIntakeService.h"
#include "PelloraKit/CompanionStores/CompanionLocalStore.h"
#include "PelloraKit/CompanionSync/CompanionSyncService.h"
#include "platform/foundation/ManualClock.h"
#include "platform/foundation/ManualMonotonicClock.h"
#include "support/TestSupport.h"

#include <functional>
#include <memory>

namespace pellora::test {

inline const QUuid intakeOne = uuid("91919191-0000-4000-8000-000000000091");
inline const QUuid intakeTwo = uuid("92929292-0000-4000-8000-000000000092");
inline const QUuid intakeThree = uuid("93939393-0000-4000-8000-000000000093");
inline const QUuid bookmarkOne = uuid("81818181-0000-4000-8000-000000000081");
inline const QUuid bookmarkTwo = uuid("82828282-0000-4000-8000-000000000082");
inline const QUuid bookmarkThree = uuid("83838383-0000-4000-8000-000000000083");
inline const QString scope = QStringLiteral("_scope");

// The Mac's intake world at time T: the companion zone (fake) behind the real sync service and
// local store, the real change cache in a scratch directory, a scripted share-intake zone and a
// scripted acquisition. The control admits intakes of phone D for macA shared after T - 1000.
class CompanionIntakeFixture : public ::testing::Test {
protected:
    // Ages are subtracted from this value, so the default age of 100 gives a share date of
    // 731290000, which is 900 after automaticSince.
    static constexpr double T = 731290100;
    static constexpr double automaticSince = T - 1000;

    using AcquireBody = std::function<CompanionIntakeSource(const ShareCompanionIntake&, const std::stop_token&)>;

    static CompanionControl admittingControl() { return intakeAdmittingControl(Date(automaticSince)); }
    // An intake of phone D for macA, shared `age` seconds before T (under an earlier automatic mode
    // when that is before the control's).
    static ShareCompanionIntake intakeOf(const QUuid& id, const QUuid& bookmark, double age = 100,
                                         std::optional<SharedPageCapture> capture = std::nullopt)
    {
        // The last date is the earlier of the control's and the share date, so no intake is older
        // than its own automatic mode. Age 100 gives T - 1000, while age 2000 gives T - 2000.
        ShareCompanionIntake intake(id, bookmark, QStringLiteral("https://example.com/%1").arg(Uuid::text(bookmark)),
                                    QStringLiteral("Shared title"), capture, Date(T - age), scope,
                                    Date(std::min(automaticSince, T - age)), 5);
        intake.setDeviceContext(deviceContextFor(phoneD));
        intake.setTargetMacID(macA);
        intake.setOwnerGeneration(3);
        return intake;
    }
    static CompanionIntakeSource articleSource(const QString& text = QString(400, u'x'))
    {
        return {QStringLiteral("Fetched title"), text, ContentProcessingProfile::standardArticle,
                CompanionIntakeSource::Origin::urlFetch};
    }
    // With moreComing set, a refresh goes on to fetch again with this page's token; the default
    // ends the scan here.
    static ShareCompanionChangePage pageWith(std::vector<ShareCompanionIntake> intakes, const char* token,
                                             bool moreComing = false)
    {
        ShareCompanionChangePage page;
        page.intakes = std::move(intakes);
        page.token = QByteArray(token);
        page.moreComing = moreComing;
        return page;
    }

    CompanionIntakeFixture() { zone.put(admittingControl()); }

    // The intakes in the cache as the feed delivered them, and a complete scan behind the service.
    void deliver(std::vector<ShareCompanionIntake> intakes)
    {
        // Going through a refresh, rather than applying the page to the cache directly, is what
        // gives the service its complete scan. Without one, process returns nothing.
        share->pages.push_back(pageWith(std::move(intakes), "t1"));
        refresh();
    }
    void refresh(std::stop_token stop = {}) { awaitTask(service.refresh(clock.now(), std::move(stop))); }
    std::optional<CompanionIntakeResolution> process(std::stop_token stop = {})
    {
        // An empty result means that no intake was resolved by this call; failures and
        // cancellation come out as exceptions.
        return awaitTask(service.processIntakes(macA, clock, stillCurrentCheck(), std::move(stop)));
    }
    CompanionWorkerIntake::StillCurrent stillCurrentCheck()
    {
        return [this] { return answerStillCurrent(this); };
    }
    CompanionIntakeService::Acquire acquireFunction()
    {
        // The service keeps this function from its construction on, but acquireBody is looked up
        // through the fixture at each acquisition, so a test may replace it at any time.
        return [this](ShareCompanionIntake intake, std::stop_token stop) {
            return runAcquire(this, std::move(intake), std::move(stop));
        };
    }

    std::optional<CompanionHead> storedHead(const QUuid& bookmark) const
    {
        // Reads the fake zone and not the local store, so a test sees what was really written to
        // the companion side.
        return zone.stored<CompanionHead>(headKey(bookmark));
    }
    std::optional<CompanionJob> storedJob(const QUuid& request) const
    {
        return zone.stored<CompanionJob>(jobKey(request));
    }
    std::vector<QUuid> cachedIntakeIDs() const
    {
        std::vector<QUuid> ids;
        for (const ShareCompanionIntake& intake : changes.snapshot().intakes)
            ids.push_back(intake.id());
        return ids;
    }

    // The order of these members matters. They are built from top to bottom and destroyed in
    // reverse: the scratch directory must exist before the stores that take their paths from it,
    // and the service comes last because it is built from share, changes, sync and monotonic.
    ScratchDirectory scratch;
    ManualClock clock{Date(T)};
    ManualMonotonicClock monotonic;
    FakeCompanionTransport zone;
    CompanionLocalStore local{scratch.path(), scope};
    CompanionSyncService sync{zone, local, clock, monotonic};
    ShareCompanionChangeStore changes{scratch.file(QStringLiteral("changes")), scope};
    std::shared_ptr<ScriptedShareTransport> share = std::make_shared<ScriptedShareTransport>();
    AcquireBody acquireBody = [](const ShareCompanionIntake&, const std::stop_token&) { return articleSource(); };
    std::vector<QUuid> acquired;
    bool stillCurrent = true;
    int stillCurrentQuestions = 0;
    CompanionIntakeService service{share, changes, sync, scope, acquireFunction(), monotonic};

private:
    // Both callbacks are static coroutines that get all they need as parameters. Parameters are
    // copied into the coroutine frame, while the captures of a coroutine lambda stay in the
    // closure and would dangle if that were destroyed before the task finished.
    static QCoro::Task<CompanionIntakeSource> runAcquire(CompanionIntakeFixture* fixture, ShareCompanionIntake intake,
                                                         std::stop_token stop)
    {
        // Recorded before the body runs, so an acquisition that throws is listed too.
        fixture->acquired.push_back(intake.id());
        co_return fixture->acquireBody(intake, stop);
    }
    static QCoro::Task<bool> answerStillCurrent(CompanionIntakeFixture* fixture)
    {
        ++fixture->stillCurrentQuestions;
        co_return fixture->stillCurrent;
    }
};

}  // namespace pellora::test
