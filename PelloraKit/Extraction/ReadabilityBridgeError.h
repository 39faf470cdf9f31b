#pragma once

#include "platform/foundation/Error.h"
#include "platform/foundation/RawValue.h"

#include <QString>
#include <array>

namespace pellora {

// Why the answer of the readability script could not be read.
class ReadabilityBridgeError final : public Error {
public:
    enum class Case {
        // A required key is missing, a value has the wrong type or exceeds its cap; field() names
        // it: "title", "metadata.title", "textBlocks[3]" or "root".
        invalidPayload,
        // The script reported a failure; message() is its text.
        javascriptError,
        // Not JSON, or the script call did not return a string.
        invalidJSON,
    };

    static ReadabilityBridgeError invalidPayload(QString field) { return {Case::invalidPayload, std::move(field)}; }
    static ReadabilityBridgeError javascriptError(QString message)
    {
        return {Case::javascriptError, std::move(message)};
    }
    static ReadabilityBridgeError invalidJSON() { return {Case::invalidJSON, QString()}; }

    Case errorCase() const { return case_; }
    // The field path of invalidPayload; empty otherwise.
    QString field() const { return case_ == Case::invalidPayload ? payload_ : QString(); }
    // The script's message of javascriptError; empty otherwise.
    QString message() const { return case_ == Case::javascriptError ? payload_ : QString(); }

    QString typeName() const override { return QStringLiteral("ReadabilityBridgeError"); }
    QString caseName() const override;
    QString debugDescription() const override;

    friend bool operator==(const ReadabilityBridgeError& a, const ReadabilityBridgeError& b)
    {
        return a.case_ == b.case_ && a.payload_ == b.payload_;
    }

private:
    ReadabilityBridgeError(Case errorCase, QString payload) : case_(errorCase), payload_(std::move(payload)) {}

    Case case_;
    QString payload_;
};

constexpr std::array<RawName<ReadabilityBridgeError::Case>, 3> rawNames(ReadabilityBridgeError::Case)
{
    using Case = ReadabilityBridgeError::Case;
    return {{{Case::invalidPayload, "invalidPayload"},
             {Case::javascriptError, "javascriptError"},
             {Case::invalidJSON, "invalidJSON"}}};
}

}  // namespace pellora
