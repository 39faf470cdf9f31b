#include "inference/engine/GenerationError.h"

namespace pellora {

GenerationError::GenerationError(Case errorCase, QString detail) : case_(errorCase), detail_(std::move(detail)) {}

QString GenerationError::caseName() const
{
    switch (case_) {
    case Case::emptyPrompt: return QStringLiteral("emptyPrompt");
    case Case::invalidToken: return QStringLiteral("invalidToken");
    case Case::tokenizerFailed: return QStringLiteral("tokenizerFailed");
    }
    return QStringLiteral("unknown");
}

QString GenerationError::debugDescription() const
{
    return Error::debugDescription() + QStringLiteral(": ") + detail_;
}

}  // namespace pellora
