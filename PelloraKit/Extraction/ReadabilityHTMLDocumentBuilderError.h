/*
 * Describes the one way the length check fails and carries the limit that was exceeded. The
 * constructor is private, so a value is made through htmlTooLarge, and errorCase can return a
 * constant because there is a single case.
 */
#pragma once

#include "platform/foundation/Error.h"
#include "platform/foundation/RawValue.h"

#include <array>
#include <cstdint>

namespace pellora {

// The page is too long to extract, even with its styles and scripts removed.
class ReadabilityHTMLDocumentBuilderError final : public Error {
public:
    enum class Case { htmlTooLarge };

    static ReadabilityHTMLDocumentBuilderError htmlTooLarge(std::int64_t maximumCharacters)
    {
        return ReadabilityHTMLDocumentBuilderError(maximumCharacters);
    }

    Case errorCase() const { return Case::htmlTooLarge; }
    std::int64_t maximumCharacters() const { return maximumCharacters_; }

    QString typeName() const override { return QStringLiteral("ReadabilityHTMLDocumentBuilderError"); }
    QString caseName() const override;
    QString debugDescription() const override;

    friend bool operator==(const ReadabilityHTMLDocumentBuilderError& a, const ReadabilityHTMLDocumentBuilderError& b)
    {
        return a.maximumCharacters_ == b.maximumCharacters_;
    }

private:
    explicit ReadabilityHTMLDocumentBuilderError(std::int64_t maximumCharacters) : maximumCharacters_(maximumCharacters)
    {}

    // The limit, not the length of the page that broke it.
    std::int64_t maximumCharacters_;
};

// The unnamed parameter selects this overload by its enum type and its value is not read. The
// array size must grow with the enum.
constexpr std::array<RawName<ReadabilityHTMLDocumentBuilderError::Case>, 1> rawNames(
    ReadabilityHTMLDocumentBuilderError::Case)
{
    return {{{ReadabilityHTMLDocumentBuilderError::Case::htmlTooLarge, "htmlTooLarge"}}};
}

}  // namespace pellora
