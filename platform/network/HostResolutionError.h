#pragma once

#include "platform/foundation/Error.h"
#include "platform/foundation/RawValue.h"

#include <array>

namespace pellora {

// A host name that the address guard could not turn into addresses: the lookup failed, or its
// time limit passed first. Raised by the resolvers and the resolution race; callers map it to their
// own errors or pass it on like a transport failure.
class HostResolutionError final : public Error {
public:
    enum class Case { lookupFailed, timedOut };

    explicit HostResolutionError(Case kind) : case_(kind) {}
    Case errorCase() const { return case_; }

    QString typeName() const override { return QStringLiteral("HostResolutionError"); }
    QString caseName() const override;

    friend bool operator==(const HostResolutionError& a, const HostResolutionError& b) { return a.case_ == b.case_; }

private:
    Case case_;
};

constexpr std::array<RawName<HostResolutionError::Case>, 2> rawNames(HostResolutionError::Case)
{
    using C = HostResolutionError::Case;
    return {{
        {C::lookupFailed, "lookupFailed"},
        {C::timedOut, "timedOut"},
    }};
}

}  // namespace pellora
