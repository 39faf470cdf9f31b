#pragma once

#include "platform/foundation/Error.h"
#include "platform/foundation/JsonCodingPath.h"
#include "platform/foundation/RawValue.h"

namespace pellora {

// Failure to write a value as JSON: a non-finite number, text that is not UTF-8, nesting too deep.
class EncodingError final : public Error {
public:
    enum class Case { invalidValue };
    friend constexpr std::array<RawName<Case>, 1> rawNames(Case) { return {{{Case::invalidValue, "invalidValue"}}}; }

    EncodingError(JsonCodingPath codingPath, QString contextDescription);

    Case errorCase() const { return Case::invalidValue; }
    const JsonCodingPath& codingPath() const { return codingPath_; }
    const QString& contextDescription() const { return contextDescription_; }

    QString typeName() const override { return QStringLiteral("EncodingError"); }
    QString caseName() const override { return toRaw(errorCase()); }
    QString debugDescription() const override;

    // The same error one level further out: `step` goes in front of the path.
    EncodingError inside(JsonCodingKey step) const;

private:
    JsonCodingPath codingPath_;
    QString contextDescription_;
};

}  // namespace pellora
