#pragma once

#include "platform/foundation/Error.h"
#include "platform/foundation/JsonCodingPath.h"
#include "platform/foundation/RawValue.h"

namespace pellora {

// Failure to read a value from JSON, with the platform decoder's case names.
class DecodingError final : public Error {
public:
    enum class Case {
        typeMismatch,   // a value of another JSON type than the one asked for
        valueNotFound,  // null where a value is required
        keyNotFound,    // a required key is missing
        dataCorrupted,  // not JSON, or a value that cannot stand for the type (unknown raw text, bad UUID)
    };
    friend constexpr std::array<RawName<Case>, 4> rawNames(Case)
    {
        return {{{Case::typeMismatch, "typeMismatch"},
                 {Case::valueNotFound, "valueNotFound"},
                 {Case::keyNotFound, "keyNotFound"},
                 {Case::dataCorrupted, "dataCorrupted"}}};
    }

    DecodingError(Case errorCase, JsonCodingPath codingPath, QString contextDescription);

    Case errorCase() const { return case_; }
    const JsonCodingPath& codingPath() const { return codingPath_; }
    // The bare explanation, e.g. "Invalid number of keys found, expected one."
    const QString& contextDescription() const { return contextDescription_; }

    QString typeName() const override { return QStringLiteral("DecodingError"); }
    QString caseName() const override { return toRaw(case_); }
    // The explanation followed by the coding path when there is one.
    QString debugDescription() const override;

private:
    Case case_;
    JsonCodingPath codingPath_;
    QString contextDescription_;
};

}  // namespace pellora
