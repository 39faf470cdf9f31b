/*
 * Runs companion sessions against real local stores in a scratch directory, with the cloud and the
 * worker replaced by scripted fakes. SessionFixture builds one environment around a FakeConnector,
 * and sessions made from it ask the connector for transports, sync services and work. The
 * connector keys its scripts and zones by client id, with the empty id for the primary, so a test
 * can prepare a phone's zone before the session exists and inspect the calls afterwards. Hold
 * suspends a chosen call until the test releases it. Sessions handed to keep() are halted and
 * drained before the members they use are destroyed.
 */
#pragma once

#include "PelloraKit/CompanionSync/CompanionSyncFixtures.h"
#include "PelloraKit/CompanionSync/FakeCompanionTransport.h"
#include "PelloraKit/LibraryStore/LibraryFixture.h"
#include "PelloraKit/LibraryStore/SqliteBookmarkRepository.h"
#include "PelloraMac/Session/CompanionSession.h"
#include "PelloraMac/Session/CompanionSessionConnector.h"
#include "PelloraMac/Session/CompanionSessionFailure.h"
#include "PelloraShareCore/ShareTransport/ShareCompanionTransport.h"
#include "PelloraShareCore/ShareTransport/ShareCompanionTransportFailure.h"
#include "platform/cloud/CloudContainer.h"
#include "platform/foundation/Cancellation.h"
#include "platform/foundation/Completion.h"
#include "platform/foundation/LocaleProvider.h"
#include "platform/foundation/ManualClock.h"
#include "platform/foundation/ManualMonotonicClock.h"
#include "platform/foundation/TypedDefaults.h"
#include "platform/system/FakePowerSource.h"
#include "platform/system/FakeThermalStateSource.h"
#include "platform/system/FixedHostNameProvider.h"
#include "support/AsyncTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <deque>
#include <map>

namespace pellora {

namespace test {

// A call a test can hold: armed, the next pass (every pass while `sticky`) waits until release()
// (or its caller's stop); release() also disarms.
struct Hold {
    bool armed = false;
    bool sticky = false;
    std::shared_ptr<Completion<void>> gate;

    bool isHeld() const { return gate != nullptr; }
    void release()
    {
        // Disarming and detaching the gate come before completing it, so a pass that begins while
        // the waiters resume goes straight through and finds no old gate to join.
        armed = false;
        if (auto held = std::exchange(gate, nullptr))
            held->complete();
    }
    QCoro::Task<void> pass(std::stop_token stop)
    {
        if (!armed)
            co_return;
        // A hold that is not sticky disarms as soon as one pass is caught, so with two passes the
        // first waits and the second runs on.
        if (!sticky)
            armed = false;
        // Passes caught while a gate exists share it, so one release() frees them together. A
        // caller that leaves through its stop does not clear the gate, and isHeld() stays true
        // until release().
        if (!gate)
            gate = std::make_shared<Completion<void>>();
        // The local copy keeps the completion alive while this pass waits, since release() empties
        // the member.
        const auto held = gate;
        auto waiting = held->wait(stop);
        co_await std::move(waiting);
    }
};

// The script of one session's sync service (the primary's under no client id).
struct SyncScript {
    bool backOff = false;                  // every pass answers false
    bool skipPass = false;                 // every pass answers true without touching the zone
    std::deque<std::exception_ptr> fails;  // the next passes throw these
    Hold hold;
    int passes = 0;
};

// A sync service whose pass follows its script, then runs the real pass.
class ScriptedSyncService final : public CompanionSyncService {
public:
    ScriptedSyncService(CompanionTransport& transport, CompanionLocalStore& store, const Clock& clock,
                        MonotonicClock& monotonic, SyncScript& script)
        : CompanionSyncService(transport, store, clock, monotonic), script_(&script)
    {}

    QCoro::Task<bool> sync(Date now, PageApplied onPageApplied, std::stop_token stop) override
    {
        // Counted before the hold, so a test sees a held pass in the count while it is still
        // waiting.
        ++script_->passes;
        auto holding = script_->hold.pass(stop);
        co_await std::move(holding);
        // The script is read after the hold, so a test can change it while the pass waits. Order
        // matters: backOff wins over skipPass, and both return before a queued failure is used up.
        if (script_->backOff)
            co_return false;
        if (script_->skipPass)
            co_return true;
        if (!script_->fails.empty()) {
            const std::exception_ptr failure = script_->fails.front();
            // Removed before it is thrown, so each failure hits one pass: with two queued, the
            // first two passes throw and the third runs the real sync.
            script_->fails.pop_front();
            std::rethrow_exception(failure);
        }
        auto pass = CompanionSyncService::sync(now, std::move(onPageApplied), stop);
        co_return co_await std::move(pass);
    }

private:
    // Not owned. The script sits in the connector's map and must outlive any pass of this service.
    SyncScript* script_;
};

// The share-intake zone of one phone: capability publication may fail, the feed is empty.
class TestShareTransport final : public ShareCompanionTransport {
public:
    std::exception_ptr capabilityFailure;  // every publication throws it
    // Stays in force until a test clears it, so repeated fetches fail alike, unlike the one-shot
    // failures of SyncScript.
    std::exception_ptr feedFailure;
    int capabilityPublishes = 0;
    int feedFetches = 0;

