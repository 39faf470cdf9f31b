#pragma once

#include "PelloraShareCore/SharedItems/DiagnosticCountBucket.h"
#include "PelloraShareCore/SharedItems/DiagnosticSizeBucket.h"
#include "PelloraShareCore/SharedItems/PageCaptureLoadState.h"
#include "PelloraShareCore/SharedItems/SharedCaptureFeatures.h"
#include "PelloraShareCore/SharedItems/SharedInputOrigin.h"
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
