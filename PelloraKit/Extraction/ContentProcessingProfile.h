#pragma once

#include "platform/foundation/RawValue.h"

namespace pellora {

// The kind of content extraction found; its raw text travels in a companion input's `profile`.
enum class ContentProcessingProfile { standardArticle, conciseBulletin, incompleteBlurb };

QString toRaw(ContentProcessingProfile value);
template <>
std::optional<ContentProcessingProfile> fromRaw<ContentProcessingProfile>(const QString& raw);

}  // namespace pellora
