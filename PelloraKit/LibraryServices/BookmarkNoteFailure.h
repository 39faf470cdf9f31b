#pragma once

#include "platform/foundation/Error.h"
#include "platform/foundation/RawValue.h"

#include <QHashFunctions>

namespace pellora {

// Why a note operation failed. No message: each caller words it.
class BookmarkNoteFailure final : public Error {
public:
    enum class Case { invalidQuote, invalidSource, tooLong, missingBookmark, missingNote, storage };
    friend constexpr std::array<RawName<Case>, 6> rawNames(Case)
    {
        return {{{Case::invalidQuote, "invalidQuote"},
                 {Case::invalidSource, "invalidSource"},
                 {Case::tooLong, "tooLong"},
                 {Case::missingBookmark, "missingBookmark"},
                 {Case::missingNote, "missingNote"},
                 {Case::storage, "storage"}}};
    }

    explicit BookmarkNoteFailure(Case errorCase) : case_(errorCase) {}
    Case errorCase() const { return case_; }

    QString typeName() const override { return QStringLiteral("BookmarkNoteFailure"); }
    QString caseName() const override { return toRaw(case_); }

    friend bool operator==(const BookmarkNoteFailure& a, const BookmarkNoteFailure& b) { return a.case_ == b.case_; }
    friend size_t qHash(const BookmarkNoteFailure& failure, size_t seed = 0) noexcept
    {
        return ::qHash(int(failure.case_), seed);
    }

private:
    Case case_;
};

}  // namespace pellora
