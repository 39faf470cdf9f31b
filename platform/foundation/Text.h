#pragma once

#include <QList>
#include <QString>
#include <QStringView>
#include <compare>
#include <optional>
#include <string>

// Text with the semantics the rest of the system expects of a string: lengths and cuts count
// user-perceived characters (extended grapheme clusters), equality is canonical equivalence, order
// compares composed forms scalar by scalar. All functions are pure and thread-safe.
// A lone surrogate in a QString counts as U+FFFD where scalars are read or UTF-8 bytes counted.
namespace pellora::Text {

// Extended grapheme clusters ("characters").
qsizetype graphemeCount(QStringView text);
// The first `count` characters (the whole text when it has no more); never splits a cluster.
QString prefixGraphemes(QStringView text, qsizetype count);
// The UTF-16 offsets of the character boundaries, from 0 to the text's size inclusive.
QList<qsizetype> graphemeBoundaries(QStringView text);

// The whitespace-and-newline set used by every "trimmed": general categories Zs, Zl, Zp,
// U+0009 to U+000D and U+0085.
bool isWhitespaceOrNewline(char32_t scalar);
// Removes scalars of that set from both ends; inner text is untouched.
QString trimmed(QStringView text);
// Removes scalars with the Unicode White_Space property from both ends.
QString trimmedWhiteSpaceProperty(QStringView text);
// The trimmed text; absent when `text` is absent or nothing but that set.
std::optional<QString> nonBlankTrimmed(const std::optional<QString>& text);

QString nfc(QStringView text);
QString nfd(QStringView text);
QString nfkc(QStringView text);
QString nfkd(QStringView text);

// Equal when their NFC forms are equal.
bool canonicallyEqual(QStringView a, QStringView b);
// Both absent, or both present and canonically equal.
bool sameOptionalText(const std::optional<QString>& a, const std::optional<QString>& b);
// Orders the NFC forms by Unicode scalar value (not UTF-16 unit); a proper prefix sorts first.
std::strong_ordering compareNfcScalars(QStringView a, QStringView b);
// Orders the texts as given by Unicode scalar value, without normalising.
std::strong_ordering compareScalars(QStringView a, QStringView b);

// Unicode default full case mapping, no language rules ("İ" lower-cases to "i" + U+0307,
// "ß" upper-cases to "SS"), the same on every machine whatever its locale.
QString lowercased(QStringView text);
QString uppercased(QStringView text);

enum class Folding : unsigned {
    None = 0,
    CaseInsensitive = 1,       // full case folding
    WidthInsensitive = 2,      // full-width and half-width forms as their normal forms
    DiacriticInsensitive = 4,  // combining marks removed after canonical decomposition
};
constexpr Folding operator|(Folding a, Folding b)
{
    return Folding(unsigned(a) | unsigned(b));
}
constexpr bool operator&(Folding a, Folding b)
{
    return (unsigned(a) & unsigned(b)) != 0;
}

// The text with the foldings applied, in NFC.
QString folded(QStringView text, Folding folding);
// compareNfcScalars of the folded texts.
std::strong_ordering compare(QStringView a, QStringView b, Folding folding);
bool equal(QStringView a, QStringView b, Folding folding);

// Bytes of the UTF-8 form.
qsizetype utf8ByteCount(QStringView text);

// The Unicode scalars of the text.
std::u32string scalars(QStringView text);
QString fromScalars(const std::u32string& scalars);
// The number of scalars, without building them.
qsizetype scalarCount(QStringView text);

// Unicode properties of one scalar.
bool isWhiteSpace(char32_t scalar);  // White_Space
bool isEmoji(char32_t scalar);       // Emoji (includes "#", "*" and the digits)
bool isEmojiPresentation(char32_t scalar);
bool isEmojiModifier(char32_t scalar);
bool isEmojiModifierBase(char32_t scalar);
bool isRegionalIndicator(char32_t scalar);

}  // namespace pellora::Text
