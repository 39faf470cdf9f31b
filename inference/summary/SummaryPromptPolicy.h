#pragma once

#include "inference/summary/StructuredOutputFailure.h"
#include "inference/summary/StructuredSummaryRequest.h"
#include "inference/summary/SummaryLanguage.h"

#include <QString>
#include <QStringView>
#include <optional>

// Every text put in front of an on-device model, and the revision names recorded with each result.
// The texts are exact: lines joined by single line feeds, no line feed at the end; the dashes are
// U+2013 in "150–300" and U+301C in the Japanese "200〜400". All functions are pure and never fail.
namespace pellora::SummaryPromptPolicy {

// System instructions for a plain summary: seven fixed Japanese lines for `japanese`, nine English
// lines naming the language and the length for every other language.
QString systemPrompt(SummaryLanguage language);

// System instructions for a structured answer (English for every language; only the paragraphs
// rule is Japanese for a Japanese summary). With `rejected`, a last line says why the previous
// answer was refused and asks again.
QString structuredInstructions(const StructuredSummaryRequest& request,
                               std::optional<StructuredOutputFailure> rejected = std::nullopt);

// What the "paragraphs" member must hold, for `minimum` to `maximum` paragraphs.
QString paragraphsRule(SummaryLanguage language, int minimum, int maximum);

// The feedback sentence for a rejected answer; the paragraph count one names the request's range.
QString rejectionReason(StructuredOutputFailure failure, const StructuredSummaryRequest& request);

// "<raw>-summary-1", except "ja-summary-2" for Japanese.
QString summaryPromptRevision(SummaryLanguage language);
// "<raw>-structured-2" for every language.
QString structuredPromptRevision(SummaryLanguage language);

// The text made safe to place into a prompt or the article message: "<|" and "|>", the delimiters
// of a chat template's special tokens, get U+FF5C FULLWIDTH VERTICAL LINE for their bar, and
// invisible and control characters are removed. The result holds no "<|" and no "|>", also where
// removed characters stood between the two halves.
QString sanitizedField(QStringView text);

// The text without control characters (tab and line feed stay; carriage return goes), the C1
// controls, and the invisible formatting characters U+200B-U+200F, U+202A-U+202E, U+2060-U+2064,
// U+2066-U+2069 and U+FEFF.
QString removingInvisibleCharacters(QStringView text);

}  // namespace pellora::SummaryPromptPolicy
