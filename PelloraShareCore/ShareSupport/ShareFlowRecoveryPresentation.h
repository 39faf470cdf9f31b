#pragma once

#include <QString>

namespace pellora {

// The texts offered with Retry after a failed save; the same whatever the error was.
struct ShareFlowRecoveryPresentation {
    QString title;
    QString guidance;
    QString retryActionTitle;
    QString retryActionHint;

    // Looked up once per process, in the locale current at the first use; any thread.
    static const ShareFlowRecoveryPresentation& standard();

    friend bool operator==(const ShareFlowRecoveryPresentation&, const ShareFlowRecoveryPresentation&) = default;
};

}  // namespace pellora