    QCoro::Task<QString> accountScope(std::stop_token stop) override
    {
        checkCancellation(stop);
        co_return QStringLiteral("_scope");
    }
    QCoro::Task<ShareCompanionSubmission> submit(ShareCompanionIntake, Authorization, std::stop_token) override
    {
        co_return ShareCompanionSubmission::accepted();
    }
    QCoro::Task<ShareCompanionChangePage> fetchChanges(std::optional<QByteArray>, std::stop_token stop) override
    {
        checkCancellation(stop);
        // Counted after the cancellation check and before the failure, so a failed fetch counts
        // and a cancelled one does not.
        ++feedFetches;
        if (feedFailure)
            std::rethrow_exception(feedFailure);
        co_return ShareCompanionChangePage{};
    }
    QCoro::Task<void> retire(ShareCompanionTerminal, std::stop_token) override { co_return; }
    QCoro::Task<void> publishCapability(ShareCompanionCapability, std::stop_token stop) override
    {
        checkCancellation(stop);
        ++capabilityPublishes;
        if (capabilityFailure)
            std::rethrow_exception(capabilityFailure);
        co_return;
    }
    QCoro::Task<std::optional<ShareCompanionCapability>> capability(QUuid, std::stop_token) override
    {
        co_return std::nullopt;
    }
};

// The cloud and the worker as the sessions meet them, scripted per phone (the primary under no id).
class FakeConnector final : public CompanionSessionConnector {
public:
    using Client = std::optional<QUuid>;
    struct WorkCall {
        // Empty for the primary session.
        Client client;
        // True when the session passed an intake service along with the call.
        bool withIntake;
    };

    using CompanionSessionConnector::CompanionSessionConnector;

    QString scope = QStringLiteral("_scope");
    // Used up one per query, front first; once the queue is empty, queries answer with scope.
    std::deque<std::exception_ptr> accountFailures;
    Hold accountHold;
    int accountQueries = 0;

    std::vector<CompanionRegisteredClient> clients;
    std::exception_ptr listingFailure;
    Hold listingHold;
    // The instant at which each listing began, taken before listingHold can delay it. Nothing is
    // recorded while listingClock is null.
    std::vector<MonotonicInstant> listingTimes;
    MonotonicClock* listingClock = nullptr;

    // Shared with the sessions and kept here, so a later session for the same client meets the
    // same zone with its records.
    std::map<Client, std::shared_ptr<FakeCompanionTransport>> transports;
    std::map<Client, SyncScript> syncScripts;
    std::map<Client, std::shared_ptr<TestShareTransport>> shareTransports;

    std::vector<WorkCall> work;
    Hold workHold;
    // Runs after the call is recorded and before workHold, so it can act in the middle of a round.
    std::function<void(const WorkCall&)> onWork;

    // Forgets every script, zone and call.
    void reset()
    {
        accountFailures.clear();
        // A fresh Hold drops the gate without completing it. A caller still waiting there is then
        // out of release()'s reach, so release held calls before a reset. The scope and the
        // listing clock are kept.
        accountHold = {};
        accountQueries = 0;
        clients.clear();
        listingFailure = nullptr;
        listingHold = {};
        listingTimes.clear();
        transports.clear();
        // Services made earlier still point at the scripts erased here, so they must not run
        // another pass after a reset.
        syncScripts.clear();
        shareTransports.clear();
        work.clear();
        workHold = {};
        onWork = nullptr;
        services_.clear();
    }

    FakeCompanionTransport& transport(Client client)
    {
        // Created on first use, by a test or by a session, whichever comes first; the reference
        // stays good until reset().
        auto& made = transports[client];
        if (!made)
            made = std::make_shared<FakeCompanionTransport>();
        return *made;
    }
    TestShareTransport& shareTransport(const QUuid& client)
    {
        auto& made = shareTransports[client];
        if (!made)
            made = std::make_shared<TestShareTransport>();
        return *made;
    }

