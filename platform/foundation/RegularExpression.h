#pragma once

#include <QString>
#include <QStringView>
#include <memory>

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class RegexPattern;
U_NAMESPACE_END

namespace pellora {

// A regular expression in the platform's dialect (ICU): "\b", "\s", "\S", "\w" and "(?i)" match as
// they do on the platform, which PCRE-based engines do not. Compiled once; matching is read-only,
// so one expression may be used from several threads at once.
class RegularExpression {
public:
    // Throws std::invalid_argument when the pattern does not compile: patterns are written in the
    // code, so a bad one is a programming error.
    explicit RegularExpression(QStringView pattern);
    ~RegularExpression();
    RegularExpression(RegularExpression&&) noexcept;
    RegularExpression& operator=(RegularExpression&&) noexcept;

    // The text with every match, left to right and without overlaps, replaced by `replacement`
    // taken literally ("$1" and "\" have no special meaning).
    QString replacingMatches(QStringView text, QStringView replacement) const;

private:
    std::unique_ptr<U_ICU_NAMESPACE::RegexPattern> pattern_;
};

}  // namespace pellora
