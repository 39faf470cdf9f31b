#include "inference/template/ChatTemplateError.h"

namespace pellora {

QString ChatTemplateError::caseName() const
{
    switch (case_) {
    case Case::syntax: return QStringLiteral("syntax");
    case Case::unsupported: return QStringLiteral("unsupported");
    case Case::runtime: return QStringLiteral("runtime");
    case Case::raised: return QStringLiteral("raised");
    case Case::missingTemplate: return QStringLiteral("missingTemplate");
    }
    return {};
}

QString ChatTemplateError::debugDescription() const
{
    return Error::debugDescription() + QStringLiteral(": ") + QString::fromStdString(detail_);
}

}  // namespace pellora
