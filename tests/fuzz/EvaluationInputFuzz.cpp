// Evaluation datasets through EvaluationInput::articles: any bytes give the articles of a valid
// dataset, EvaluationInput::Failure or a DecodingError, never a crash or another error.

#include "FuzzCheck.h"
#include "inference/summary/EvaluationInput.h"
#include "platform/foundation/DecodingError.h"
#include "platform/foundation/Text.h"

#include <QSet>
#include <cstdint>

using namespace pellora;

// Passes the fuzz bytes to the dataset reader and holds each returned article to the reader's
// limits: row count, a usable and unique id, title and text length, and text that is not blank.
// Both handlers are empty because a refused dataset is a valid outcome.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    try {
        const auto articles = EvaluationInput::articles(bytes);
        PELLORA_FUZZ_CHECK(!articles.empty() && qsizetype(articles.size()) <= EvaluationInput::maximumRowCount);
        QSet<QUuid> ids;
        for (const EvaluationArticle& article : articles) {
            // The set holds the ids of the articles already visited, so the second of two rows
            // sharing an id aborts here.
            PELLORA_FUZZ_CHECK(!article.id.isNull() && !ids.contains(article.id));
            ids.insert(article.id);
            PELLORA_FUZZ_CHECK(Text::graphemeCount(article.title) <= EvaluationInput::maximumTitleLength);
            PELLORA_FUZZ_CHECK(Text::graphemeCount(article.text) <= EvaluationInput::maximumTextLength);
            PELLORA_FUZZ_CHECK(!Text::trimmed(article.text).isEmpty());
        }
    } catch (const EvaluationInput::Failure&) {
    } catch (const DecodingError&) {}
    return 0;
}
