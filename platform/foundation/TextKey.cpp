/*
 * Text is normalised once, at construction, so comparisons work directly on the stored form.
 */
#include "platform/foundation/TextKey.h"

#include "platform/foundation/Text.h"

namespace pellora {

TextKey::TextKey(QStringView text) : text_(Text::nfc(text)) {}

std::strong_ordering operator<=>(const TextKey& a, const TextKey& b)
{
    return Text::compareScalars(a.text_, b.text_);
}

}  // namespace pellora
