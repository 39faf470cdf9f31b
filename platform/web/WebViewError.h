#pragma once

#include "platform/foundation/CaseError.h"

#include <array>

namespace pellora {

enum class WebViewErrorCase {
    unknown,
    webContentProcessTerminated,
    webViewInvalidated,
    javaScriptExceptionOccurred,
    javaScriptResultTypeIsUnsupported,
};
constexpr std::array<RawName<WebViewErrorCase>, 5> rawNames(WebViewErrorCase)
{
    using Case = WebViewErrorCase;
    return {{{Case::unknown, "unknown"},
             {Case::webContentProcessTerminated, "webContentProcessTerminated"},
             {Case::webViewInvalidated, "webViewInvalidated"},
             {Case::javaScriptExceptionOccurred, "javaScriptExceptionOccurred"},
             {Case::javaScriptResultTypeIsUnsupported, "javaScriptResultTypeIsUnsupported"}}};
}

// A failure of the offline web view itself (its page, its renderer or a script run in it).
class WebViewError final : public CaseError<WebViewErrorCase> {
public:
    using CaseError::CaseError;

    // Named as diagnostics name the platform's web-view errors.
    QString typeName() const override { return QStringLiteral("WKError"); }
};

}  // namespace pellora
