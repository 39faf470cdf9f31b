#include "PelloraShareCore/ShareSupport/ShareStatusPresentation.h"

#include "PelloraShareCore/ShareSupport/ShareL10n.h"
#include "PelloraShareCore/ShareSupport/SharePageCoverSymbol.h"

namespace pellora {

ShareStatusPresentation::ShareStatusPresentation(Phase phase)
{
    const char* name = phase == Phase::preparing ? "preparing" : phase == Phase::saved ? "saved" : "returnedToUnread";
    const QString prefix = QStringLiteral("share.status.") + QString::fromLatin1(name);
    title = ShareL10n::string(prefix + QStringLiteral(".title"));
    accessibilityLabel = ShareL10n::string(prefix + QStringLiteral(".accessibility"));
    showsProgress = phase == Phase::preparing;
    if (phase != Phase::preparing)
        symbolName = QString::fromLatin1(SharePageCoverSymbol::checkmark);
}

}  // namespace pellora
