#pragma once

#include "PelloraKit/Extraction/ContentExtractor.h"
#include "PelloraKit/Extraction/ReadabilityEngine.h"

#include <memory>

namespace pellora {

// The production extractor: the readability engine finds the text, the embedded-JSON blurb offers a
// second description, and the extraction policy grades the result. Records extractionCompleted, or
// extractionFailed for an engine failure or a null result, under the caller's context. Grading runs
// on a worker thread. Throws CancellationError (recording nothing), the engine's errors unchanged,
// or ReadabilityExtractionError::nullResult.
class ReadabilityContentExtractor final : public ContentExtractor {
public:
    ReadabilityContentExtractor(std::shared_ptr<ReadabilityEngine> engine,
                                std::shared_ptr<ProcessingDiagnosticsRecording> diagnostics);

    QCoro::Task<ExtractedContent> extract(FetchedPage page, ProcessingDiagnosticsContext context,
                                          std::stop_token stop) override;

private:
    std::shared_ptr<ReadabilityEngine> engine_;
    std::shared_ptr<ProcessingDiagnosticsRecording> diagnostics_;
};

}  // namespace pellora
