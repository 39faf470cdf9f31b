/*
 * Compiles an ICU pattern once, then rewrites text by walking its matches and copying the pieces
 * between them. The constructor turns a compile failure into an exception, so a constructed object
 * holds a pattern. Each replacement makes its own matcher and leaves the shared pattern unchanged.
 */
#include "platform/foundation/RegularExpression.h"

#include <stdexcept>
#include <unicode/regex.h>
#include <unicode/unistr.h>

namespace pellora {

namespace {

// A read-only ICU view of the text, without a copy.
icu::UnicodeString aliasOf(QStringView text)
{
    return icu::UnicodeString(false, reinterpret_cast<const UChar*>(text.utf16()), static_cast<int32_t>(text.size()));
}

}  // namespace

RegularExpression::RegularExpression(QStringView pattern)
{
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    pattern_.reset(icu::RegexPattern::compile(aliasOf(pattern), 0, parseError, status));
    if (U_FAILURE(status) || !pattern_)
        throw std::invalid_argument("regular expression does not compile: " + pattern.toString().toStdString() + " ("
                                    + u_errorName(status) + ")");
}

RegularExpression::~RegularExpression() = default;
// A moved-from object holds no pattern, so replacingMatches must not be called on it.
RegularExpression::RegularExpression(RegularExpression&&) noexcept = default;
RegularExpression& RegularExpression::operator=(RegularExpression&&) noexcept = default;

QString RegularExpression::replacingMatches(QStringView text, QStringView replacement) const
{
    // The matcher refers to this string instead of copying it, so it needs a name and must outlive
    // the matcher.
    const icu::UnicodeString input = aliasOf(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern_->matcher(input, status));
    if (U_FAILURE(status) || !matcher)
        throw std::bad_alloc();
    QString out;
    bool replaced = false;
    qsizetype copied = 0;
    while (matcher->find(status)) {
        const qsizetype start = matcher->start(status);
        const qsizetype end = matcher->end(status);
        if (!replaced) {
            out.reserve(text.size());
            replaced = true;
        }
        // ICU and Qt both count UTF-16 units, so offsets carry over directly. With "a  b", "\s+"
        // and "-", the match is [1, 3): "a" and "-" are appended, copied becomes 3, and the tail
        // adds "b", giving "a-b".
        out.append(text.mid(copied, start - copied));
        out.append(replacement);
        copied = end;
    }
    // A find fails only when ICU runs out of memory or of backtracking stack.
    if (U_FAILURE(status))
        throw std::runtime_error(std::string("regular expression match failed: ") + u_errorName(status));
    if (!replaced)
        return text.toString();
    out.append(text.mid(copied));
    return out;
}

}  // namespace pellora
