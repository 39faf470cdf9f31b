/*
 * Names a web view error by its case's raw name.
 */
#include "platform/web/WebViewError.h"

namespace pellora {

QString WebViewError::caseName() const
{
    return toRaw(case_);
}

}  // namespace pellora
