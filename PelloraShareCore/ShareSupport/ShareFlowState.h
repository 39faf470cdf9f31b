#pragma once

#include "PelloraShareCore/Inbox/BookmarkDraft.h"
#include "PelloraShareCore/ShareSupport/ShareSaveOutcome.h"

#include <QString>
#include <optional>

namespace pellora {

// Where one share sheet stands, from the item being prepared to a saved bookmark or a failure the
// user can retry. ShareFlowCoordinator is its only writer.
//   loading             the item is being turned into a draft (also after a cancelled save)
//   ready(draft)        the draft is shown; page metadata may still refine it
//   saving(draft)       the user committed or retried; the draft is being saved
//   saved(outcome)      final
//   recoverableFailure(draft, message)  the save failed; `message` is the error's description,
//                       kept for the record and never shown
// Equal when the case and every payload are equal (drafts field by field, the message as text).
class ShareFlowState {
public:
    enum class Kind { loading, ready, saving, saved, recoverableFailure };

    static ShareFlowState loading() { return ShareFlowState(Kind::loading); }
    static ShareFlowState ready(BookmarkDraft draft);
    static ShareFlowState saving(BookmarkDraft draft);
    static ShareFlowState saved(ShareSaveOutcome outcome);
    static ShareFlowState recoverableFailure(BookmarkDraft draft, QString message);

    Kind kind() const { return kind_; }
    // The draft of ready, saving and recoverableFailure; null in the other cases.
    const BookmarkDraft* draft() const { return draft_ ? &*draft_ : nullptr; }
    std::optional<ShareSaveOutcome> outcome() const { return outcome_; }
    // The failure's message; empty outside recoverableFailure.
    const QString& message() const { return message_; }

    bool isSaved() const { return kind_ == Kind::saved; }

    friend bool operator==(const ShareFlowState& a, const ShareFlowState& b);

private:
    explicit ShareFlowState(Kind kind) : kind_(kind) {}

    Kind kind_;
    std::optional<BookmarkDraft> draft_;
    std::optional<ShareSaveOutcome> outcome_;
    QString message_;
};

}  // namespace pellora
