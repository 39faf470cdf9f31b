/*
 * Builds a load failure's debug text from the base description, a colon and the detail.
 */
#include "inference/engine/ModelLoadError.h"

namespace pellora {

ModelLoadError::ModelLoadError(Case errorCase, QString detail) : case_(errorCase), detail_(std::move(detail)) {}

QString ModelLoadError::debugDescription() const
{
    return Error::debugDescription() + QStringLiteral(": ") + detail_;
}

}  // namespace pellora
