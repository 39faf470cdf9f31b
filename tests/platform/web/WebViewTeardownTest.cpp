// Tearing down a web view whose script never ends, as measured on Qt 6.4.
#include "tests/fixtures/platform/WebViewTestSupport.h"

#include <QElapsedTimer>
#include <memory>

using namespace pellora;
using namespace pellora::test;

static const bool schemeRegistered = beforeApplication([] { WebDocumentScheme::registerScheme(); });

namespace {

TEST(WebViewTeardownTest, DeletingAViewWithAnEndlessScriptEndsItsRendererAndTheNextRunWorks)
{
    auto view = std::make_unique<WebView>(WebViewConfiguration{});
    RecordingNavigationDelegate delegate;
    ASSERT_TRUE(loadDocument(*view, delegate, QStringLiteral("<!doctype html><p>loop</p>")));
    // Waiting for a renderer first gives the later count of zero a meaning: one was running and
    // has ended.
    ASSERT_TRUE(spinUntil([] { return rendererProcessCount() >= 1; }, webLimit));

    bool deleting = false;
    bool calledWhileDeleting = false;
    std::optional<QVariant> result;
    // The callback notes whether reset() was in progress when it was called, which tells a
    // completion made by the deletion from an earlier one.
    view->runJavaScript(QStringLiteral("for (;;) {}"), [&](const QVariant& value) {
        calledWhileDeleting = deleting;
        result = value;
    });
    spinTurns(20);
    EXPECT_FALSE(result.has_value());

    QElapsedTimer timer;
    timer.start();
    deleting = true;
    view.reset();
    deleting = false;
    const qint64 deletionMilliseconds = timer.elapsed();
    RecordProperty("deletionMilliseconds", int(deletionMilliseconds));
    // The loop never returns, so deletion must not wait for the script; the bound would catch it
    // if it did.
    EXPECT_LT(deletionMilliseconds, 2000);
    // Checked without spinning the event loop, since the callback must already have come, with an
    // invalid value, by the time reset() returns.
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(calledWhileDeleting);
    EXPECT_FALSE(result->isValid());
    EXPECT_TRUE(spinUntil([] { return rendererProcessCount() == 0; }, webLimit));

    // A fresh view has to load and run scripts normally after the earlier renderer was ended.
    WebView next{WebViewConfiguration{}};
    RecordingNavigationDelegate nextDelegate;
    ASSERT_TRUE(loadDocument(next, nextDelegate, QStringLiteral("<!doctype html><p>next</p>")));
    EXPECT_EQ(runScript(next, QStringLiteral("document.body.textContent")).toString(), QStringLiteral("next"));
}

TEST(WebViewTeardownTest, ScriptsAskedOfAGoneViewCompleteWithoutAValue)
{
    auto view = std::make_unique<WebView>(WebViewConfiguration{});
    RecordingNavigationDelegate delegate;
    ASSERT_TRUE(loadDocument(*view, delegate, QStringLiteral("<!doctype html><p>x</p>")));
    std::optional<std::exception_ptr> evaluated;
    view->evaluateJavaScript(QStringLiteral("for (;;) {}"), [&](std::exception_ptr error) { evaluated = error; });
    spinTurns(10);
    view.reset();
    // As with runJavaScript(), the callback is due before reset() returns, but here it carries an
    // error, webViewInvalidated, instead of an invalid value.
    ASSERT_TRUE(evaluated.has_value());
    try {
        std::rethrow_exception(*evaluated);
    } catch (const WebViewError& error) {
        EXPECT_EQ(error.errorCase(), WebViewError::Case::webViewInvalidated);
    }
}

}  // namespace
