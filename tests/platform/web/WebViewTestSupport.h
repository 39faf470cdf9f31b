#pragma once

#include "platform/foundation/EventLoop.h"
#include "platform/web/WebDocumentScheme.h"
#include "platform/web/WebDownload.h"
#include "platform/web/WebNavigationDelegate.h"
#include "platform/web/WebUIDelegate.h"
#include "platform/web/WebView.h"
#include "platform/web/WebViewError.h"
#include "support/TestSupport.h"
#include "tests/support/AsyncTestSupport.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebEnginePage>
#include <gtest/gtest.h>
#include <optional>
#include <unistd.h>
#include <vector>

namespace pellora::test {

// How long a load or script may take before a test gives up: generous, since the suite runs many
// web engines side by side. A passing test never waits it out.
inline constexpr std::chrono::seconds webLimit{90};

// Allows the first main-frame navigation only and records what the view reported.
class RecordingNavigationDelegate final : public WebNavigationDelegate, public WebUIDelegate {
public:
    WebNavigationPolicy decidePolicy(WebView&, const WebNavigationAction& action, WebpagePreferences&) override
    {
        actions.push_back(action);
        if (!allowAll && (allowedOnce || action.target != WebNavigationTarget::mainFrame))
            return WebNavigationPolicy::cancel;
        allowedOnce = true;
        return WebNavigationPolicy::allow;
    }
    void didFinishNavigation(WebView&, const WebNavigation& navigation) override { finished.push_back(navigation.url); }
    void didFailNavigation(WebView&, const WebNavigation& navigation, const WebViewError&) override
    {
        failed.push_back(navigation.url);
    }
    void navigationDidBecomeDownload(WebView&, WebDownload& download) override { downloads.push_back(download.url()); }
    WebView* createWebView(WebView&, const WebViewConfiguration&, const WebNavigationAction&) override
    {
        ++windowRequests;
        return nullptr;
    }

    bool allowAll = false;
    bool allowedOnce = false;
    std::vector<WebNavigationAction> actions;
    std::vector<QUrl> finished;
    std::vector<QUrl> failed;
    std::vector<QUrl> downloads;
    int windowRequests = 0;
};

// Loads `html` and waits until its navigation finished or failed; true when it finished.
inline bool loadDocument(WebView& view, RecordingNavigationDelegate& delegate, const QString& html)
{
    view.setNavigationDelegate(&delegate);
    view.setUIDelegate(&delegate);
    const auto navigation = view.loadHTMLString(html);
    if (!navigation)
        return false;
    auto seen = [&](const std::vector<QUrl>& urls) {
        return std::find(urls.begin(), urls.end(), navigation->url) != urls.end();
    };
    spinUntil([&] { return seen(delegate.finished) || seen(delegate.failed); }, webLimit);
    return seen(delegate.finished);
}

// Runs `source` in the script world and waits for its value.
inline QVariant runScript(WebView& view, const QString& source)
{
    std::optional<QVariant> result;
    view.runJavaScript(source, [&](const QVariant& value) { result = value; });
    spinUntil([&] { return result.has_value(); }, webLimit);
    return result.value_or(QVariant());
}

// A TCP listener on 127.0.0.1 that only counts connections: a page that reached it made a request.
class ConnectionCounter {
public:
    ConnectionCounter()
    {
        server_.listen(QHostAddress::LocalHost);
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            while (auto* socket = server_.nextPendingConnection()) {
                ++connections_;
                socket->deleteLater();
            }
        });
    }
    QString url(const QString& path = QStringLiteral("/")) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path);
    }
    int connections() const { return connections_; }

private:
    QTcpServer server_;
    int connections_ = 0;
};

// Renderer processes of this process: Chromium's zygote, a child of ours, forks them (and they
// keep its command line).
inline int rendererProcessCount()
{
    auto parentOf = [](const QString& pid) {
        QFile status(QStringLiteral("/proc/%1/status").arg(pid));
        if (!status.open(QIODevice::ReadOnly))
            return QString();
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("PPid:"))
                return QString::fromLatin1(line.mid(5).trimmed());
        return QString();
    };
    const QString self = QString::number(getpid());
    int count = 0;
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        if (pid.isEmpty() || !pid[0].isDigit())
            continue;
        const QString parent = parentOf(pid);
        if (parent.isEmpty() || parentOf(parent) != self)
            continue;
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(parent));
        if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains("--type=zygote"))
            ++count;
    }
    return count;
}

// The head of the readability wrapper document, with its deny-all Content-Security-Policy.
inline QString denyAllDocumentHead()
{
    return QStringLiteral(
        "<!doctype html><html><head><meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
        "img-src 'none'; media-src 'none'; font-src 'none'; style-src 'none'; frame-src 'none'; object-src 'none'; "
        "connect-src 'none'; base-uri 'none'; form-action 'none'\"></head>");
}

}  // namespace pellora::test
