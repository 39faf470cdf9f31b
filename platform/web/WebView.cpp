/*
 * Shows one HTML string at a time in a Qt WebEngine page and runs scripts in it, while other
 * requests are refused. loadHTMLString() makes a fresh URL, tells the interceptor to let it
 * through, hands the bytes to the scheme handler and then starts the load. The page puts
 * navigations to the navigation delegate, and load results come back through
 * handleLoadingChanged(). Teardown has a fixed order: the page goes before the profile, and the
 * interceptor and scheme handler go after both.
 */
#include "platform/web/WebView.h"

#include "platform/foundation/EventLoop.h"
#include "platform/foundation/Logging.h"
#include "platform/web/WebDocumentScheme.h"
#include "platform/web/WebDownload.h"
#include "platform/web/WebNavigationDelegate.h"
#include "platform/web/WebUIDelegate.h"
#include "platform/web/WebViewError.h"

#include <QBuffer>
#include <QWebEngineDownloadRequest>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlSchemeHandler>

PELLORA_LOGGING_CATEGORY(lcWebView, "WebView")

namespace pellora {

namespace detail {

// Turns Qt's virtual calls into questions to the view's delegates. As a friend it reads them from
// the view at each call, so a delegate set or cleared later counts from the next call on.
class OfflineWebPage final : public QWebEnginePage {
public:
    OfflineWebPage(QWebEngineProfile* profile, WebView& view) : QWebEnginePage(profile), view_(view) {}

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override
    {
        WebNavigationDelegate* delegate = view_.navigationDelegate_;
        // Refusing here covers the view's own document too, so a delegate has to be set before
        // loadHTMLString() for the load to go ahead.
        if (!delegate)
            return false;
        const WebNavigationAction action{url, navigationType(type),
                                         isMainFrame ? WebNavigationTarget::mainFrame : WebNavigationTarget::subFrame};
        // The delegate starts from the page's present setting. Its answer is written back before
        // this returns, so it is in force for the document about to load, and it stays as the
        // starting value of the next decision.
        WebpagePreferences preferences{settings()->testAttribute(QWebEngineSettings::JavascriptEnabled)};
        const WebNavigationPolicy policy = delegate->decidePolicy(view_, action, preferences);
        settings()->setAttribute(QWebEngineSettings::JavascriptEnabled, preferences.allowsContentJavaScript);
        return policy == WebNavigationPolicy::allow;
    }

    QWebEnginePage* createWindow(WebWindowType) override
    {
        WebUIDelegate* delegate = view_.uiDelegate_;
        if (!delegate)
            return nullptr;
        // Qt names neither the URL nor the frame of the request at this point.
        const WebNavigationAction action{QUrl(), WebNavigationType::other, WebNavigationTarget::none};
        // The page returned belongs to the new view, with that view's own profile and interceptor,
        // so what loads there is held to that view's rules and not to this one's.
        WebView* opened = delegate->createWebView(view_, view_.configuration_, action);
        return opened ? opened->page() : nullptr;
    }

    // Page console lines would go to stderr; they may carry article text.
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int, const QString&) override {}

private:
    static WebNavigationType navigationType(NavigationType type)
    {
        switch (type) {
        case NavigationTypeLinkClicked: return WebNavigationType::linkActivated;
        case NavigationTypeFormSubmitted: return WebNavigationType::formSubmitted;
        case NavigationTypeBackForward: return WebNavigationType::backForward;
        case NavigationTypeReload: return WebNavigationType::reload;
        // Typed and redirected navigations have no counterpart and end here. Qt has no type for a
        // resubmitted form, so formResubmitted is not produced by this mapping.
        default: return WebNavigationType::other;
        }
    }

    WebView& view_;
};

// Lets through only the main-frame request of the view's own document.
class OnlyDocumentInterceptor final : public QWebEngineUrlRequestInterceptor {
public:
    explicit OnlyDocumentInterceptor(WebView* view) : QWebEngineUrlRequestInterceptor(view), view_(view) {}

    void allow(const QUrl& url) { allowed_ = url; }

    void interceptRequest(QWebEngineUrlRequestInfo& info) override
    {
        // allowed_ is empty until the first load, and until then nothing passes. The resource type
        // is compared as well, so a subframe or image that names the document's own URL is still
        // refused.
        if (!allowed_.isEmpty() && info.requestUrl() == allowed_
            && info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeMainFrame)
            return;
        info.block(true);
        const QUrl refused = info.requestUrl();
        // The signal is emitted later, from the main thread. The view may be gone by then, so the
        // pointer is tested inside the posted call and not before posting.
        EventLoop::postToMainThread([view = view_, refused] {
            if (view)
                emit view->requestRefused(refused);
        });
    }

private:
    QPointer<WebView> view_;
    QUrl allowed_;
};

// Serves the view's one document as UTF-8; refuses every other URL of the scheme.
class DocumentSchemeHandler final : public QWebEngineUrlSchemeHandler {
public:
    explicit DocumentSchemeHandler(QObject* parent) : QWebEngineUrlSchemeHandler(parent) {}

