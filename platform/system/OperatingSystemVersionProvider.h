#pragma once

#include "platform/system/OperatingSystemVersion.h"

namespace pellora {

// Tells the version of the running operating system. Asked anew on every call.
class OperatingSystemVersionProvider {
public:
    virtual ~OperatingSystemVersionProvider() = default;
    virtual OperatingSystemVersion currentVersion() const = 0;
};

}  // namespace pellora
