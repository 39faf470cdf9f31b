#include "PelloraKit/Extraction/EnrichmentError.h"

namespace pellora {

QString EnrichmentError::caseName() const
{
    return case_ == Case::invalidURL ? QStringLiteral("invalidURL") : QStringLiteral("emptyExtractedText");
}

}  // namespace pellora
