/*
 * Gives the error its text forms: the case name through toRaw, and a description that includes the
 * limit.
 */
#include "PelloraKit/Extraction/ReadabilityHTMLDocumentBuilderError.h"

namespace pellora {

QString ReadabilityHTMLDocumentBuilderError::caseName() const
{
    return toRaw(errorCase());
}

QString ReadabilityHTMLDocumentBuilderError::debugDescription() const
{
    return QStringLiteral("htmlTooLarge(maximumCharacters: %1)").arg(maximumCharacters_);
}

}  // namespace pellora
