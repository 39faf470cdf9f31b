#pragma once

#include "EndToEndHarness.h"

#include "PelloraKit/CompanionIntake/CompanionIntakeService.h"
#include "PelloraKit/LibraryStore/PersistenceController.h"
#include "PelloraKit/LibraryStore/SqliteBookmarkRepository.h"
#include "PelloraMac/Session/CompanionSession.h"
#include "PelloraMac/Session/CompanionSessionConnector.h"
#include "platform/cloud/CloudContainer.h"
#include "platform/cloud/CloudServerAddress.h"
#include "platform/foundation/LocaleProvider.h"
#include "platform/foundation/StandardPaths.h"
#include "platform/foundation/TypedDefaults.h"
#include "platform/records/ModelContext.h"
#include "platform/system/FakePowerSource.h"
#include "platform/system/FakeThermalStateSource.h"
#include "platform/system/FixedHostNameProvider.h"

#include <QProcessEnvironment>
#include <functional>
#include <memory>
#include <optional>

namespace pellora::test {

// HOME and the XDG directories of one machine's user inside `home` (made here), over this
// process's environment.
QProcessEnvironment machineEnvironment(const QString& home);

// The companion without its windows, for end-to-end tests: what the composition root and the
// controller build for the companion (the app's root comes later), in a private XDG home that the
// phone simulator shares. The account is signed in, the library store is in memory, the primary
// session runs on the harness's clocks, and the worker gets model, engine and readiness as the
// controller gives them, on mains power and cool.
class HeadlessCompanion {
public:
    static constexpr const char* accountName = "_e2eUser";
    static constexpr const char* macName = "E2E Mac";

    // The account's private database on a PostgreSQL server, signed in with this password (kept
    // in the home's device secret store, as the account tool keeps it).
    struct Server {
        CloudServerAddress address;
        QByteArray password;
    };

    // Without a server: the embedded backend below the home's data directory.
    HeadlessCompanion(QString home, HarnessClock& clock, CompanionIntakeService::Acquire acquire,
                      std::optional<Server> server = std::nullopt);
    ~HeadlessCompanion();

    // The environment of this home, for the phone's process.
    QProcessEnvironment processEnvironment() const { return environment_; }
    const StandardPaths& paths() const { return paths_; }
    QString cloudRoot() const;
    QString containerIdentifier() const;
    CloudContainer& container() { return *container_; }
    CompanionSession& session() { return *session_; }
    CompanionMacWorker& worker() { return session_->worker(); }
    QUuid macID() const { return macID_; }

    // As the controller does once the model is prepared.
    void prepare(const CompanionSummaryModel& model, std::shared_ptr<LocalSummaryEngine> engine);
    void start() { session_->start(); }

    // As the pairing page does: once the primary session is connected (moving the harness clock
    // until it is), the session renews this Mac's status with a fresh pairing challenge; the status
    // it keeps. Throws when the session published none.
    CompanionStatus renewPairing();

    // Moves the harness clock in steps until `condition` holds, letting up to 50 ms of real time
    // (250 ms on a server) pass after each step; false after `seconds` of harness time.
    bool advanceUntil(const std::function<bool()>& condition, double seconds, double step = 0.5);

private:
    QString home_;
    HarnessClock& clock_;
    QProcessEnvironment environment_;
    StandardPaths paths_;
    QUuid macID_;
    std::chrono::milliseconds realTimePerStep_{50};
    std::unique_ptr<CloudContainer> container_;
    std::shared_ptr<TypedDefaults> defaults_;
    FixedLocaleProvider locale_;
    FakePowerSource power_;
    FakeThermalStateSource thermal_;
    PersistenceController persistence_{true, false};
    ModelContext context_{persistence_.container()};
    std::shared_ptr<SqliteBookmarkRepository> repository_;
    std::shared_ptr<const CompanionSessionEnvironment> sessionEnvironment_;
    std::shared_ptr<CompanionSession> session_;
};

}  // namespace pellora::test
