#pragma once

#include "inference/summary/EvaluationArticle.h"
#include "platform/foundation/CaseError.h"
#include "platform/foundation/JsonFwd.h"

#include <QByteArray>
#include <QString>
#include <array>
#include <vector>

// Reading an evaluation dataset: a UTF-8 JSON array of 1 to 100 rows {"title": string, "text":
// string}, at most 2,000,000 bytes. Other keys are ignored.
namespace pellora::EvaluationInput {

inline constexpr qsizetype maximumDatasetBytes = 2'000'000;
inline constexpr qsizetype maximumRowCount = 100;
inline constexpr qsizetype maximumTitleLength = 512;
inline constexpr qsizetype maximumTextLength = 8000;

// One decoded row; both keys are required.
struct Row {
    QString title;
    QString text;

    static Row fromJson(const JsonReader& in);
    friend bool operator==(const Row&, const Row&) = default;
};

enum class FailureCase { invalidDataset };
constexpr std::array<RawName<FailureCase>, 1> rawNames(FailureCase)
{
    return {{{FailureCase::invalidDataset, "invalidDataset"}}};
}

// A dataset that is too large, holds too few or too many rows, or a row whose text is blank.
class Failure final : public CaseError<FailureCase> {
public:
    explicit Failure(Case errorCase = Case::invalidDataset) : CaseError(errorCase) {}

    QString typeName() const override { return QStringLiteral("EvaluationInput.Failure"); }
};

// The dataset's articles in order, each with a new UUID, the first 512 characters of its title
// (untrimmed) and the first 8000 characters of its trimmed text. The size is checked before
// anything is decoded. Throws Failure, or the DecodingError of a document that is not JSON, not
// an array, or lacks a key.
std::vector<EvaluationArticle> articles(const QByteArray& data);

}  // namespace pellora::EvaluationInput
