/*
 * Builds the recovery texts through ShareL10n on the first call and returns the same object from
 * then on, so a later locale change does not reach them.
 */
#include "PelloraShareCore/ShareSupport/ShareFlowRecoveryPresentation.h"

#include "PelloraShareCore/ShareSupport/ShareL10n.h"

#include <memory>
#include <mutex>

namespace pellora {

const ShareFlowRecoveryPresentation& ShareFlowRecoveryPresentation::standard()
{
    static std::once_flag once;
    static std::unique_ptr<const ShareFlowRecoveryPresentation> value;
    // Threads that arrive during the first build wait for it. If the build throws, the flag stays
    // unset and the next call tries again.
    std::call_once(once, [] {
        value = std::make_unique<const ShareFlowRecoveryPresentation>(ShareFlowRecoveryPresentation{
            .title = ShareL10n::string(QStringLiteral("share.recovery.title")),
            .guidance = ShareL10n::string(QStringLiteral("share.recovery.guidance")),
            .retryActionTitle = ShareL10n::string(QStringLiteral("share.recovery.retry")),
            .retryActionHint = ShareL10n::string(QStringLiteral("share.recovery.retryHint")),
        });
    });
    return *value;
}

}  // namespace pellora
