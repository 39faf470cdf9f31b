#pragma once

#include "PelloraKit/LibraryServices/BookmarkNoteSnapshot.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/RawValue.h"

#include <QList>

namespace pellora {

class ModelContext;

class BookmarkNoteFailure final : public Error {
public:
    enum class Case { missingBookmark };
    friend constexpr std::array<RawName<Case>, 1> rawNames(Case)
    {
        return {{{Case::missingBookmark, "missingBookmark"}}};
    }
    Case errorCase() const { return Case::missingBookmark; }
    QString typeName() const override { return QStringLiteral("BookmarkNoteFailure"); }
    QString caseName() const override { return toRaw(errorCase()); }
};

namespace BookmarkNoteService {

// Every note of the context with the id of its owning bookmark: the related bookmark, else the
// bookmark whose id the note names. A note whose bookmark cannot be found is left out, or with
// `strict` fails with BookmarkNoteFailure. Fetch errors pass on.
QList<BookmarkNoteSnapshot> fetchSnapshots(ModelContext& context, bool strict);

}  // namespace BookmarkNoteService

}  // namespace pellora