    // Replaces the document served before; requests for its URL are denied from then on.
    void serve(const QUrl& url, QByteArray document)
    {
        url_ = url;
        document_ = std::move(document);
    }

    void requestStarted(QWebEngineUrlRequestJob* job) override
    {
        if (url_.isEmpty() || job->requestUrl() != url_ || job->requestMethod() != QByteArrayLiteral("GET")) {
            job->fail(QWebEngineUrlRequestJob::RequestDenied);
            return;
        }
        // The job reads from the buffer after this returns, so the buffer lives until the job is
        // destroyed. It shares the bytes implicitly, so a later serve() does not change a reply
        // under way.
        auto* buffer = new QBuffer;
        buffer->setData(document_);
        buffer->open(QIODevice::ReadOnly);
        QObject::connect(job, &QObject::destroyed, buffer, &QObject::deleteLater);
        job->reply(QByteArrayLiteral("text/html;charset=utf-8"), buffer);
    }

private:
    QUrl url_;
    QByteArray document_;
};

namespace {

// Borrows Qt's request without owning it. The view makes one on the stack for a single delegate
// call, so a delegate must not keep it.
class QtWebDownload final : public WebDownload {
public:
    explicit QtWebDownload(QWebEngineDownloadRequest& request) : request_(request) {}
    QUrl url() const override { return request_.url(); }
    void cancel() override { request_.cancel(); }

private:
    QWebEngineDownloadRequest& request_;
};

}  // namespace

}  // namespace detail

WebView::WebView(const WebViewConfiguration& configuration, QObject* parent)
    : QObject(parent), configuration_(configuration)
{
    // Not fatal: the view is still built, but loadHTMLString() then returns nullopt.
    if (!WebDocumentScheme::isRegistered())
        qCWarning(lcWebView) << "the document scheme was not registered before the application started";

    // Has no parent, because the destructor has to delete it at a set point, after the page.
    profile_ = new QWebEngineProfile;  // no storage name: off the record
    profile_->setHttpCacheType(QWebEngineProfile::NoCache);
    profile_->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    profile_->setSpellCheckEnabled(false);
    // The interceptor and the scheme handler are children of the view, so ~QObject deletes them
    // after the destructor's body has deleted the profile that uses them.
    interceptor_ = new detail::OnlyDocumentInterceptor(this);
    profile_->setUrlRequestInterceptor(interceptor_);
    schemeHandler_ = new detail::DocumentSchemeHandler(this);
    if (WebDocumentScheme::isRegistered())
        profile_->installUrlSchemeHandler(WebDocumentScheme::name(), schemeHandler_);
    connect(profile_, &QWebEngineProfile::downloadRequested, this, [this](QWebEngineDownloadRequest* request) {
        detail::QtWebDownload download(*request);
        if (navigationDelegate_)
            navigationDelegate_->navigationDidBecomeDownload(*this, download);
        // A download the delegate cancelled has left this state. One it ignored, or one that met
        // no delegate, is still in it and is cancelled here.
        if (request->state() == QWebEngineDownloadRequest::DownloadRequested)
            request->cancel();
    });

    page_ = new detail::OfflineWebPage(profile_, *this);
    QWebEngineSettings* settings = page_->settings();
    // A starting value: acceptNavigationRequest() offers it to the delegate, whose answer replaces
    // it.
    settings->setAttribute(QWebEngineSettings::JavascriptEnabled, configuration_.allowsContentJavaScript);
    settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows,
                           configuration_.javaScriptCanOpenWindowsAutomatically);
    settings->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture,
                           configuration_.mediaPlaybackRequiresUserAction);
    // Off whatever the configuration says. Some of these would act outside the interceptor: a DNS
    // prefetch, for one, is a name lookup and not a URL request.
    for (const auto attribute : {
             QWebEngineSettings::AutoLoadImages,
             QWebEngineSettings::PluginsEnabled,
             QWebEngineSettings::LocalStorageEnabled,
             QWebEngineSettings::JavascriptCanAccessClipboard,
             QWebEngineSettings::JavascriptCanPaste,
             QWebEngineSettings::LocalContentCanAccessRemoteUrls,
             QWebEngineSettings::LocalContentCanAccessFileUrls,
             QWebEngineSettings::HyperlinkAuditingEnabled,
             QWebEngineSettings::ErrorPageEnabled,
             QWebEngineSettings::FullScreenSupportEnabled,
             QWebEngineSettings::ScreenCaptureEnabled,
             QWebEngineSettings::WebGLEnabled,
             QWebEngineSettings::AutoLoadIconsForPage,
             QWebEngineSettings::TouchIconsEnabled,
             QWebEngineSettings::AllowWindowActivationFromJavaScript,
             QWebEngineSettings::DnsPrefetchEnabled,
             QWebEngineSettings::PdfViewerEnabled,
             QWebEngineSettings::NavigateOnDropEnabled,
         })
        settings->setAttribute(attribute, false);
    settings->setDefaultTextEncoding(QStringLiteral("utf-8"));
    // Keeps links such as mailto: from being handed to another application.
    settings->setUnknownUrlSchemePolicy(QWebEngineSettings::DisallowUnknownUrlSchemes);
    connect(page_, &QWebEnginePage::loadingChanged, this,
            [this](const QWebEngineLoadingInfo& info) { handleLoadingChanged(info.url(), int(info.status())); });
}

