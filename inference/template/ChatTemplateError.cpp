#include "inference/template/ChatTemplateError.h"

namespace pellora {

QString ChatTemplateError::debugDescription() const
{
    return Error::debugDescription() + QStringLiteral(": ") + QString::fromStdString(detail_);
}

}  // namespace pellora
