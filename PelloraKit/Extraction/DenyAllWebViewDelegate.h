#pragma once

#include "platform/web/WebNavigationDelegate.h"
#include "platform/web/WebUIDelegate.h"

namespace pellora {

// Refuses every navigation and every new window; installed while a web view is detached.
class DenyAllWebViewDelegate final : public WebNavigationDelegate, public WebUIDelegate {
public:
    WebNavigationPolicy decidePolicy(WebView&, const WebNavigationAction&, WebpagePreferences& preferences) override
    {
        preferences.allowsContentJavaScript = false;
        return WebNavigationPolicy::cancel;
    }
    WebView* createWebView(WebView&, const WebViewConfiguration&, const WebNavigationAction&) override
    {
        return nullptr;
    }
};

}  // namespace pellora