    QCoro::Task<QString> currentAccountScope(std::stop_token stop) override
    {
        ++accountQueries;
        auto holding = accountHold.pass(stop);
        co_await std::move(holding);
        // A query stopped while held ends here as a cancellation and leaves the queued failures
        // for the next one.
        checkCancellation(stop);
        if (!accountFailures.empty()) {
            const std::exception_ptr failure = accountFailures.front();
            accountFailures.pop_front();
            std::rethrow_exception(failure);
        }
        co_return QString(scope);
    }
    std::shared_ptr<CompanionTransport> makeTransport(const QString&, std::optional<QUuid> client) override
    {
        // Called for its side effect: it makes the entry, so the lookup below cannot return null.
        transport(client);
        return transports[client];
    }
    std::shared_ptr<CompanionSyncService> makeSyncService(CompanionTransport& made, CompanionLocalStore& store) override
    {
        Client client;
        // The service is given a transport and no client id, so the client is found by comparing
        // addresses. A transport not in the map leaves the id empty and selects the primary's
        // script.
        for (const auto& [id, known] : transports) {
            if (known.get() == &made)
                client = id;
        }
        auto service
            = std::make_shared<ScriptedSyncService>(made, store, clock(), monotonicClock(), syncScripts[client]);
        // Remembers whose service this is, because processWork receives just the service. A later
        // service at a reused address overwrites the old entry.
        services_[service.get()] = client;
        return service;
    }
    QCoro::Task<std::vector<CompanionRegisteredClient>> registeredClients(QString, QUuid, std::stop_token stop) override
    {
        if (listingClock)
            listingTimes.push_back(listingClock->now());
        auto holding = listingHold.pass(stop);
        co_await std::move(holding);
        checkCancellation(stop);
        if (listingFailure)
            std::rethrow_exception(listingFailure);
        co_return std::vector<CompanionRegisteredClient>(clients);
    }
    std::shared_ptr<ShareCompanionTransport> makeIntakeTransport(const QString&, std::optional<QUuid> client) override
    {
        // The client must hold an id, since it is dereferenced: intake zones here belong to
        // phones.
        shareTransport(*client);
        return shareTransports[*client];
    }
    QCoro::Task<void> processWork(CompanionMacWorker&, CompanionSyncService& sync, CompanionLocalStore&,
                                  CompanionIntakeService* intake, std::stop_token stop) override
    {
        // The real worker is not run; the call is just recorded. A service the map does not know
        // would be filed under the empty id, as the primary's.
        const WorkCall call{services_[&sync], intake != nullptr};
        work.push_back(call);
        if (onWork)
            onWork(call);
        auto holding = workHold.pass(stop);
        co_await std::move(holding);
    }

    int workCalls(Client client) const
    {
        return int(
            std::count_if(work.begin(), work.end(), [&](const WorkCall& call) { return call.client == client; }));
    }

private:
    std::map<const CompanionSyncService*, Client> services_;
};

inline const QUuid phoneF = uuid("F0F0F0F0-0000-4000-8000-0000000000F0");

// Sessions over real local stores in a scratch Application Support, fake cloud calls, a manual
// wall clock and a manual continuous clock; this Mac is macA.
class SessionFixture : public ::testing::Test {
public:
    // The wall clock's starting time in seconds. Tests write their dates as offsets from it, such
    // as T - 60 for a minute ago.
    static constexpr double T = 731290100;

    SessionFixture()
    {
        // Stored before a session exists, so each one finds macA as this Mac's id.
        defaults->set(QString::fromLatin1(CompanionMacWorker::macIDKey), Uuid::text(macA));
        connector->listingClock = &monotonic;
        // Built in the constructor body, when the members it draws on exist. The last callback
        // reads appGroupContainer at each call, so a test may set it after construction.
        environment = std::shared_ptr<const CompanionSessionEnvironment>(new CompanionSessionEnvironment{
            clock, monotonic, paths, defaults, container, locale, power, thermal,
            [] { return SystemModelAvailability::unavailable; },
            [](ShareCompanionIntake, std::stop_token) -> QCoro::Task<CompanionIntakeSource> {
                // The co_return below makes this lambda a coroutine, so the cancellation is kept
                // in the task and reaches whoever awaits it, not the code that calls the lambda.
                throw CancellationError();
                co_return CompanionIntakeSource{};
            },
            connector, hostName, [this] { return appGroupContainer; }});
    }
    ~SessionFixture() override
    {
        // The order matters: halting comes first, then some event loop turns let suspended work
        // end while its session still exists, and only then are the references dropped. The last
        // turns handle what the destruction itself posted. The clocks, stores and connector are
        // still alive throughout.
        for (const auto& session : sessions_)
            session->halt();
        spinTurns(20);
        sessions_.clear();
        spinTurns(10);
    }

