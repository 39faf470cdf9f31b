#pragma once

#include "PelloraKit/LibraryAI/CategoryPromptVersion.h"
#include "PelloraKit/LibraryAI/SummarizationAttemptFailure.h"
#include "PelloraKit/LibraryAI/SummarizationRetryLadder.h"
#include "PelloraKit/LibraryAI/Summarizer.h"
#include "PelloraKit/LibraryAI/SummarizerError.h"

#include <exception>

namespace pellora {

// The summarizer on the system language model. Every request opens its own session (default
// options, the schema shown in the prompt): structured answers on the default model under a
// schema built for the offered names, free-text fallbacks on the permissive model through the
// retry ladder, and, for an answer in the fallback category, one re-check against the other names.
// The names are validated before availability is read. Holds no mutable state; calls may overlap.
// Main thread (the model's backend is used there); the object must outlive its calls.
class SystemModelSummarizer final : public Summarizer {
public:
    // The ladder's shortest input, in characters.
    static constexpr qsizetype minimumCharacters = 300;

    // `legacy` wording, with the re-check.
    explicit SystemModelSummarizer(std::shared_ptr<ProcessingDiagnosticsRecording> diagnostics);
    SystemModelSummarizer(SummarizationRetryLadder ladder, CategoryPromptVersion categoryPromptVersion,
                          bool reclassifiesOther);

    const SummarizationRetryLadder& ladder() const { return ladder_; }
    CategoryPromptVersion categoryPromptVersion() const { return categoryPromptVersion_; }
    bool reclassifiesOther() const { return reclassifiesOther_; }

    // The default system model's availability, read anew.
    bool isAvailable() const override;
    QCoro::Task<SummaryResult> summarize(QString title, QString text, QStringList categories,
                                         ProcessingDiagnosticsContext context, std::stop_token stop) override;
    QCoro::Task<BookmarkClassificationResult> classify(QString title, QString text, QStringList categories,
                                                       ProcessingDiagnosticsContext context,
                                                       std::stop_token stop) override;

    // The model's generation errors as the ladder knows them; anything else is `other`.
    static SummarizationAttemptFailure attemptFailure(const std::exception_ptr& error);
    // Any error as the summarizer reports it.
    static SummarizerError summarizerError(const std::exception_ptr& error);
    // The name a free-text category answer stands for: an equal name (case and diacritics
    // ignored), the list's name for a built-in category it names, else the name whose alias it
    // contains (the longest alias wins, the earlier name on a tie), else the fallback name or the
    // first. `categories` must not be empty.
    static QString matchCategory(const QString& answer, const QStringList& categories);

private:
    QCoro::Task<QString> reclassifyOtherIfNeeded(QString category, QString title, QString summary,
                                                 QStringList categories, std::stop_token stop) const;

    SummarizationRetryLadder ladder_;
    CategoryPromptVersion categoryPromptVersion_;
    bool reclassifiesOther_;
};

}  // namespace pellora
