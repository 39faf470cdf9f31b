#pragma once

#include "PelloraKit/Extraction/ExtractedContent.h"
#include "PelloraShareCore/SharedItems/SharedPageCapture.h"

namespace pellora {

// Judges text captured on the phone as a fetched page would be judged, and whether it can stand in
// for a fetch and an extraction. Pure; records nothing.
namespace SharedPageCaptureAdoption {

// The capture graded by the extraction policy: its text as text content, its description as both
// excerpt and description, each captured block a group of its own. Title and image URLs unchanged.
ExtractedContent extractedContent(const SharedPageCapture& capture);
// Sufficient, with enough trimmed source text for its profile.
bool isAdoptable(const ExtractedContent& content);

}  // namespace SharedPageCaptureAdoption

}  // namespace pellora
