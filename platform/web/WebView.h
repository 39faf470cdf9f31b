#pragma once

#include "platform/web/WebNavigationAction.h"
#include "platform/web/WebViewConfiguration.h"

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QVariant>
#include <QWebEngineScript>
#include <exception>
#include <functional>
#include <optional>

class QWebEnginePage;
class QWebEngineProfile;

namespace pellora {

class WebNavigationDelegate;
class WebUIDelegate;

namespace detail {
class OfflineWebPage;
class OnlyDocumentInterceptor;
class DocumentSchemeHandler;
}  // namespace detail

// An offline web view without a view on screen (the platform's web view on Qt WebEngine), used on
// the main thread. Each has its own off-the-record profile and serves its one document itself from
// WebDocumentScheme; a request interceptor refuses every other request, page console lines are
// dropped, and windows, plugins, local storage, images and downloads are off. Needs the scheme
// registered before the application object was made.
//
// Qt's behaviour this class relies on (kept as tests): with content JavaScript off the document's
// scripts run nothing while scriptWorld runs and keeps its globals between calls; a script that
// throws or has a syntax error gives an invalid QVariant and a Promise an empty map (never
// awaited); deleting a page whose script never ends takes milliseconds, calls the pending
// completion from inside the deletion and ends the renderer.
class WebView final : public QObject {
    Q_OBJECT

public:
    // The world every script run through this class uses; the document's own scripts would live
    // in the main world.
    static constexpr quint32 scriptWorld = QWebEngineScript::ApplicationWorld;

    explicit WebView(const WebViewConfiguration& configuration, QObject* parent = nullptr);
    // Stops loading, detaches the delegates, deletes the page, then the profile.
    ~WebView() override;

    const WebViewConfiguration& configuration() const { return configuration_; }

    // Not owned; the delegates must outlive the view or be detached first.
    void setNavigationDelegate(WebNavigationDelegate* delegate) { navigationDelegate_ = delegate; }
    WebNavigationDelegate* navigationDelegate() const { return navigationDelegate_; }
    void setUIDelegate(WebUIDelegate* delegate) { uiDelegate_ = delegate; }
    WebUIDelegate* uiDelegate() const { return uiDelegate_; }

    // Loads `html` as a UTF-8 document served at a fresh URL of the document scheme (the document's
    // URL is that, not the page it came from: relative URLs in it resolve against nothing useful).
    // The navigation is that URL; absent when the view cannot load (scheme not registered).
    std::optional<WebNavigation> loadHTMLString(const QString& html);
    void stopLoading();

    // Runs `source` in scriptWorld; `completion` gets the value as Qt converts it (an invalid
    // QVariant when it threw, did not parse or the page went away).
    void runJavaScript(const QString& source, std::function<void(const QVariant&)> completion);
    // Runs `source` in scriptWorld for its effects; `completion` gets null when it ran to its end,
    // else a WebViewError (javaScriptExceptionOccurred; webViewInvalidated when the page went away).
    void evaluateJavaScript(const QString& source, std::function<void(std::exception_ptr)> completion);

    // The document URL of the last load, if any.
    const QUrl& documentUrl() const { return documentUrl_; }

    QWebEnginePage* page() const;
    QWebEngineProfile* profile() const { return profile_; }

signals:
    // A request other than the document's own was refused before it was sent.
    void requestRefused(const QUrl& url);

private:
    friend class detail::OfflineWebPage;

    void handleLoadingChanged(const QUrl& url, int status);

    WebViewConfiguration configuration_;
    QUrl documentUrl_;
    WebNavigationDelegate* navigationDelegate_ = nullptr;
    WebUIDelegate* uiDelegate_ = nullptr;
    bool invalidated_ = false;
    QWebEngineProfile* profile_ = nullptr;
    detail::OnlyDocumentInterceptor* interceptor_ = nullptr;
    detail::DocumentSchemeHandler* schemeHandler_ = nullptr;
    detail::OfflineWebPage* page_ = nullptr;
};

}  // namespace pellora
