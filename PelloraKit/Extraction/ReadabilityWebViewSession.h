#pragma once

#include "PelloraKit/Extraction/ReadabilityNavigationEvent.h"
#include "platform/foundation/Completion.h"
#include "platform/web/WebNavigationDelegate.h"
#include "platform/web/WebUIDelegate.h"
#include "platform/web/WebViewConfiguration.h"

#include <QCoroTask>
#include <QString>
#include <QUrl>
#include <exception>
#include <memory>
#include <optional>
#include <stop_token>

namespace pellora {

class ReadabilityEngineLifecycleObserving;
class ReadabilityEngineNavigationObserving;

// One web-view extraction's web view, as its navigation and UI delegate, on the main thread. Each
// step suspends on a continuation kept in its field; whichever of the web view's completion, a
// delegate callback or fail() comes first takes the continuation out and resumes it, so each is
// resumed once. Completions hold the run weakly, and cleanup clears the continuations before the
// page is deleted, so a completion fired by the deletion itself does nothing.
class ReadabilityWebViewSession final : public WebNavigationDelegate,
                                        public WebUIDelegate,
                                        public std::enable_shared_from_this<ReadabilityWebViewSession> {
    struct Private {};

public:
    // Makes the web view and reports it to the lifecycle observer.
    static std::shared_ptr<ReadabilityWebViewSession> make(
        const WebViewConfiguration& configuration, std::weak_ptr<ReadabilityEngineLifecycleObserving> lifecycleObserver,
        std::weak_ptr<ReadabilityEngineNavigationObserving> navigationObserver,
        std::exception_ptr forcedNavigationFailure);
    ReadabilityWebViewSession(Private, std::weak_ptr<ReadabilityEngineLifecycleObserving> lifecycleObserver,
                              std::weak_ptr<ReadabilityEngineNavigationObserving> navigationObserver,
                              std::exception_ptr forcedNavigationFailure);
    ~ReadabilityWebViewSession() override;

    // Loads the wrapper document; navigationFailed when it does not load.
    QCoro::Task<void> load(QString document, std::stop_token stop);
    // Evaluates the Readability library; the web view's error when it does not run to its end.
    QCoro::Task<void> evaluate(QString source, std::stop_token stop);
    // Calls the invocation script (ReadabilityInvocationScript::make) for the page; its JSON text,
    // invalidJSON when it gave no string.
    QCoro::Task<QString> call(QString invocation, QUrl pageURL, std::stop_token stop);
    // Ends the run with `error`: every later step throws it. Ignored once a failure is recorded or
    // cleanup has started.
    void fail(std::exception_ptr error);
    struct CleanupOutcome {
        std::exception_ptr error;
    };
    // Detaches and deletes the web view; the cleanup failure (given by the test hooks) if any.
    QCoro::Task<CleanupOutcome> cleanup(std::exception_ptr cleanupFailure);

    WebView* webView() const { return webView_.get(); }
    std::exception_ptr forcedNavigationFailure() const { return forcedNavigationFailure_; }

    WebNavigationPolicy decidePolicy(WebView& webView, const WebNavigationAction& action,
                                     WebpagePreferences& preferences) override;
    void didFinishNavigation(WebView& webView, const WebNavigation& navigation) override;
    void didFailNavigation(WebView& webView, const WebNavigation& navigation, const WebViewError& error) override;
    void navigationDidBecomeDownload(WebView& webView, WebDownload& download) override;
    WebView* createWebView(WebView& webView, const WebViewConfiguration& configuration,
                           const WebNavigationAction& action) override;

private:
    void beginStep(const std::stop_token& stop) const;
    void record(ReadabilityNavigationEvent event) const;

    std::weak_ptr<ReadabilityEngineLifecycleObserving> lifecycleObserver_;
    std::weak_ptr<ReadabilityEngineNavigationObserving> navigationObserver_;
    std::exception_ptr forcedNavigationFailure_;
    std::unique_ptr<WebView> webView_;
    std::optional<WebNavigation> initialNavigation_;
    bool allowedInitialNavigation_ = false;
    std::exception_ptr terminalFailure_;
    std::shared_ptr<Completion<void>> navigationContinuation_;
    std::shared_ptr<Completion<void>> evaluationContinuation_;
    std::shared_ptr<Completion<QString>> invocationContinuation_;
    bool cleanupStarted_ = false;
};

}  // namespace pellora
