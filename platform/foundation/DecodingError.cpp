#include "platform/foundation/DecodingError.h"

namespace pellora {

DecodingError::DecodingError(Case kind, JsonCodingPath codingPath, QString contextDescription)
    : kind_(kind), codingPath_(std::move(codingPath)), contextDescription_(std::move(contextDescription))
{}

QString DecodingError::caseName() const
{
    switch (kind_) {
    case Case::typeMismatch: return QStringLiteral("typeMismatch");
    case Case::valueNotFound: return QStringLiteral("valueNotFound");
    case Case::keyNotFound: return QStringLiteral("keyNotFound");
    case Case::dataCorrupted: break;
    }
    return QStringLiteral("dataCorrupted");
}

QString DecodingError::debugDescription() const
{
    return describeWithCodingPath(contextDescription_, codingPath_);
}

}  // namespace pellora
