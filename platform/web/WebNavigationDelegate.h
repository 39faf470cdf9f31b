#pragma once

#include "platform/web/WebNavigationAction.h"

namespace pellora {

class WebDownload;
class WebView;
class WebViewError;

// Decides and observes the navigations of a web view, on the main thread. A web view without a
// navigation delegate refuses every navigation.
class WebNavigationDelegate {
public:
    virtual ~WebNavigationDelegate() = default;

    virtual WebNavigationPolicy decidePolicy(WebView& webView, const WebNavigationAction& action,
                                             WebpagePreferences& preferences)
        = 0;
    virtual void didFinishNavigation(WebView&, const WebNavigation&) {}
    // A navigation that failed or was stopped (Qt does not tell a provisional failure apart).
    virtual void didFailNavigation(WebView&, const WebNavigation&, const WebViewError&) {}
    virtual void navigationDidBecomeDownload(WebView&, WebDownload&) {}
};

}  // namespace pellora
