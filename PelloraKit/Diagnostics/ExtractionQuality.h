#pragma once

#include "platform/foundation/RawValue.h"

namespace pellora {

// Grade of the text that extraction produced.
enum class ExtractionQuality { sufficient, insufficient };

constexpr std::array<RawName<ExtractionQuality>, 2> rawNames(ExtractionQuality)
{
    return {{{ExtractionQuality::sufficient, "sufficient"}, {ExtractionQuality::insufficient, "insufficient"}}};
}

}  // namespace pellora
