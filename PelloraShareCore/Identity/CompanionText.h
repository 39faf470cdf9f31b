#pragma once

#include <QString>
#include <optional>

namespace pellora::CompanionText {

// The text rules of the companion records, on top of the shared text semantics: limits count
// characters (grapheme clusters) of the untrimmed text, emptiness is tested on the trimmed one.

bool isBlank(const QString& text);  // empty once trimmed
// Not empty once trimmed, and at most `limit` characters counted untrimmed.
bool isFilledWithin(const QString& text, qsizetype limit);
// Not empty (untrimmed), and at most `limit` characters.
bool isNonEmptyWithin(const QString& text, qsizetype limit);
// Exactly 64 characters of "0"-"9" and "a"-"f".
bool isLowerHexDigest(const QString& text);

// Canonical equivalence, for record equality.
bool equal(const QString& a, const QString& b);
bool equal(const std::optional<QString>& a, const std::optional<QString>& b);

}  // namespace pellora::CompanionText
