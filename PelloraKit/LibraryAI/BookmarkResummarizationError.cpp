#include "PelloraKit/LibraryAI/BookmarkResummarizationError.h"

namespace pellora {

QString BookmarkResummarizationError::caseName() const
{
    return case_ == Case::ineligible ? QStringLiteral("ineligible") : QStringLiteral("insufficientContent");
}

}  // namespace pellora
