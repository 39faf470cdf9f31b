#include "platform/foundation/EncodingError.h"

namespace pellora {

EncodingError::EncodingError(JsonCodingPath codingPath, QString contextDescription)
    : codingPath_(std::move(codingPath)), contextDescription_(std::move(contextDescription))
{
}

QString EncodingError::debugDescription() const
{
    return describeWithCodingPath(contextDescription_, codingPath_);
}

}  // namespace pellora
