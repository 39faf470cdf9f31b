#pragma once

#include "platform/foundation/CaseError.h"
#include "platform/foundation/JsonCodingPath.h"

namespace pellora {

enum class DecodingErrorCase {
    typeMismatch,   // a value of another JSON type than the one asked for
    valueNotFound,  // null where a value is required
    keyNotFound,    // a required key is missing
    dataCorrupted,  // not JSON, or a value that cannot stand for the type (unknown raw text, bad UUID)
};
constexpr std::array<RawName<DecodingErrorCase>, 4> rawNames(DecodingErrorCase)
{
    using Case = DecodingErrorCase;
    return {{{Case::typeMismatch, "typeMismatch"},
             {Case::valueNotFound, "valueNotFound"},
             {Case::keyNotFound, "keyNotFound"},
             {Case::dataCorrupted, "dataCorrupted"}}};
}

// Failure to read a value from JSON, with the platform decoder's case names.
class DecodingError final : public CaseError<DecodingErrorCase> {
public:
    DecodingError(Case errorCase, JsonCodingPath codingPath, QString contextDescription);

    const JsonCodingPath& codingPath() const { return codingPath_; }
    // The bare explanation, e.g. "Invalid number of keys found, expected one."
    const QString& contextDescription() const { return contextDescription_; }

    QString typeName() const override { return QStringLiteral("DecodingError"); }
    // The explanation followed by the coding path when there is one.
    QString debugDescription() const override;

private:
    JsonCodingPath codingPath_;
    QString contextDescription_;
};

}  // namespace pellora
