#pragma once

#include "platform/foundation/TypedDefaults.h"

#include <memory>

namespace pellora {

// Where the share path keeps its onboarding state: the defaults it reads and writes. The app
// builds one on its standard defaults (a test run's on the UI-testing suite) and keeps it alive.
struct ShareOnboardingStore {
    std::shared_ptr<TypedDefaults> defaults;
};

}  // namespace pellora
