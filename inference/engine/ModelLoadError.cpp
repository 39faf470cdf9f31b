#include "inference/engine/ModelLoadError.h"

namespace pellora {

ModelLoadError::ModelLoadError(Case errorCase, QString detail) : case_(errorCase), detail_(std::move(detail)) {}

QString ModelLoadError::caseName() const
{
    switch (case_) {
    case Case::missingFile: return QStringLiteral("missingFile");
    case Case::invalidConfig: return QStringLiteral("invalidConfig");
    case Case::unsupportedModelType: return QStringLiteral("unsupportedModelType");
    case Case::invalidWeights: return QStringLiteral("invalidWeights");
    case Case::missingTensor: return QStringLiteral("missingTensor");
    case Case::tokenizerFailed: return QStringLiteral("tokenizerFailed");
    }
    return QStringLiteral("unknown");
}

QString ModelLoadError::debugDescription() const
{
    return Error::debugDescription() + QStringLiteral(": ") + detail_;
}

}  // namespace pellora
