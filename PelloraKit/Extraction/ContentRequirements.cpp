/*
 * Gates text by length: it is trimmed, then counted in graphemes, so padding cannot lift it to the
 * minimum its profile asks for.
 */
#include "PelloraKit/Extraction/ContentRequirements.h"

#include "platform/foundation/Text.h"

namespace pellora::ContentRequirements {

qsizetype minimumCharacters(ContentProcessingProfile profile)
{
    return profile == ContentProcessingProfile::standardArticle ? 300 : 80;
}

bool isSatisfied(const std::optional<QString>& text, ContentProcessingProfile profile)
{
    if (!text)
        return false;
    return Text::graphemeCount(Text::trimmed(*text)) >= minimumCharacters(profile);
}

}  // namespace pellora::ContentRequirements
