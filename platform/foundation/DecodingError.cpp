/*
 * Stores the case, coding path and explanation of a decoding failure, and joins explanation and
 * path only when asked for debug text.
 */
#include "platform/foundation/DecodingError.h"

namespace pellora {

DecodingError::DecodingError(Case errorCase, JsonCodingPath codingPath, QString contextDescription)
    : CaseError(errorCase), codingPath_(std::move(codingPath)), contextDescription_(std::move(contextDescription))
{}

QString DecodingError::debugDescription() const
{
    return describeWithCodingPath(contextDescription_, codingPath_);
}

}  // namespace pellora
