/*
 * Drives one web view through load, evaluate and call, turning its callbacks into awaitable steps,
 * and then tears it down. Each step passes beginStep, stores a completion in its field and waits;
 * a callback or fail() empties that field before resuming the waiter. A recorded failure blocks
 * later steps, and so does cleanup, which moves the web view out. Steps of the same kind must not
 * overlap, since the second would replace the first one's completion.
 */
#include "PelloraKit/Extraction/ReadabilityWebViewSession.h"

#include "PelloraKit/Extraction/DenyAllWebViewDelegate.h"
#include "PelloraKit/Extraction/ReadabilityBridgeError.h"
#include "PelloraKit/Extraction/ReadabilityEngineError.h"
#include "PelloraKit/Extraction/ReadabilityEngineLifecycleObserving.h"
#include "PelloraKit/Extraction/ReadabilityEngineNavigationObserving.h"
#include "PelloraKit/Extraction/ReadabilityInvocationScript.h"
#include "platform/foundation/Cancellation.h"
#include "platform/web/WebDownload.h"
#include "platform/web/WebView.h"
#include "platform/web/WebViewError.h"

#include <utility>

namespace pellora {

std::shared_ptr<ReadabilityWebViewSession> ReadabilityWebViewSession::make(
    const WebViewConfiguration& configuration, std::weak_ptr<ReadabilityEngineLifecycleObserving> lifecycleObserver,
    std::weak_ptr<ReadabilityEngineNavigationObserving> navigationObserver, std::exception_ptr forcedNavigationFailure)
{
    // The session must be owned by a shared_ptr before the observer or a step uses it, because
    // weak_from_this() and shared_from_this() work only from then on.
    auto session = std::make_shared<ReadabilityWebViewSession>(
        Private{}, std::move(lifecycleObserver), std::move(navigationObserver), std::move(forcedNavigationFailure));
    session->webView_ = std::make_unique<WebView>(configuration);
    session->webView_->setNavigationDelegate(session.get());
    session->webView_->setUIDelegate(session.get());
    if (auto observer = session->lifecycleObserver_.lock())
        observer->webViewCreated(*session->webView_, *session, *session);
    return session;
}

ReadabilityWebViewSession::ReadabilityWebViewSession(
    Private, std::weak_ptr<ReadabilityEngineLifecycleObserving> lifecycleObserver,
    std::weak_ptr<ReadabilityEngineNavigationObserving> navigationObserver, std::exception_ptr forcedNavigationFailure)
    : lifecycleObserver_(std::move(lifecycleObserver)), navigationObserver_(std::move(navigationObserver)),
      forcedNavigationFailure_(std::move(forcedNavigationFailure))
{}

ReadabilityWebViewSession::~ReadabilityWebViewSession()
{
    // The view holds plain pointers to this object, so they are cleared before the members are
    // destroyed. After cleanup there is no view left to detach.
    if (webView_) {
        webView_->setNavigationDelegate(nullptr);
        webView_->setUIDelegate(nullptr);
    }
}

void ReadabilityWebViewSession::beginStep(const std::stop_token& stop) const
{
    // Tested before the stop token, so a run ended by fail() reports its recorded error even when
    // a stop was requested too.
    if (terminalFailure_)
        std::rethrow_exception(terminalFailure_);
    checkCancellation(stop);
    // Cleanup has taken the view; a step begun after that counts as cancelled.
    if (!webView_)
        throw CancellationError();
}

QCoro::Task<void> ReadabilityWebViewSession::load(QString document, std::stop_token stop)
{
    // The token is checked only here. Once the step is waiting, it takes a callback or fail() to
    // end it.
    beginStep(stop);
    // Whoever resumes the step empties the field, so this local reference keeps the completion
    // alive through the wait.
    auto continuation = std::make_shared<Completion<void>>();
    navigationContinuation_ = continuation;
    initialNavigation_ = webView_->loadHTMLString(document);
    // Without a navigation no delegate callback could match, and the wait below would not end, so
    // the step is failed here.
    if (!initialNavigation_) {
        if (auto taken = std::exchange(navigationContinuation_, nullptr))
            taken->fail(
                std::make_exception_ptr(ReadabilityEngineError(ReadabilityEngineError::Case::navigationFailed)));
    }
    auto waiting = continuation->wait();
    co_await std::move(waiting);
}

QCoro::Task<void> ReadabilityWebViewSession::evaluate(QString source, std::stop_token stop)
{
    beginStep(stop);
    auto continuation = std::make_shared<Completion<void>>();
    evaluationContinuation_ = continuation;
    // The callback can come after fail() or cleanup has emptied the field; the exchange then gives
    // null and the late result is dropped.
    webView_->evaluateJavaScript(source, [weak = weak_from_this()](std::exception_ptr error) {
        auto self = weak.lock();
        if (!self)
            return;
        auto taken = std::exchange(self->evaluationContinuation_, nullptr);
        if (!taken)
            return;
        if (error)
            taken->fail(error);
        else
            taken->complete();
    });
    auto waiting = continuation->wait();
    co_await std::move(waiting);
}

QCoro::Task<QString> ReadabilityWebViewSession::call(QString invocation, QUrl pageURL, std::stop_token stop)
{
    beginStep(stop);
    // Told only after beginStep has passed, so a failed or cancelled run reports no invocation.
    if (auto observer = lifecycleObserver_.lock())
        observer->willCallInvocation();
    auto continuation = std::make_shared<Completion<QString>>();
    invocationContinuation_ = continuation;
    webView_->runJavaScript(ReadabilityInvocationScript::call(invocation, pageURL),
                            [weak = weak_from_this()](const QVariant& value) {
                                auto self = weak.lock();
                                if (!self)
                                    return;
                                auto taken = std::exchange(self->invocationContinuation_, nullptr);
                                if (!taken)
                                    return;
                                // The type is tested because toString() would also convert other
                                // values: a number 5 would become "5" and pass as the script's
                                // text.
                                if (value.typeId() == QMetaType::QString)
                                    taken->complete(value.toString());
                                else
                                    taken->fail(std::make_exception_ptr(ReadabilityBridgeError::invalidJSON()));
                            });
    auto waiting = continuation->wait();
    co_return co_await std::move(waiting);
}

void ReadabilityWebViewSession::fail(std::exception_ptr error)
{
    // The first failure wins: if a cancellation is followed by a time-out, later steps keep
    // throwing the cancellation.
    if (terminalFailure_ || cleanupStarted_)
        return;
    // Recorded before any waiter is resumed, so a caller that reacts by starting another step gets
    // this error from beginStep.
    terminalFailure_ = error;
    if (webView_)
        webView_->stopLoading();
    // The failure can arrive during any of the three steps, so each field is tried. If none is
    // waiting, the next beginStep throws the error.
    if (auto taken = std::exchange(navigationContinuation_, nullptr))
        taken->fail(error);
    if (auto taken = std::exchange(evaluationContinuation_, nullptr))
        taken->fail(error);
    if (auto taken = std::exchange(invocationContinuation_, nullptr))
        taken->fail(error);
}

QCoro::Task<ReadabilityWebViewSession::CleanupOutcome> ReadabilityWebViewSession::cleanup(
    std::exception_ptr cleanupFailure)
{
    // A repeated call returns an empty outcome at once, without waiting for the first cleanup to
    // end, and its own failure argument is dropped.
    if (cleanupStarted_)
        co_return CleanupOutcome{};
    // Set before the first suspension, so a second cleanup or a fail() that arrives while the
    // observer is awaited has no effect.
    cleanupStarted_ = true;
    // The coroutine itself does not own the session; this reference keeps the members valid if the
    // caller lets go of it during the wait.
    auto keepAlive = shared_from_this();
    if (auto observer = lifecycleObserver_.lock()) {
        QCoro::Task<void> willBegin = observer->willBeginCleanup();
        co_await std::move(willBegin);
    }
    if (webView_) {
        // From here webView() gives null and beginStep throws, while the local owner decides when
        // the view is deleted.
        std::unique_ptr<WebView> view = std::move(webView_);
        view->stopLoading();
        auto denyAll = std::make_unique<DenyAllWebViewDelegate>();
        view->setNavigationDelegate(denyAll.get());
        view->setUIDelegate(denyAll.get());
        view->setNavigationDelegate(nullptr);
        view->setUIDelegate(nullptr);
        initialNavigation_.reset();
        // Emptying a field resumes nobody: a waiting step holds its own reference and would go on
        // waiting. Steps must therefore be over, or ended with fail(), before cleanup starts.
        navigationContinuation_.reset();
        evaluationContinuation_.reset();
        invocationContinuation_.reset();
        // The observer gets a view that is still alive, but already stopped and without delegates.
        if (auto observer = lifecycleObserver_.lock())
            observer->didTearDown(*view);
        // Deletes the page, then the profile; a script that never ended is not waited for.
        view.reset();
        // Released after the view, so the delegate outlives the page it was set on.
        denyAll.reset();
        lifecycleObserver_.reset();
        navigationObserver_.reset();
    }
    // The given failure is handed back rather than thrown, and the teardown above runs in full
    // either way.
    co_return CleanupOutcome{cleanupFailure};
}

void ReadabilityWebViewSession::record(ReadabilityNavigationEvent event) const
{
    if (auto observer = navigationObserver_.lock())
        observer->record(event);
}

WebNavigationPolicy ReadabilityWebViewSession::decidePolicy(WebView& webView, const WebNavigationAction& action,
                                                            WebpagePreferences& preferences)
{
    // Applies to the allowed document too, so its own scripts stay off; evaluate() and call()
    // start theirs from outside the page.
    preferences.allowsContentJavaScript = false;
    // Qt names a navigation by its URL: the initial one is the load of this run's own document.
    if (!allowedInitialNavigation_ && action.target == WebNavigationTarget::mainFrame && !action.shouldPerformDownload
        && !webView.documentUrl().isEmpty() && action.url == webView.documentUrl()) {
        // Good for one navigation per session: a later one to the same URL, such as a reload or a
        // second load(), falls through to the denials below.
        allowedInitialNavigation_ = true;
        record(ReadabilityNavigationEvent::allowedInitialNavigation);
        return WebNavigationPolicy::allow;
    }
    // The first matching case names the event, so a download aimed at a subframe is recorded as a
    // download. The subframe event is what remains when no other case fits.
    ReadabilityNavigationEvent event = ReadabilityNavigationEvent::deniedSubframeNavigation;
    if (action.shouldPerformDownload)
        event = ReadabilityNavigationEvent::deniedDownloadNavigation;
    else if (action.target == WebNavigationTarget::none)
        event = ReadabilityNavigationEvent::deniedNewWindow;
    else if (action.target == WebNavigationTarget::mainFrame)
        event = ReadabilityNavigationEvent::deniedMainFrameNavigation;
    record(event);
    return WebNavigationPolicy::cancel;
}

void ReadabilityWebViewSession::didFinishNavigation(WebView&, const WebNavigation& navigation)
{
    // Ignores callbacks for other navigations, and those that come before load() has stored its
    // own or after cleanup has cleared it.
    if (!initialNavigation_ || navigation != *initialNavigation_)
        return;
    if (auto taken = std::exchange(navigationContinuation_, nullptr)) {
        // Recorded only while load() is still waiting, so a finish that arrives after fail() is
        // not reported.
        record(ReadabilityNavigationEvent::finishedInitialNavigation);
        taken->complete();
    }
}

void ReadabilityWebViewSession::didFailNavigation(WebView&, const WebNavigation& navigation, const WebViewError&)
{
    if (!initialNavigation_ || navigation != *initialNavigation_)
        return;
    // The web view's own error is not passed on; load() throws the same error as when no
    // navigation started.
    if (auto taken = std::exchange(navigationContinuation_, nullptr))
        taken->fail(std::make_exception_ptr(ReadabilityEngineError(ReadabilityEngineError::Case::navigationFailed)));
}

void ReadabilityWebViewSession::navigationDidBecomeDownload(WebView&, WebDownload& download)
{
    // Reached when a navigation turns into a download later on; decidePolicy handles those already
    // marked as downloads.
    record(ReadabilityNavigationEvent::cancelledDownload);
    download.cancel();
}

WebView* ReadabilityWebViewSession::createWebView(WebView&, const WebViewConfiguration&, const WebNavigationAction&)
{
    record(ReadabilityNavigationEvent::deniedNewWindow);
    // Null gives the page no new view to open its window in.
    return nullptr;
}

}  // namespace pellora
