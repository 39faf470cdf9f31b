#pragma once

#include "inference/summary/CountRange.h"
#include "inference/summary/StructuredOutputFailure.h"
#include "inference/summary/StructuredSummary.h"
#include "inference/summary/StructuredSummaryRequest.h"
#include "inference/summary/SummaryLanguage.h"
#include "platform/foundation/JsonFwd.h"

#include <QString>
#include <QStringView>
#include <optional>
#include <variant>
#include <vector>

// What survives of an untrusted model reply. Nothing of a reply is stored or shown before these
// functions have cleaned and accepted it. All functions are pure, thread-safe and never throw
// (short of running out of memory); every length counts user-perceived characters.
namespace pellora::SummaryOutputPolicy {

inline constexpr CountRange tagCountRange{1, 8};
inline constexpr qsizetype maximumTagLength = 64;
inline constexpr qsizetype maximumAliasCount = 8;
inline constexpr qsizetype maximumSummaryLength = 1200;

// The reply cleaned: invisible and control characters removed (tab and line feed stay), every web
// address ("http://", "https://" or "www." from a word boundary to the next white space) removed,
// spaces and tabs before a line break dropped, three or more line breaks made two, then trimmed.
QString cleanedSummary(QStringView reply);

// Non-empty once trimmed, and at most 1200 characters.
bool isWithinSummaryLength(QStringView text);

// Whether the text is written in the language's script, judged by counting kana, han, hangul and
// Latin scalars: Japanese needs kana; English Latin, at least four times the others together;
// both Chinese languages han and neither kana nor hangul; Korean hangul; `article` passes always.
bool matchesScript(QStringView text, SummaryLanguage language);

// isWithinSummaryLength and matchesScript.
bool isAcceptableSummary(QStringView cleaned, SummaryLanguage language);

// The string elements of a JSON array, each cleaned and split at line breaks, every piece trimmed
// of spaces and tabs; the non-empty pieces in order. Elements of other types are dropped; a value
// that is not an array gives nothing.
std::vector<QString> cleanedParagraphs(const JsonValue& elements);

// The name lower-cased with every white-space character removed.
QString categoryKey(QStringView name);

// The offered name the reply's category stands for: the first one equal to the cleaned category
// (white-space runs made one space), else the only one with the same key. Several names with that
// key are as good as none.
std::optional<QString> matchCategory(QStringView category, const std::vector<QString>& offered);

using StructuredParseResult = std::variant<StructuredSummary, StructuredOutputFailure>;

// The JSON object between the reply's first "{" and last "}", checked against the request: the
// summary (for a summary task), then the category, then the tags; the first check that fails
// decides the failure. Only the final attempt accepts any paragraph count and the fallback
// category.
StructuredParseResult parseStructured(QStringView reply, const StructuredSummaryRequest& request, bool isFinalAttempt);

}  // namespace pellora::SummaryOutputPolicy
