/*
 * Grades a phone capture with the extraction policy, then tests whether the graded result can be
 * adopted.
 */
#include "PelloraKit/Extraction/SharedPageCaptureAdoption.h"

#include "PelloraKit/Extraction/ContentRequirements.h"
#include "PelloraKit/Extraction/ExtractionPolicy.h"

namespace pellora::SharedPageCaptureAdoption {

ExtractedContent extractedContent(const SharedPageCapture& capture)
{
    const ExtractionDecision decision = ExtractionPolicy::decide(
        capture.text(), capture.pageDescription(), capture.pageDescription(), capture.textBlocks(), std::nullopt);
    // The source text is the one the policy decided on, not the raw capture, so text, quality and
    // profile belong together.
    return ExtractedContent{
        .title = capture.title(),
        .sourceText = decision.sourceText,
        .faviconURL = capture.faviconURLString(),
        .imageURL = capture.imageURLString(),
        .quality = decision.quality,
        .processingProfile = decision.processingProfile,
    };
}

bool isAdoptable(const ExtractedContent& content)
{
    // Quality is tested first, so the length requirement is consulted only for sufficient content.
    return content.quality == ExtractionQuality::sufficient
        && ContentRequirements::isSatisfied(content.sourceText, content.processingProfile);
}

}  // namespace pellora::SharedPageCaptureAdoption
