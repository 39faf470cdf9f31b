#pragma once

#include "PelloraKit/Diagnostics/ProcessingDiagnosticsRecording.h"
#include "PelloraKit/Extraction/ExtractedContent.h"
#include "PelloraKit/Extraction/FetchedPage.h"

#include <QCoroTask>
#include <stop_token>

namespace pellora {

// Turns a fetched page into graded article content.
class ContentExtractor {
public:
    virtual ~ContentExtractor() = default;

    // Too little text is not an error: the content comes back graded insufficient. Throws
    // CancellationError once `stop` is asked to stop (recording nothing for it), or the
    // extractor's own errors. Events go to the diagnostics under `context`.
    virtual QCoro::Task<ExtractedContent> extract(FetchedPage page, ProcessingDiagnosticsContext context,
                                                  std::stop_token stop)
        = 0;
};

}  // namespace pellora
