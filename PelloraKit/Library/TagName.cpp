#include "PelloraKit/Library/TagName.h"

#include "platform/foundation/Text.h"

namespace pellora::TagName {

QString normalize(const QString& text)
{
    return Text::lowercased(Text::trimmed(Text::nfkc(text)));
}

}  // namespace pellora::TagName
