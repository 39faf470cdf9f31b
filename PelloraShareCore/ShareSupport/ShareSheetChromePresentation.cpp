#include "PelloraShareCore/ShareSupport/ShareSheetChromePresentation.h"

#include "PelloraShareCore/ShareSupport/ShareL10n.h"

namespace pellora {

ShareSheetChromePresentation::ShareSheetChromePresentation(bool isBusy)
    : isCloseEnabled(!isBusy), closeHint(ShareL10n::string(isBusy ? QStringLiteral("share.chrome.closeDisabled")
                                                                  : QStringLiteral("share.chrome.close")))
{}

}  // namespace pellora
