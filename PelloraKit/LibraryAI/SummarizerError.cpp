#include "PelloraKit/LibraryAI/SummarizerError.h"

#include "PelloraKit/Library/KitLocalization.h"

namespace pellora {

QString SummarizerError::errorDescription() const
{
    switch (errorCase()) {
    case Case::generationFailed:
        return KitLocalization::localized(
            LocalizationValue{QStringLiteral("error.summarizer.generationFailed %@"), {message()}});
    case Case::unavailable:
        return KitLocalization::localized(LocalizationValue{QStringLiteral("error.summarizer.unavailable")});
    case Case::emptySourceText:
        return KitLocalization::localized(LocalizationValue{QStringLiteral("error.summarizer.emptySource")});
    case Case::safetyPolicyRefused:
        return KitLocalization::localized(LocalizationValue{QStringLiteral("error.summarizer.safety")});
    }
    return {};
}

BookmarkProcessingFailure::Kind SummarizerError::processingFailureKind() const
{
    using Kind = BookmarkProcessingFailure::Kind;
    switch (errorCase()) {
    case Case::unavailable: return Kind::aiUnavailable;
    case Case::emptySourceText: return Kind::insufficientContent;
    case Case::safetyPolicyRefused: return Kind::aiRefusal;
    case Case::generationFailed: return Kind::unknown;
    }
    return Kind::unknown;
}

}  // namespace pellora
