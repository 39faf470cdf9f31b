#include "PelloraKit/LibraryAI/SummarizationAttemptFailure.h"

#include "PelloraKit/Library/KitLocalization.h"
#include "platform/foundation/ExceptionMatch.h"

namespace pellora {

QString SummarizationAttemptFailure::errorDescription() const
{
    if (errorCase() != Case::other)
        return KitLocalization::localized(LocalizationValue{QStringLiteral("error.summarization.") + caseName()});
    if (const auto* error = as<std::exception>(underlying_))
        return KitLocalization::localizedDescription(*error);
    return KitLocalization::localized(LocalizationValue{QStringLiteral("error.generic")});
}

}  // namespace pellora
