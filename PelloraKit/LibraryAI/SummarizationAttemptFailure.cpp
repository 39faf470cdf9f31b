#include "PelloraKit/LibraryAI/SummarizationAttemptFailure.h"

#include "PelloraKit/Library/KitLocalization.h"

namespace pellora {

QString SummarizationAttemptFailure::errorDescription() const
{
    if (errorCase() != Case::other)
        return KitLocalization::localized(LocalizationValue{QStringLiteral("error.summarization.") + caseName()});
    try {
        if (underlying_)
            std::rethrow_exception(underlying_);
    } catch (const std::exception& error) {
        return KitLocalization::localizedDescription(error);
    } catch (...) {}
    return KitLocalization::localized(LocalizationValue{QStringLiteral("error.generic")});
}

}  // namespace pellora
