#pragma once

#include "PelloraKit/Diagnostics/ProcessingSourceKind.h"
#include "PelloraKit/Diagnostics/ProcessingTrigger.h"
#include "PelloraShareCore/SharedItems/DiagnosticCountBucket.h"
#include "PelloraShareCore/SharedItems/DiagnosticSizeBucket.h"
#include "PelloraShareCore/SharedItems/PageCaptureDisposition.h"
#include "PelloraShareCore/SharedItems/SharedCaptureFeatures.h"
#include "PelloraShareCore/SharedItems/SharedInputOrigin.h"
#include "platform/foundation/JsonFwd.h"

#include <vector>

namespace pellora {

class Bookmark;
struct PhaseRecord;

// How an attempt's input was obtained, in buckets and flags only (never article text).
class ProcessingInputContext {
public:
    SharedInputOrigin origin = SharedInputOrigin::unknown;
    PageCaptureDisposition captureDisposition = PageCaptureDisposition::absent;
    ProcessingSourceKind processingSource = ProcessingSourceKind::unknown;
    DiagnosticSizeBucket captureTextSize = DiagnosticSizeBucket::none;
    DiagnosticCountBucket captureBlockCount = DiagnosticCountBucket::none;
    bool didFetch = false;
    bool didRunReadability = false;

    ProcessingInputContext() = default;
    ProcessingInputContext(SharedInputOrigin origin, PageCaptureDisposition captureDisposition,
                           ProcessingSourceKind processingSource, DiagnosticSizeBucket captureTextSize,
                           DiagnosticCountBucket captureBlockCount, SharedCaptureFeatures captureFeatures,
                           bool didFetch, bool didRunReadability);
    // The capture fields of the bookmark; source unknown, nothing fetched or extracted yet.
    explicit ProcessingInputContext(const Bookmark& bookmark);

    static const ProcessingInputContext& unknown();

    // Always 0-31: a raw value of 32 or more is stored as the empty set.
    SharedCaptureFeatures captureFeatures() const { return captureFeaturesStorage_; }
    void setCaptureFeatures(SharedCaptureFeatures features)
    {
        captureFeaturesStorage_ = SharedCaptureFeatures::fromRawValue(features.rawValue);
    }

    // The context with source, fetch and readability flags derived from what the attempt did.
    ProcessingInputContext resolved(ProcessingTrigger trigger, const std::vector<PhaseRecord>& phases) const;

    // Lenient: every unreadable part falls back to its default; never fails.
    static ProcessingInputContext fromJson(const JsonReader& in);
    JsonValue toJson() const;
    friend bool operator==(const ProcessingInputContext&, const ProcessingInputContext&) = default;

private:
    SharedCaptureFeatures captureFeaturesStorage_;
};

}  // namespace pellora
