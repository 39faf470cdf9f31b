#pragma once

#include "platform/foundation/Error.h"
#include "platform/foundation/RawValue.h"

#include <string>

namespace pellora {

// A tokenizer folder that cannot be used: a file is missing, malformed, or asks for a component
// this tokenizer does not implement.
class TokenizerError final : public Error {
public:
    enum class Case { missingFile, invalidFile, unsupported };
    friend constexpr std::array<RawName<Case>, 3> rawNames(Case)
    {
        return {{{Case::missingFile, "missingFile"},
                 {Case::invalidFile, "invalidFile"},
                 {Case::unsupported, "unsupported"}}};
    }

    TokenizerError(Case errorCase, std::string detail) : case_(errorCase), detail_(std::move(detail)) {}

    Case errorCase() const { return case_; }
    const std::string& detail() const { return detail_; }
    QString typeName() const override { return QStringLiteral("TokenizerError"); }
    QString caseName() const override { return toRaw(case_); }
    QString debugDescription() const override;

private:
    Case case_;
    std::string detail_;
};

}  // namespace pellora
