#pragma once

#include "platform/foundation/RawValue.h"

namespace pellora {

// The kind of content extraction found; its raw text travels in a companion input's `profile`.
enum class ContentProcessingProfile { standardArticle, conciseBulletin, incompleteBlurb };

constexpr std::array<RawName<ContentProcessingProfile>, 3> rawNames(ContentProcessingProfile)
{
    return {{{ContentProcessingProfile::standardArticle, "standardArticle"},
             {ContentProcessingProfile::conciseBulletin, "conciseBulletin"},
             {ContentProcessingProfile::incompleteBlurb, "incompleteBlurb"}}};
}

}  // namespace pellora
