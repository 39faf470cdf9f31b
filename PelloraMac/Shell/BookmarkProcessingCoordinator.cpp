#include "PelloraMac/Shell/BookmarkProcessingCoordinator.h"

#include "platform/foundation/MainThread.h"

namespace pellora {

BookmarkProcessingCoordinator::BookmarkProcessingCoordinator(
    std::shared_ptr<BookmarkRepository> repository, std::shared_ptr<BookmarkEnrichmentService> enrichment,
    SummarizerAvailability summarizerAvailable, std::shared_ptr<ProcessingDiagnosticsRecording> diagnostics,
    QObject* parent)
    : QObject(parent), repository_(std::move(repository)), enrichment_(std::move(enrichment)),
      summarizerAvailable_(std::move(summarizerAvailable)), diagnostics_(std::move(diagnostics))
{}

LocalProcessingExecutionState BookmarkProcessingCoordinator::executionState(const QUuid& bookmarkID) const
{
    if (executing_.contains(bookmarkID)) {
        const auto phase = phases_.find(bookmarkID);
        return LocalProcessingExecutionState::running(
            phase == phases_.end() ? std::nullopt : std::optional<BookmarkProcessingPhase>(phase->second));
    }
    if (waiting_.contains(bookmarkID))
        return LocalProcessingExecutionState::queued();
    return LocalProcessingExecutionState::idle();
}

void BookmarkProcessingCoordinator::setPhase(std::optional<BookmarkProcessingPhase> phase, const QUuid& bookmarkID)
{
    requireMainThread("BookmarkProcessingCoordinator::setPhase");
    if (phase)
        phases_[bookmarkID] = *phase;
    else
        phases_.erase(bookmarkID);
    emit phasesChanged();
    ++revision_;
    emit revisionChanged();
}

void BookmarkProcessingCoordinator::setOnSourceReady(SourceReady hook)
{
    onSourceReady_ = std::move(hook);
    emit onSourceReadyChanged();
}

}  // namespace pellora
