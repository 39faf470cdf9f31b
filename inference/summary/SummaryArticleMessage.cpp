/*
 * Turns an article's title and text into the JSON user message; prepare does the cutting, and json
 * writes the fields as they stand.
 */
#include "inference/summary/SummaryArticleMessage.h"

#include "inference/summary/SummaryPromptPolicy.h"
#include "platform/foundation/JsonObjectBuilder.h"
#include "platform/foundation/Text.h"

namespace pellora {

SummaryArticleMessage SummaryArticleMessage::prepare(QStringView title, QStringView text)
{
    // The text is trimmed before it is cut, so leading blanks do not use up its 8000 characters.
    return {
        .title = SummaryPromptPolicy::sanitizedField(Text::prefixGraphemes(title, maximumTitleLength)),
        .text = SummaryPromptPolicy::sanitizedField(Text::prefixGraphemes(Text::trimmed(text), maximumTextLength)),
    };
}

bool SummaryArticleMessage::hasEmptyText() const
{
    return Text::trimmed(text).isEmpty();
}

QByteArray SummaryArticleMessage::json() const
{
    return Json::write(JsonObjectBuilder().set("text", text).set("title", title).build(), {.sortedKeys = true});
}

}  // namespace pellora
