#pragma once

#include "PelloraMac/Shell/CompanionShutdownResult.h"

#include <QCoroTask>

namespace pellora {

// Answers the app's quit requests: the app ends as the answer says (`drained`: orderly,
// `durableRestart`: at once, `blocked`: it keeps running).
class CompanionQuitDelegate {
public:
    virtual ~CompanionQuitDelegate() = default;
    virtual QCoro::Task<CompanionShutdownResult> applicationShouldTerminate() = 0;
};

}  // namespace pellora
