/*
 * Gives each input source a fixed text name.
 */
#pragma once

#include "platform/foundation/RawValue.h"

namespace pellora {

// Which source an attempt's input text was finally taken from.
enum class ProcessingSourceKind { capturedDOM, networkReadability, sharedText, storedText, unknown };

// The unnamed argument only selects this enum's overload. The names are also stored in JSON, so
// after a renaming, older contexts load as unknown.
constexpr std::array<RawName<ProcessingSourceKind>, 5> rawNames(ProcessingSourceKind)
{
    return {{{ProcessingSourceKind::capturedDOM, "capturedDOM"},
             {ProcessingSourceKind::networkReadability, "networkReadability"},
             {ProcessingSourceKind::sharedText, "sharedText"},
             {ProcessingSourceKind::storedText, "storedText"},
             {ProcessingSourceKind::unknown, "unknown"}}};
}

}  // namespace pellora
