#pragma once

#include "PelloraKit/CompanionStores/CompanionSourceHandoffStore.h"
#include "PelloraMac/Session/CompanionSessionState.h"

#include <QCoroTask>
#include <QString>
#include <QUuid>
#include <memory>
#include <stop_token>

namespace pellora {

class Bookmark;
class CompanionSession;

// A session's source hand-offs: the per-scope stores of bookmarks whose source text is ready for
// the phone, and their delivery as companion work while automatic mode admits them.
class CompanionSessionHandoffs {
public:
    using Task = CompanionSessionState::Task;
    using Binding = CompanionSessionState::Binding;

    explicit CompanionSessionHandoffs(CompanionSession& session) : session_(session) {}
    CompanionSessionHandoffs(const CompanionSessionHandoffs&) = delete;
    CompanionSessionHandoffs& operator=(const CompanionSessionHandoffs&) = delete;

    // --- Hand-off stores ---

    // The session's `handoffDirectory`, plus the client identity's upper-case id for a session
    // with an identity and no connection factory.
    QString baseDirectory() const;
    // The open store of a scope, opened and registered on first use.
    std::shared_ptr<CompanionSourceHandoffStore> store(const QString& scope);
    // Deletes the stores of every other scope on disk and forgets them.
    void purgeOtherAccounts(const QString& scope);
    // Empties the hand-off stores of every known scope and of the current account.
    void invalidate();

    // --- Delivery ---

    // The library bookmark a hand-off still stands for: same creation time, current extraction
    // policy, URL identity, title prefix, profile and stored fingerprint, which the hand-off's text
    // and the bookmark's own text (when it still has some) rebuild. Nil on any mismatch;
    // CancellationError without a repository; the repository's errors.
    std::shared_ptr<Bookmark> liveBookmark(const CompanionSourceHandoffEntry& entry);
    // Whether a hand-off may still go out under `binding` (the guard given to the intake
    // coordinator).
    bool canDeliver(const Binding& binding, const CompanionSourceHandoffEntry& entry,
                    CompanionSourceHandoffStore& store);
    // Turns the binding's hand-off entries into companion work: through the intake coordinator
    // for merged share intakes, else as a submit under the entry's id. One pass per binding; a
    // second call returns at once. Throws; the entry at hand stays unless already removed.
    QCoro::Task<void> deliver(Binding binding, std::stop_token stop);
    // Starts the source-delivery task unless one is stored; nothing when stopped or a preview.
    void startDelivery();
    // A bookmark's source text is ready: records a hand-off when automatic mode admits it (the
    // bookmark made in the current automatic period, a Mac selected), and stores the input's
    // fingerprint on the bookmark when it changed. Nothing when stopped, a preview, a disconnect
    // waits, automatic is off here, the bookmark is not eligible or has no input, or local
    // processing is available. persistenceUnavailable for a scope being discarded.
    void sourceReady(const std::shared_ptr<Bookmark>& bookmark);

private:
    static QCoro::Task<void> runDelivery(std::weak_ptr<CompanionSession> weak, QUuid taskEpoch, std::stop_token stop);
    static QCoro::Task<void> deliverCurrent(std::shared_ptr<CompanionSession> session, std::stop_token stop);
    void finishDelivery(const QUuid& bindingID);
    // The delivery conditions evaluated again after a wait: the entry still live, its bookmark,
    // automatic mode, a selected Mac and the same automatic period. The bookmark, or nil.
    std::shared_ptr<Bookmark> deliverableBookmark(const CompanionSourceHandoffEntry& entry,
                                                  CompanionSourceHandoffStore& store);

    CompanionSession& session_;
};

}  // namespace pellora
