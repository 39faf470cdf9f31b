#pragma once

#include "platform/foundation/CaseError.h"

#include <array>

namespace pellora {

enum class HostResolutionErrorCase { lookupFailed, timedOut };
constexpr std::array<RawName<HostResolutionErrorCase>, 2> rawNames(HostResolutionErrorCase)
{
    using C = HostResolutionErrorCase;
    return {{
        {C::lookupFailed, "lookupFailed"},
        {C::timedOut, "timedOut"},
    }};
}

// A host name that the address guard could not turn into addresses: the lookup failed, or its
// time limit passed first. Raised by the resolvers and the resolution race; callers map it to their
// own errors or pass it on like a transport failure.
class HostResolutionError final : public CaseError<HostResolutionErrorCase> {
public:
    using CaseError::CaseError;

    QString typeName() const override { return QStringLiteral("HostResolutionError"); }
};

}  // namespace pellora
