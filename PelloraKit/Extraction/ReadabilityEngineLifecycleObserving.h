#pragma once

#include <QCoroTask>

namespace pellora {

class WebNavigationDelegate;
class WebUIDelegate;
class WebView;

// Told about the life of each web view a readability engine makes (tests only).
class ReadabilityEngineLifecycleObserving {
public:
    virtual ~ReadabilityEngineLifecycleObserving() = default;

    // The new web view and the run object installed as both its delegates.
    virtual void webViewCreated(WebView& webView, WebNavigationDelegate& navigationDelegate, WebUIDelegate& uiDelegate)
        = 0;
    virtual void willCallInvocation() = 0;
    // Awaited before teardown.
    virtual QCoro::Task<void> willBeginCleanup() = 0;
    // The web view after its delegates were cleared, just before it is deleted.
    virtual void didTearDown(WebView& webView) = 0;
};

}  // namespace pellora
