/*
 * Answers with the version last set; one mutex covers reading and setting, so a caller gets a
 * whole version, not a mix of two.
 */
#pragma once

#include "platform/system/OperatingSystemVersionProvider.h"

#include <mutex>

namespace pellora {

// A version set by the test; it may change between calls.
class FixedOperatingSystemVersionProvider final : public OperatingSystemVersionProvider {
public:
    explicit FixedOperatingSystemVersionProvider(OperatingSystemVersion version = {}) : version_(version) {}

    OperatingSystemVersion currentVersion() const override
    {
        const std::lock_guard lock(mutex_);
        return version_;
    }
    void setVersion(OperatingSystemVersion version)
    {
        const std::lock_guard lock(mutex_);
        version_ = version;
    }

private:
    // Mutable because currentVersion() is const and still has to lock.
    mutable std::mutex mutex_;
    OperatingSystemVersion version_;
};

}  // namespace pellora
