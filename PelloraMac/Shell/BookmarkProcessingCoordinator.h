#pragma once

#include "PelloraKit/Library/BookmarkProcessingPhase.h"
#include "PelloraKit/Library/LocalProcessingExecutionState.h"

#include <QCoroTask>
#include <QObject>
#include <QUuid>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

namespace pellora {

class Bookmark;
class BookmarkEnrichmentService;
class BookmarkRepository;
class BookmarkResummarizationService;
class BookmarkSummarizationService;
class ProcessingDiagnosticsRecording;
class Summarizer;

// Per-bookmark processing state of the library side, kept for the views and the companion
// session's lookups. As built here no operation fills the three id sets, so every bookmark is
// idle and the live state is `phases` with `revision`. Main thread only.
class BookmarkProcessingCoordinator final : public QObject {
    Q_OBJECT

public:
    using SourceReady = std::function<QCoro::Task<void>(std::shared_ptr<Bookmark>)>;
    using LocalCompletion = std::function<void(const QUuid&)>;

    // `summarizer` is the one the summarisation service uses; none counts as unavailable.
    BookmarkProcessingCoordinator(std::shared_ptr<BookmarkRepository> repository,
                                  std::shared_ptr<BookmarkEnrichmentService> enrichment,
                                  std::shared_ptr<BookmarkSummarizationService> summarization,
                                  std::shared_ptr<BookmarkResummarizationService> resummarization,
                                  std::shared_ptr<Summarizer> summarizer,
                                  std::shared_ptr<ProcessingDiagnosticsRecording> diagnostics,
                                  QObject* parent = nullptr);

    const std::shared_ptr<BookmarkRepository>& repository() const { return repository_; }
    const std::shared_ptr<BookmarkEnrichmentService>& enrichment() const { return enrichment_; }
    const std::shared_ptr<BookmarkSummarizationService>& summarization() const { return summarization_; }
    // Held for the views that offer a fresh summary; the coordinator itself calls none of it.
    const std::shared_ptr<BookmarkResummarizationService>& resummarization() const { return resummarization_; }
    const std::shared_ptr<Summarizer>& summarizer() const { return summarizer_; }
    const std::shared_ptr<ProcessingDiagnosticsRecording>& diagnostics() const { return diagnostics_; }
    // The summariser's own answer, read on every call.
    bool isSummarizerAvailable() const;

    const std::set<QUuid>& claimedBookmarkIDs() const { return claimed_; }
    const std::set<QUuid>& waitingBookmarkIDs() const { return waiting_; }
    const std::set<QUuid>& executingBookmarkIDs() const { return executing_; }
    int activeRequestCount() const { return activeRequestCount_; }
    const std::map<QUuid, BookmarkProcessingPhase>& phases() const { return phases_; }
    bool isProcessing() const { return isProcessing_; }
    qint64 revision() const { return revision_; }
    const SourceReady& onSourceReady() const { return onSourceReady_; }
    const LocalCompletion& onLocalCompletion() const { return onLocalCompletion_; }

    // running (with the stored phase) while executing, queued while waiting, else idle.
    LocalProcessingExecutionState executionState(const QUuid& bookmarkID) const;
    // Stores the phase (none removes it) and bumps the revision; both publish on every call.
    void setPhase(std::optional<BookmarkProcessingPhase> phase, const QUuid& bookmarkID);
    void setOnSourceReady(SourceReady hook);

signals:
    void phasesChanged();
    void revisionChanged();
    void onSourceReadyChanged();

private:
    std::shared_ptr<BookmarkRepository> repository_;
    std::shared_ptr<BookmarkEnrichmentService> enrichment_;
    std::shared_ptr<BookmarkSummarizationService> summarization_;
    std::shared_ptr<Summarizer> summarizer_;
    std::shared_ptr<ProcessingDiagnosticsRecording> diagnostics_;
    // Last of the services: it holds references into the repository and the summarisation service.
    std::shared_ptr<BookmarkResummarizationService> resummarization_;
    std::set<QUuid> claimed_, waiting_, executing_;
    int activeRequestCount_ = 0;
    std::map<QUuid, BookmarkProcessingPhase> phases_;
    SourceReady onSourceReady_;
    LocalCompletion onLocalCompletion_;
    bool isProcessing_ = false;
    qint64 revision_ = 0;
};

}  // namespace pellora
