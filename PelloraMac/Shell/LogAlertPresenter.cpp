/*
 * Looks up both keys through AppLocalization and logs them as one "title: hint" warning, without
 * the quotes Qt's debug stream puts around strings.
 */
#include "PelloraMac/Shell/LogAlertPresenter.h"

#include "PelloraMac/Shell/AppLocalization.h"
#include "platform/foundation/Logging.h"

namespace pellora {

void LogAlertPresenter::present(const QString& titleKey, const QString& hintKey)
{
    qCWarning(Logging::category(area_)).noquote() << AppLocalization::localized(titleKey.toUtf8().constData())
            + QStringLiteral(": ") + AppLocalization::localized(hintKey.toUtf8().constData());
}

}  // namespace pellora
