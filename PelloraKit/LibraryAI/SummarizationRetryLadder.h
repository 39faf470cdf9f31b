#pragma once

#include "PelloraKit/Diagnostics/LadderAttempt.h"
#include "PelloraKit/Diagnostics/ProcessingDiagnosticsRecording.h"
#include "PelloraKit/LibraryAI/SummaryResult.h"

#include <QCoroTask>
#include <QString>
#include <functional>
#include <memory>

namespace pellora {

// The order of a summariser's generation attempts: a structured answer first; when the model
// refuses, a free-text summary, then a structured answer over that summary and, refused again, a
// free-text category for it. An attempt that is too large or in an unsupported language halves its
// input (by characters, never below `minimumCharacters`) where the mode allows it. Every attempt
// files one `ladderAttempted` event, except one ended by cancellation.
//
// The operations classify their own failures as SummarizationAttemptFailure; any other error
// passes through unchanged, and `other` ends the run with the error it carries.
class SummarizationRetryLadder {
public:
    using StructuredOperation = std::function<QCoro::Task<SummaryResult>(QString input)>;
    using TextOperation = std::function<QCoro::Task<QString>(QString input)>;

    SummarizationRetryLadder(qsizetype minimumCharacters, std::shared_ptr<ProcessingDiagnosticsRecording> diagnostics);

    qsizetype minimumCharacters() const { return minimumCharacters_; }

    // `plainCategory` takes the free-text summary and gives the chosen category's name.
    QCoro::Task<SummaryResult> run(QString text, StructuredOperation structured, TextOperation plain,
                                   TextOperation plainCategory, ProcessingDiagnosticsContext context) const;

    // Whether a free-text answer reads like a refusal: under 15 characters once trimmed, or a
    // refusal phrase within its first 40 characters (lower-cased; typographic apostrophes read as
    // the plain one).
    static bool looksLikeRefusal(const QString& answer);

private:
    template <typename T>
    QCoro::Task<T> runAttempt(LadderAttempt::Mode mode, QString input, bool shrinksInput,
                              std::function<QCoro::Task<T>(QString)> operation,
                              ProcessingDiagnosticsContext context) const;
    void record(LadderAttempt attempt, const ProcessingDiagnosticsContext& context) const;

    qsizetype minimumCharacters_;
    std::shared_ptr<ProcessingDiagnosticsRecording> diagnostics_;
};

}  // namespace pellora
