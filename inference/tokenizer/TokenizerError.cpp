#include "inference/tokenizer/TokenizerError.h"

namespace pellora {

QString TokenizerError::caseName() const
{
    switch (case_) {
    case Case::missingFile: return QStringLiteral("missingFile");
    case Case::invalidFile: return QStringLiteral("invalidFile");
    case Case::unsupported: return QStringLiteral("unsupported");
    }
    return {};
}

QString TokenizerError::debugDescription() const
{
    return Error::debugDescription() + QStringLiteral(": ") + QString::fromStdString(detail_);
}

}  // namespace pellora
