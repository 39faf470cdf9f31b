/*
 * Stores why and where encoding failed, and lets callers build the full path from the inside out
 * as the error passes through enclosing levels.
 */
#include "platform/foundation/EncodingError.h"

namespace pellora {

EncodingError::EncodingError(JsonCodingPath codingPath, QString contextDescription)
    : codingPath_(std::move(codingPath)), contextDescription_(std::move(contextDescription))
{}

QString EncodingError::debugDescription() const
{
    return describeWithCodingPath(contextDescription_, codingPath_);
}

EncodingError EncodingError::inside(JsonCodingKey step) const
{
    // Builds a new path and leaves this error unchanged: step "items" before the path 0, "id"
    // gives "items", 0, "id".
    JsonCodingPath path;
    path.reserve(codingPath_.size() + 1);
    path.push_back(std::move(step));
    path.insert(path.end(), codingPath_.begin(), codingPath_.end());
    return EncodingError(std::move(path), contextDescription_);
}

}  // namespace pellora
