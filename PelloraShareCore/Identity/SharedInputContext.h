#pragma once

#include "PelloraShareCore/Identity/DiagnosticCountBucket.h"
#include "PelloraShareCore/Identity/DiagnosticSizeBucket.h"
#include "PelloraShareCore/Identity/PageCaptureLoadState.h"
#include "PelloraShareCore/Identity/SharedCaptureFeatures.h"
#include "PelloraShareCore/Identity/SharedInputOrigin.h"
#include "platform/foundation/JsonFwd.h"

namespace pellora {

// How a shared item arrived, without any of its content.
struct SharedInputContext {
    SharedInputOrigin origin = SharedInputOrigin::unknown;
    PageCaptureLoadState captureLoadState = PageCaptureLoadState::absent;
    DiagnosticSizeBucket captureTextSize = DiagnosticSizeBucket::none;
    DiagnosticCountBucket captureBlockCount = DiagnosticCountBucket::none;
    SharedCaptureFeatures captureFeatures;

    static const SharedInputContext unknown;

    JsonValue toJson() const;
    // Fails (DecodingError) only when the value is not an object; each member that is missing,
    // of the wrong type or unknown falls back by itself.
    static SharedInputContext fromJson(const JsonReader& in);

    friend bool operator==(const SharedInputContext&, const SharedInputContext&) = default;
};

}  // namespace pellora
