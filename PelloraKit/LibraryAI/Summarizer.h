#pragma once

#include "PelloraKit/Diagnostics/ProcessingDiagnosticsRecording.h"
#include "PelloraKit/LibraryAI/BookmarkClassificationResult.h"
#include "PelloraKit/LibraryAI/SummaryResult.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <stop_token>

namespace pellora {

// Summarises and classifies bookmarks with a language model. `categories` are the names offered,
// in the caller's order; `context` names the bookmark whose diagnostics the work files. Failures
// are SummarizerError and CancellationError (once `stop` is asked to stop).
class Summarizer {
public:
    virtual ~Summarizer() = default;

    // Whether the summarizer can generate now; answered at once, never blocks.
    virtual bool isAvailable() const = 0;
    // Summary, category and tags of an article's source text.
    virtual QCoro::Task<SummaryResult> summarize(QString title, QString text, QStringList categories,
                                                 ProcessingDiagnosticsContext context, std::stop_token stop)
        = 0;
    // Category and tags of a short factual bulletin, which is not summarised.
    virtual QCoro::Task<BookmarkClassificationResult> classify(QString title, QString text, QStringList categories,
                                                               ProcessingDiagnosticsContext context,
                                                               std::stop_token stop)
        = 0;
};

}  // namespace pellora
