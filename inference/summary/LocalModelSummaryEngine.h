#pragma once

#include "inference/summary/LocalModelRuntime.h"
#include "inference/summary/LocalSummaryEngine.h"
#include "inference/summary/StructuredOutputFailure.h"

#include <QString>
#include <cstddef>
#include <memory>
#include <optional>

namespace pellora {

// The engine of a downloaded model: runs the installed model folder on the local runtime, keeps
// the model loaded between generations, streams each reply under a cap, retries a rejected
// structured reply with the reason in the instructions (three attempts), and reports every
// failure as LocalSummaryFailure or CancellationError; no runtime error reaches the caller.
//
// Created and used on the main thread, owned by a std::shared_ptr: a running operation keeps the
// engine alive, so the controller may drop an engine it replaces mid-run. One load or generation
// at a time; another one fails with busy, except load on a loaded model (returns at once) and
// unload (deferred to the end of the running operation).
class LocalModelSummaryEngine final : public LocalSummaryEngine,
                                      public std::enable_shared_from_this<LocalModelSummaryEngine> {
    struct Private {};

public:
    static constexpr qsizetype plainReplyCap = 4800;
    static constexpr qsizetype structuredReplyCap = 6000;
    static constexpr int structuredAttempts = 3;

    // Loads nothing and touches no file. Without a runtime, the CPU runtime with the folder's own
    // tokenizer.
    static std::shared_ptr<LocalModelSummaryEngine> create(QString modelDirectory,
                                                           std::shared_ptr<LocalModelRuntime> runtime = nullptr);
    LocalModelSummaryEngine(Private, QString modelDirectory, std::shared_ptr<LocalModelRuntime> runtime);

    // The plain prompt revision of Japanese ("ja-summary-2").
    static const QString& promptRevision();

    const QString& modelDirectory() const { return modelDirectory_; }
    // Peak runtime memory of the latest plain generation, or the highest of the structured
    // attempts since then; 0 before the first generation ends.
    std::size_t lastPeakMemoryBytes() const { return lastPeakMemoryBytes_; }

    // Fails with CancellationError, busy (nothing loaded yet and an operation runs) or
    // modelUnavailable ("config.json" or "tokenizer.json" missing, or the runtime cannot load it).
    QCoro::Task<void> load(std::stop_token stop) override;
    QCoro::Task<QString> summarize(QString title, QString text, SummaryLanguage language, Progress progress,
                                   std::stop_token stop) override;
    QCoro::Task<StructuredSummary> summarizeStructured(StructuredSummaryRequest request, Progress progress,
                                                       std::stop_token stop) override;
    QCoro::Task<void> unload() override;

private:
    struct Reply {
        QString text;
        bool overCap = false;
    };

    // Loads the model unless it is loaded, then sets busy; fails with busy or modelUnavailable
    // when no generation can start now. The caller ends the busy period.
    QCoro::Task<void> beginGeneration(std::stop_token stop);
    // Clears busy; carries out a release asked for meanwhile.
    void endBusyPeriod();
    void release();
    // Reads one reply, reporting its character count while it stays within `cap`; stops reading
    // as soon as it passes the cap.
    QCoro::Task<Reply> readReply(std::string instructions, std::string message, qsizetype cap, Progress progress,
                                 std::stop_token stop);
    // The failure to report for whatever a generation threw.
    [[noreturn]] void rethrowAsSummaryFailure(const std::stop_token& stop) const;

    QString modelDirectory_;
    std::shared_ptr<LocalModelRuntime> runtime_;
    std::shared_ptr<LocalModelRuntime::LoadedModel> model_;
    bool isBusy_ = false;
    bool unloadRequested_ = false;
    std::size_t lastPeakMemoryBytes_ = 0;
};

}  // namespace pellora
