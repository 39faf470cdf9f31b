#pragma once

#include "platform/foundation/Error.h"
#include "platform/foundation/RawValue.h"

#include <string>

namespace pellora {

// A chat template that cannot be rendered: bad syntax, a construct the interpreter does not
// offer, a runtime fault (wrong types, undefined values), or the template's own raise_exception
// (for one, a template that refuses a system message).
class ChatTemplateError final : public Error {
public:
    enum class Case { syntax, unsupported, runtime, raised, missingTemplate };
    friend constexpr std::array<RawName<Case>, 5> rawNames(Case)
    {
        return {{{Case::syntax, "syntax"},
                 {Case::unsupported, "unsupported"},
                 {Case::runtime, "runtime"},
                 {Case::raised, "raised"},
                 {Case::missingTemplate, "missingTemplate"}}};
    }

    ChatTemplateError(Case errorCase, std::string detail) : case_(errorCase), detail_(std::move(detail)) {}

    Case errorCase() const { return case_; }
    const std::string& detail() const { return detail_; }
    QString typeName() const override { return QStringLiteral("ChatTemplateError"); }
    QString caseName() const override { return toRaw(case_); }
    QString debugDescription() const override;

private:
    Case case_;
    std::string detail_;
};

}  // namespace pellora
