#include "inference/summary/StructuredSummaryRequest.h"

#include "platform/foundation/Text.h"

namespace pellora {

CountRange StructuredSummaryRequest::paragraphRange() const
{
    // Counting stops at the threshold, so an article of any length costs the same.
    const bool longText = Text::prefixGraphemes(text, multipleParagraphsTextLength - 1).size() < text.size();
    return {longText ? 2 : 1, maximumParagraphCount};
}

}  // namespace pellora
