/*
 * Gives note operations one exception type whose case tells what went wrong, together with the raw
 * name of each case.
 */
#pragma once

#include "platform/foundation/CaseError.h"

#include <QHashFunctions>

namespace pellora {

enum class BookmarkNoteFailureCase { invalidQuote, invalidSource, tooLong, missingBookmark, missingNote, storage };
// The unnamed parameter only selects this overload by its type. A new case needs an entry here and
// a larger array size.
constexpr std::array<RawName<BookmarkNoteFailureCase>, 6> rawNames(BookmarkNoteFailureCase)
{
    using Case = BookmarkNoteFailureCase;
    return {{{Case::invalidQuote, "invalidQuote"},
             {Case::invalidSource, "invalidSource"},
             {Case::tooLong, "tooLong"},
             {Case::missingBookmark, "missingBookmark"},
             {Case::missingNote, "missingNote"},
             {Case::storage, "storage"}}};
}

// Why a note operation failed. No message: each caller words it.
class BookmarkNoteFailure final : public CaseError<BookmarkNoteFailureCase> {
public:
    using CaseError::CaseError;

    QString typeName() const override { return QStringLiteral("BookmarkNoteFailure"); }
};

}  // namespace pellora
