/*
 * Builds the debug text as the base description, a colon, then the detail.
 */
#include "inference/tokenizer/TokenizerError.h"

namespace pellora {

QString TokenizerError::debugDescription() const
{
    return Error::debugDescription() + QStringLiteral(": ") + QString::fromStdString(detail_);
}

}  // namespace pellora
