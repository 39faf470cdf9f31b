#pragma once

#include "platform/foundation/RawValue.h"

namespace pellora {

// What became of the page capture made on the phone.
enum class PageCaptureDisposition { adopted, insufficientThenFetched, absent, decodeFailed };

constexpr std::array<RawName<PageCaptureDisposition>, 4> rawNames(PageCaptureDisposition)
{
    return {{{PageCaptureDisposition::adopted, "adopted"},
             {PageCaptureDisposition::insufficientThenFetched, "insufficientThenFetched"},
             {PageCaptureDisposition::absent, "absent"},
             {PageCaptureDisposition::decodeFailed, "decodeFailed"}}};
}

}  // namespace pellora
