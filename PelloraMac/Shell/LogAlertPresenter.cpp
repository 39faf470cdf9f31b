#include "PelloraMac/Shell/LogAlertPresenter.h"

#include "platform/foundation/Logging.h"

namespace pellora {

void LogAlertPresenter::present(const QString& titleKey, const QString& hintKey)
{
    qCWarning(Logging::category(area_)).noquote() << titleKey << hintKey;
}

}  // namespace pellora
