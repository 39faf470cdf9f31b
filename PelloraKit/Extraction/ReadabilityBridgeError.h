#pragma once

#include "platform/foundation/CaseError.h"

#include <QString>
#include <array>

namespace pellora {

enum class ReadabilityBridgeErrorCase {
    // A required key is missing, a value has the wrong type or exceeds its cap; field() names
    // it: "title", "metadata.title", "textBlocks[3]" or "root".
    invalidPayload,
    // The script reported a failure; message() is its text.
    javascriptError,
    // Not JSON, or the script call did not return a string.
    invalidJSON,
};
constexpr std::array<RawName<ReadabilityBridgeErrorCase>, 3> rawNames(ReadabilityBridgeErrorCase)
{
    using Case = ReadabilityBridgeErrorCase;
    return {{{Case::invalidPayload, "invalidPayload"},
             {Case::javascriptError, "javascriptError"},
             {Case::invalidJSON, "invalidJSON"}}};
}

// Why the answer of the readability script could not be read.
class ReadabilityBridgeError final : public CaseError<ReadabilityBridgeErrorCase> {
public:
    static ReadabilityBridgeError invalidPayload(QString field) { return {Case::invalidPayload, std::move(field)}; }
    static ReadabilityBridgeError javascriptError(QString message)
    {
        return {Case::javascriptError, std::move(message)};
    }
    static ReadabilityBridgeError invalidJSON() { return {Case::invalidJSON, QString()}; }

    // The field path of invalidPayload; empty otherwise.
    QString field() const { return errorCase() == Case::invalidPayload ? payload_ : QString(); }
    // The script's message of javascriptError; empty otherwise.
    QString message() const { return errorCase() == Case::javascriptError ? payload_ : QString(); }

    QString typeName() const override { return QStringLiteral("ReadabilityBridgeError"); }
    QString debugDescription() const override;

    friend bool operator==(const ReadabilityBridgeError& a, const ReadabilityBridgeError& b)
    {
        return a.errorCase() == b.errorCase() && a.payload_ == b.payload_;
    }

private:
    ReadabilityBridgeError(Case errorCase, QString payload) : CaseError(errorCase), payload_(std::move(payload)) {}

    QString payload_;
};

}  // namespace pellora
