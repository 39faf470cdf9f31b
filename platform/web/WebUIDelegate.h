#pragma once

#include "platform/web/WebNavigationAction.h"
#include "platform/web/WebViewConfiguration.h"

namespace pellora {

class WebView;

// Answers a web view's requests for a new window, on the main thread. A web view without one
// opens no window.
class WebUIDelegate {
public:
    virtual ~WebUIDelegate() = default;

    // The view to open the window in, or none to refuse it.
    virtual WebView* createWebView(WebView& webView, const WebViewConfiguration& configuration,
                                   const WebNavigationAction& action)
        = 0;
};

}  // namespace pellora
