#pragma once

#include "platform/foundation/CaseError.h"

#include <string>

namespace pellora {

enum class TokenizerErrorCase { missingFile, invalidFile, unsupported };
constexpr std::array<RawName<TokenizerErrorCase>, 3> rawNames(TokenizerErrorCase)
{
    using Case = TokenizerErrorCase;
    return {
        {{Case::missingFile, "missingFile"}, {Case::invalidFile, "invalidFile"}, {Case::unsupported, "unsupported"}}};
}

// A tokenizer folder that cannot be used: a file is missing, malformed, or asks for a component
// this tokenizer does not implement.
class TokenizerError final : public CaseError<TokenizerErrorCase, std::string> {
public:
    using CaseError::CaseError;

    QString typeName() const override { return QStringLiteral("TokenizerError"); }
    QString debugDescription() const override { return describedWithDetail(); }
};

}  // namespace pellora