WebView::~WebView()
{
    // Set before the page is deleted. Pending script completions run during that deletion, while
    // QPointers to this view are still set, since ~QObject clears them later. The flag makes
    // evaluateJavaScript() report webViewInvalidated and turns away a load or script started from
    // such a completion.
    invalidated_ = true;
    navigationDelegate_ = nullptr;
    uiDelegate_ = nullptr;
    if (page_) {
        // Disconnected before stopping, so a status caused by the stop does not reach
        // handleLoadingChanged() during teardown.
        disconnect(page_, nullptr, this, nullptr);
        page_->triggerAction(QWebEnginePage::Stop);
        // A pending script completion is called from inside this, with an invalid value.
        delete page_;
        page_ = nullptr;
    }
    // Qt needs a profile to outlive its pages, so this comes second.
    if (profile_) {
        disconnect(profile_, nullptr, this, nullptr);
        delete profile_;
        profile_ = nullptr;
    }
}

QWebEnginePage* WebView::page() const
{
    return page_;
}

std::optional<WebNavigation> WebView::loadHTMLString(const QString& html)
{
    if (!WebDocumentScheme::isRegistered() || invalidated_)
        return std::nullopt;
    // A new URL for each load lets a caller tell a late result of the previous document from this
    // one's. The interceptor and the handler must both know the URL before load() starts, or the
    // request would be blocked or denied.
    documentUrl_ = WebDocumentScheme::makeDocumentUrl();
    interceptor_->allow(documentUrl_);
    schemeHandler_->serve(documentUrl_, html.toUtf8());
    page_->load(documentUrl_);
    return WebNavigation{documentUrl_};
}

void WebView::stopLoading()
{
    if (page_)
        page_->triggerAction(QWebEnginePage::Stop);
}

void WebView::runJavaScript(const QString& source, std::function<void(const QVariant&)> completion)
{
    if (!page_ || invalidated_) {
        // Posted and not called directly, so the completion does not run inside the caller's own
        // call.
        EventLoop::postToMainThread([completion = std::move(completion)] {
            if (completion)
                completion(QVariant());
        });
        return;
    }
    page_->runJavaScript(source, scriptWorld, [completion = std::move(completion)](const QVariant& value) {
        if (completion)
            completion(value);
    });
}

void WebView::evaluateJavaScript(const QString& source, std::function<void(std::exception_ptr)> completion)
{
    // Qt reports neither an exception nor a syntax error, only an invalid value: the source ran to
    // its end when the marker expression after it came back.
    static const QString marker = QStringLiteral("pellora.web.evaluated");
    // The line break ends a trailing line comment, which would otherwise swallow the marker, and
    // the semicolon ends an open statement. The source "x = 1 // note" is followed by a line
    // holding ;"pellora.web.evaluated", and that string becomes the script's value.
    const QString wrapped = source + QStringLiteral("\n;\"") + marker + QStringLiteral("\"");
    runJavaScript(wrapped, [view = QPointer<WebView>(this), completion = std::move(completion)](const QVariant& value) {
        if (!completion)
            return;
        if (value.typeId() == QMetaType::QString && value.toString() == marker) {
            completion(nullptr);
            return;
        }
        // Both tests are needed: the pointer is null once the view is gone, while invalidated_
        // covers completions called from inside its destructor.
        const bool gone = !view || view->invalidated_;
        completion(std::make_exception_ptr(WebViewError(gone ? WebViewError::Case::webViewInvalidated
                                                             : WebViewError::Case::javaScriptExceptionOccurred)));
    });
}

// The status travels as an int, so the header does not need Qt's loading type; it is cast back
// below.
void WebView::handleLoadingChanged(const QUrl& url, int status)
{
    if (!navigationDelegate_)
        return;
    switch (QWebEngineLoadingInfo::LoadStatus(status)) {
    case QWebEngineLoadingInfo::LoadSucceededStatus:
        navigationDelegate_->didFinishNavigation(*this, WebNavigation{url});
        break;
    case QWebEngineLoadingInfo::LoadFailedStatus:
    case QWebEngineLoadingInfo::LoadStoppedStatus:
        navigationDelegate_->didFailNavigation(*this, WebNavigation{url}, WebViewError(WebViewError::Case::unknown));
        break;
    case QWebEngineLoadingInfo::LoadStartedStatus: break;
    }
}

}  // namespace pellora
