#pragma once

#include <QString>
#include <optional>

namespace pellora::CompanionText {

// Text rules of the companion records: lengths count extended grapheme clusters, "trimmed" removes
// white space and line breaks at both ends, equality is canonical equivalence.
qsizetype characterCount(const QString& text);
// The longest prefix of at most `count` grapheme clusters.
QString prefix(const QString& text, qsizetype count);
QString trimmed(const QString& text);
bool isBlank(const QString& text);  // empty once trimmed
bool equal(const QString& a, const QString& b);
bool equal(const std::optional<QString>& a, const std::optional<QString>& b);

// Not empty once trimmed, and at most `limit` characters counted untrimmed.
bool isFilledWithin(const QString& text, qsizetype limit);
// Not empty (untrimmed), and at most `limit` characters.
bool isNonEmptyWithin(const QString& text, qsizetype limit);
// Exactly 64 characters of "0"-"9" and "a"-"f".
bool isLowerHexDigest(const QString& text);

}  // namespace pellora::CompanionText
