/*
 * Turns the bytes of a dataset into articles, testing the size, the JSON, the row count and then
 * each text. One bad row rejects the whole dataset, since the exception discards the articles
 * built so far.
 */
#include "inference/summary/EvaluationInput.h"

#include "platform/foundation/JsonCoding.h"
#include "platform/foundation/Text.h"

namespace pellora::EvaluationInput {

Row Row::fromJson(const JsonReader& in)
{
    return {.title = in.required<QString>("title"), .text = in.required<QString>("text")};
}

std::vector<EvaluationArticle> articles(const QByteArray& data)
{
    if (data.size() > maximumDatasetBytes)
        throw Failure();
    // The platform decoder reads any top-level value, so a lone string is a type mismatch.
    const auto rows = Json::decode<std::vector<Row>>(data, true);
    if (rows.empty() || qsizetype(rows.size()) > maximumRowCount)
        throw Failure();
    std::vector<EvaluationArticle> result;
    result.reserve(rows.size());
    for (const Row& row : rows) {
        // Trimmed before the blank test and the cut, so leading blanks do not use up the 8000
        // characters.
        const QString text = Text::trimmed(row.text);
        if (text.isEmpty())
            throw Failure();
        result.emplace_back(Text::prefixGraphemes(row.title, maximumTitleLength),
                            Text::prefixGraphemes(text, maximumTextLength));
    }
    return result;
}

}  // namespace pellora::EvaluationInput
