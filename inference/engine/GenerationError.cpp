/*
 * Keeps an error's case with its detail text, and appends that detail to the base description.
 */
#include "inference/engine/GenerationError.h"

namespace pellora {

GenerationError::GenerationError(Case errorCase, QString detail) : case_(errorCase), detail_(std::move(detail)) {}

QString GenerationError::debugDescription() const
{
    return Error::debugDescription() + QStringLiteral(": ") + detail_;
}

}  // namespace pellora
