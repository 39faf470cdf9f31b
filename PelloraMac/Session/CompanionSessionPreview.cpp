/*
 * Fills a preview session with invented state: a connection to the worker's own Mac, an approved
 * pairing and, unless an empty page is wanted, three sample jobs. The jobs, heads and results are
 * appended to the cached page, so a second call adds another set.
 */
#include "PelloraMac/Session/CompanionSession.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/Uuid.h"

#include <array>

namespace pellora {

void CompanionSession::loadPreviewFixture(bool empty)
{
    requireMainThread("CompanionSession::loadPreviewFixture");
    // On a real session this does nothing, which keeps the samples out of an account's page.
    if (!isPreview())
        return;
    const Date now = environment().clock.now();
    setMessageKey(QStringLiteral("companion.connected"));
    setConnectionState(CompanionConnectionState::connected);
    setLastSync(now);
    worker().setPaused(false);
    const QUuid macID = worker().macID();
    const CompanionControl control = CompanionControl::make(macID, 1, 1, true, std::nullopt, std::nullopt,
                                                            CompanionPairingApproval{macID, 1, Uuid::random()});
    editCache([&](CompanionCachedPage& page) { page.control = control; });
    // Leaves a connected session without jobs, for the empty state.
    if (empty)
        return;

    struct Item {
        const char* title;
        CompanionJobState state;
    };
    const std::array<Item, 3> items{{
        {"木曜日の図書館、夜8時まで開館へ", CompanionJobState::queued},
        {"小さな庭で、夏の暑さをやわらげる", CompanionJobState::completed},
        {"いつもの道に、新しい発見を", CompanionJobState::failed},
    }};
    for (size_t i = 0; i < items.size(); ++i) {
        const QString title = QString::fromUtf8(items[i].title);
        const bool completed = items[i].state == CompanionJobState::completed;
        const QUuid bookmarkID = Uuid::random();
        const QString fingerprint = QStringLiteral("synthetic-%1").arg(i);
        const CompanionInput input = CompanionInput::make(
            bookmarkID, fingerprint, title, QStringLiteral("架空の表示確認用の記事です。"), std::nullopt, std::nullopt);
        // Spaced a minute apart: the first item is dated now, the second 60 and the third 120
        // seconds earlier, so the array runs from newest to oldest.
        CompanionJob job = CompanionJob::make(Uuid::random(), input, now.addingSeconds(-60.0 * double(i)));
        job.state = items[i].state;
        // The completed sample carries no input; its fingerprint is a field of the job and is
        // still there for the result below.
        if (completed)
            job.input.reset();
        // Only the completed job's head names a result, under the same request id that the result
        // gets.
        const CompanionHead head = CompanionHead::make(
            bookmarkID, job.requestID, 1, completed ? std::optional<QUuid>(job.requestID) : std::nullopt, false);
        editCache([&](CompanionCachedPage& page) { page.jobs.push_back(job); });
        editCache([&](CompanionCachedPage& page) { page.heads.push_back(head); });
        setArticleTitle(bookmarkID, title);
        if (completed) {
            const CompanionResult result = CompanionResult::make(
                job.requestID, job.fingerprint,
                QStringLiteral("庭の木陰を生かし、日差しの強い場所には鉢植えを配置する工夫を紹介しています。"),
                QStringLiteral("preview"), QStringLiteral("preview"), now, std::nullopt, std::nullopt, std::nullopt);
            editCache([&](CompanionCachedPage& page) { page.results.push_back(result); });
        }
    }
}

}  // namespace pellora
