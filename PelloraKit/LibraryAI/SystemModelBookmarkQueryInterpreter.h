#pragma once

#include "PelloraKit/Library/AppContentLanguage.h"
#include "PelloraKit/LibraryAI/BookmarkQueryDraft.h"
#include "PelloraKit/LibraryAI/BookmarkQueryInterpreting.h"

namespace pellora {

// Asks the default system model, in a session of its own per call, for a search draft and checks
// it. Fails with BookmarkQueryInterpreterError: `unavailable` while the model is, else
// `generationFailed` with the underlying error's description (an empty draft among them);
// CancellationError passes through. Main thread.
class SystemModelBookmarkQueryInterpreter final : public BookmarkQueryInterpreting {
public:
    bool isAvailable() const override;
    QCoro::Task<BookmarkQuery> interpret(QString input, Date now, std::stop_token stop) override;

    static QString instructions(AppContentLanguage language);
    // "Current date/time: <now, ISO 8601 UTC>\nSearch input: <input>".
    static QString prompt(const QString& input, Date now);
    // Trimmed text, a built-in category by name, normalised non-empty tags, the dates that parse;
    // BookmarkQuerySanitizationError when nothing is left and unreadOnly is false.
    static BookmarkQuery sanitizeDraft(const BookmarkQueryDraft& draft);
    // The untrimmed text as an internet date-time, the same with fractional seconds, or a bare
    // date (midnight UTC); absent when none fits.
    static std::optional<Date> parseISODate(const std::optional<QString>& text);
};

}  // namespace pellora