    std::shared_ptr<CompanionSession> keep(std::shared_ptr<CompanionSession> session)
    {
        // The fixture's reference keeps the session alive to the end of the test. One that must
        // die earlier has to be created without this call.
        sessions_.push_back(session);
        return session;
    }
    std::shared_ptr<CompanionSession> primary()
    {
        CompanionSession::Options options;
        options.repository = repository;
        return keep(CompanionSession::create(environment, std::move(options)));
    }
    // A phone session as the primary builds it; with its own worker unless one is given.
    std::shared_ptr<CompanionSession> phone(const QUuid& id, std::shared_ptr<CompanionMacWorker> worker = nullptr,
                                            bool withIntake = true)
    {
        CompanionSession::Options options;
        options.repository = repository;
        if (withIntake)
            options.intakeStore = SharedCompanionStore(companion() + QLatin1Char('/') + Uuid::text(id)
                                                       + QStringLiteral("/IntakeOutbox"));
        // This id makes it a phone's session; primary() leaves it unset.
        options.clientDeviceIDOverride = id;
        options.sharedWorker = std::move(worker);
        return keep(CompanionSession::create(environment, std::move(options)));
    }
    // A phone registered with this Mac; its zone holds its control.
    CompanionRegisteredClient registered(const QUuid& id)
    {
        const CompanionControl control = phoneControl(id);
        // Fills the zone but does not announce the phone: a test adds the returned client to
        // connector->clients if a listing should report it.
        connector->transport(id).put(CompanionRecord(control));
        return CompanionRegisteredClient{id, control};
    }

    QString companion() const { return paths.applicationSupport() + QStringLiteral("/CompanionV2"); }

    template <typename T>
    static T run(QCoro::Task<T> task)
    {
        return awaitTask(std::move(task));
    }
    static void round(CompanionSession& session)
    {
        // Starts a refresh and waits for its end, so a test can check the cache, the outbox and
        // the recorded calls right after.
        const CompanionSession::Task task = session.refresh();
        awaitTask(task.value());
    }

    // Declared first because the paths, defaults and cloud folder below are built from it, and
    // therefore destroyed last.
    ScratchDirectory scratch;
    StandardPaths paths{
        StandardPaths::Bases{scratch.path() + QStringLiteral("/data"), scratch.path() + QStringLiteral("/config"),
                             scratch.path() + QStringLiteral("/cache"), scratch.path() + QStringLiteral("/state"),
                             QString(), scratch.path() + QStringLiteral("/tmp")}};
    ManualClock clock{Date(T)};
    ManualMonotonicClock monotonic;
    std::shared_ptr<TypedDefaults> defaults
        = std::make_shared<TypedDefaults>(scratch.path() + QStringLiteral("/defaults.json"));
    CloudContainer container{QStringLiteral("iCloud.test.session"),
                             CloudContainerOptions{scratch.path() + QStringLiteral("/cloud"),
                                                   std::chrono::milliseconds(60000), std::chrono::milliseconds(0)}};
    FixedLocaleProvider locale{Locale::fromIdentifier(QStringLiteral("en_US")), {QStringLiteral("en")}};
    FakePowerSource power;
    FakeThermalStateSource thermal;
    // Must follow container, clock and monotonic, which its constructor takes.
    std::shared_ptr<FakeConnector> connector = std::make_shared<FakeConnector>(container, clock, monotonic);
    std::shared_ptr<FixedHostNameProvider> hostName = std::make_shared<FixedHostNameProvider>();
    // The app group's container the sessions find; none by default.
    std::optional<QString> appGroupContainer;
    std::shared_ptr<const CompanionSessionEnvironment> environment;
    LibraryFixture library;
    // Uses library.clock, a separate object, so advancing the fixture's clock does not move the
    // repository's.
    std::shared_ptr<SqliteBookmarkRepository> repository
        = std::make_shared<SqliteBookmarkRepository>(library.context, library.clock);

private:
    std::vector<std::shared_ptr<CompanionSession>> sessions_;
};

// Counts the emissions of one signal.
template <typename Signal>
int* countSignal(CompanionSession& session, Signal signal)
{
    // The count lives on the heap because it is shared by two connections and the test. It is
    // freed when the session is destroyed, so the returned pointer must not be read after that.
    auto* count = new int(0);
    QObject::connect(&session, signal, &session, [count] { ++*count; });
    QObject::connect(&session, &QObject::destroyed, [count] { delete count; });
    return count;
}

// What `body` threw, or null.
template <typename Body>
std::exception_ptr thrownBy(Body&& body)
{
    // Catches exceptions of whatever type, so the test can inspect the kind of failure itself.
    try {
        body();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

inline std::exception_ptr transportFailure(CompanionTransportFailure::Case kind)
{
    // Wrapped without being thrown, ready to be queued in a script such as SyncScript::fails.
    return std::make_exception_ptr(CompanionTransportFailure(kind));
}
inline std::exception_ptr shareFailure(ShareCompanionTransportFailure::Case kind)
{
    return std::make_exception_ptr(ShareCompanionTransportFailure(kind));
}

}  // namespace test
}  // namespace pellora
