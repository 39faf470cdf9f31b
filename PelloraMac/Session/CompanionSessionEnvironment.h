#pragma once

#include "PelloraKit/CompanionIntake/CompanionIntakeService.h"
#include "PelloraMac/Worker/CompanionMacWorker.h"
#include "PelloraShareCore/AppGroup/AppGroupContainer.h"
#include "platform/foundation/StandardPaths.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace pellora {

class CloudContainer;
class CompanionSessionConnector;
class HostNameProvider;
class LocaleProvider;
class MonotonicClock;
class PowerSource;
class ThermalStateSource;
class TypedDefaults;

// What every companion session of the app shares: the primary is built with it and hands it to
// each phone session. The sync services, publishers, coordinators and the worker all get the same
// wall clock, so a test moves every back-off, throttle and expiry at once; every pause of the
// loops sleeps on `monotonicClock` (in the app the continuous clock, which counts system sleep).
// Everything referenced must outlive every session.
struct CompanionSessionEnvironment {
    const Clock& clock;
    MonotonicClock& monotonicClock;
    StandardPaths paths;
    // The worker's suite (its Mac id and settings).
    std::shared_ptr<TypedDefaults> defaults;
    // Its accountChanged drives the account observer.
    CloudContainer& container;
    const LocaleProvider& locale;
    const PowerSource& powerSource;
    const ThermalStateSource& thermalState;
    CompanionMacWorker::SystemModelCheck checkSystemModel;
    // The acquisition step every intake coordinator is given.
    CompanionIntakeService::Acquire acquire;
    std::shared_ptr<CompanionSessionConnector> connector;
    // The computer's name shown with a pairing code; none: "Mac".
    std::shared_ptr<const HostNameProvider> hostName = nullptr;
    // Where the product's app-group container is (none: there is no container); unset, the
    // container AppGroupContainer::locate finds.
    std::function<std::optional<QString>()> appGroupContainer = nullptr;

    // Application Support "CompanionV2": the root of the companion's own files.
    QString companionDirectory() const { return paths.applicationSupport() + QStringLiteral("/CompanionV2"); }
    std::optional<QString> locateAppGroupContainer() const
    {
        return appGroupContainer ? appGroupContainer() : AppGroupContainer::locate();
    }
};

}  // namespace pellora
