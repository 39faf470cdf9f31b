#pragma once

#include "platform/foundation/Error.h"
#include "platform/foundation/RawValue.h"

#include <array>

namespace pellora {

// A failure of the offline web view itself (its page, its renderer or a script run in it).
class WebViewError final : public Error {
public:
    enum class Case {
        unknown,
        webContentProcessTerminated,
        webViewInvalidated,
        javaScriptExceptionOccurred,
        javaScriptResultTypeIsUnsupported,
    };

    explicit WebViewError(Case errorCase) : case_(errorCase) {}

    Case errorCase() const { return case_; }

    // Named as diagnostics name the platform's web-view errors.
    QString typeName() const override { return QStringLiteral("WKError"); }
    QString caseName() const override;

private:
    Case case_;
};

constexpr std::array<RawName<WebViewError::Case>, 5> rawNames(WebViewError::Case)
{
    using Case = WebViewError::Case;
    return {{{Case::unknown, "unknown"},
             {Case::webContentProcessTerminated, "webContentProcessTerminated"},
             {Case::webViewInvalidated, "webViewInvalidated"},
             {Case::javaScriptExceptionOccurred, "javaScriptExceptionOccurred"},
             {Case::javaScriptResultTypeIsUnsupported, "javaScriptResultTypeIsUnsupported"}}};
}

}  // namespace pellora
