#pragma once

#include <QString>

namespace pellora::TagName {

// The one form in which tag texts are compared and stored: NFKC, then the whitespace-and-newline
// trim, then the locale-independent lower case. Inner white space stays as it is.
QString normalize(const QString& text);

}  // namespace pellora::TagName
