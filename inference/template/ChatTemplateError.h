#pragma once

#include "platform/foundation/CaseError.h"

#include <string>

namespace pellora {

enum class ChatTemplateErrorCase { syntax, unsupported, runtime, raised, missingTemplate };
constexpr std::array<RawName<ChatTemplateErrorCase>, 5> rawNames(ChatTemplateErrorCase)
{
    using Case = ChatTemplateErrorCase;
    return {{{Case::syntax, "syntax"},
             {Case::unsupported, "unsupported"},
             {Case::runtime, "runtime"},
             {Case::raised, "raised"},
             {Case::missingTemplate, "missingTemplate"}}};
}

// A chat template that cannot be rendered: bad syntax, a construct the interpreter does not
// offer, a runtime fault (wrong types, undefined values), or the template's own raise_exception
// (for one, a template that refuses a system message).
class ChatTemplateError final : public CaseError<ChatTemplateErrorCase, std::string> {
public:
    using CaseError::CaseError;

    QString typeName() const override { return QStringLiteral("ChatTemplateError"); }
    QString debugDescription() const override { return describedWithDetail(); }
};

}  // namespace pellora
