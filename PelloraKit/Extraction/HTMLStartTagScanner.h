#pragma once

#include <QStringView>
#include <optional>

namespace pellora {

// Finds start tags the way the pattern "<name\b[^>]*>" matched case-insensitively would, in one
// forward pass: a tag runs from its "<" to the first ">" after the name. Once no ">" follows an
// opener, no later opener can end either, so the scan stops there instead of retrying every
// later opener against the rest of the page.
namespace HTMLStartTagScanner {

struct Match {
    qsizetype begin = 0;            // the "<"
    qsizetype attributesBegin = 0;  // just after the name
    qsizetype end = 0;              // just after the ">"
};

// The first tag named `name` (ASCII, any case in the text) that begins at or after `from`.
std::optional<Match> next(QStringView text, qsizetype from, QStringView name);

// Whether the scalar at `index` continues a word, as "\b" judges it (letters, marks, decimal
// digits, connector punctuation, ZWNJ and ZWJ). False at the end of the text.
bool isWordCharacterAt(QStringView text, qsizetype index);

}  // namespace HTMLStartTagScanner

}  // namespace pellora
