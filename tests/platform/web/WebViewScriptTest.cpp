// How scripts run in the offline web view, as measured on Qt 6.4: what the engine's script calls
// rely on.
#include "tests/fixtures/platform/WebViewTestSupport.h"

#include <QVariantMap>

using namespace pellora;
using namespace pellora::test;

// Has to happen before the application object exists, as the scheme can't be added later.
static const bool schemeRegistered = beforeApplication([] { WebDocumentScheme::registerScheme(); });

namespace {

class WebViewScriptTest : public ::testing::Test {
protected:
    // The page's own script would replace the title "before", so the title tells whether page
    // scripts ran. If the load fails here, GoogleTest doesn't run the test body.
    void SetUp() override
    {
        ASSERT_TRUE(loadDocument(view, delegate,
                                 QStringLiteral("<!doctype html><html><head><title>before</title>"
                                                "<script>document.title = 'page script ran';</script></head>"
                                                "<body><p id=\"p\">text</p></body></html>")));
    }

    WebView view{WebViewConfiguration{}};
    RecordingNavigationDelegate delegate;
};

TEST_F(WebViewScriptTest, ContentJavaScriptOffRunsNothingOfThePageWhileTheScriptWorldRuns)
{
    EXPECT_EQ(runScript(view, QStringLiteral("document.title")).toString(), QStringLiteral("before"));

    std::optional<QVariant> mainWorld;
    // The callback comes even though nothing ran, carrying an invalid value. The optional keeps
    // "answered without a value" apart from "not answered yet".
    view.page()->runJavaScript(QStringLiteral("6 * 7"), QWebEngineScript::MainWorld,
                               [&](const QVariant& value) { mainWorld = value; });
    ASSERT_TRUE(spinUntil([&] { return mainWorld.has_value(); }, webLimit));
    EXPECT_FALSE(mainWorld->isValid());

    EXPECT_EQ(runScript(view, QStringLiteral("6 * 7")).toInt(), 42);
}

TEST_F(WebViewScriptTest, ScriptWorldKeepsItsGlobalsBetweenCalls)
{
    // Top-level functions and variables become globals of the script world, so the next call still
    // finds them and raises 41 to 42.
    runScript(view, QStringLiteral("function kept() { return 'still here'; } var counter = 41;"));
    EXPECT_EQ(runScript(view, QStringLiteral("kept() + ' ' + (++counter)")).toString(),
              QStringLiteral("still here 42"));
}

TEST_F(WebViewScriptTest, ResultsAsQtConvertsThem)
{
    struct Case {
        const char* source;
        bool valid;
        QMetaType::Type type;
    };
    // A throw, a syntax error and a plain undefined all come back as an invalid value, so this
    // call can't tell failure from an empty result. Code that needs to know uses
    // evaluateJavaScript(), tested below.
    const Case cases[] = {
        {"throw new Error('broken')", false, QMetaType::UnknownType},
        {"this is not javascript(", false, QMetaType::UnknownType},
        {"undefined", false, QMetaType::UnknownType},
        // A Promise is not awaited: its value comes back as an empty object.
        {"Promise.resolve('late')", true, QMetaType::QVariantMap},
        {"(function(u){ return JSON.stringify({u: u}); })(\"https://example.com/\")", true, QMetaType::QString},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        const QVariant value = runScript(view, QString::fromUtf8(c.source));
        EXPECT_EQ(value.isValid(), c.valid);
        if (c.valid) {
            EXPECT_EQ(value.typeId(), c.type);
        }
    }
    EXPECT_TRUE(runScript(view, QStringLiteral("Promise.resolve('late')")).toMap().isEmpty());
}

TEST_F(WebViewScriptTest, EvaluateReportsAThrowOrSyntaxErrorAsWKError)
{
    // Two levels of "nothing" are in play: an empty optional means that the callback hasn't come,
    // a null exception pointer means success. After a timeout the result is null as well, but the
    // failed expectation has been recorded by then.
    auto evaluate = [&](const QString& source) {
        std::optional<std::exception_ptr> outcome;
        view.evaluateJavaScript(source, [&](std::exception_ptr error) { outcome = error; });
        EXPECT_TRUE(spinUntil([&] { return outcome.has_value(); }, webLimit));
        return outcome.value_or(nullptr);
    };
    // The source ends in a line comment, which would swallow anything appended to the same line.
    // The variable being visible afterwards shows that the code ran in the global scope shared
    // with runScript().
    EXPECT_EQ(evaluate(QStringLiteral("var loaded = true; // ends in a comment")), nullptr);
    EXPECT_TRUE(runScript(view, QStringLiteral("loaded")).toBool());

    // One error at run time and two of syntax; the unclosed comment would swallow even text added
    // on later lines.
    for (const char* source : {"throw new Error('x')", "function (", "/* never closed"}) {
        SCOPED_TRACE(source);
        const std::exception_ptr error = evaluate(QString::fromUtf8(source));
        ASSERT_NE(error, nullptr);
        try {
            std::rethrow_exception(error);
        } catch (const WebViewError& webError) {
            EXPECT_EQ(webError.typeName(), QStringLiteral("WKError"));
            EXPECT_EQ(webError.errorCase(), WebViewError::Case::javaScriptExceptionOccurred);
        }
    }
}

TEST_F(WebViewScriptTest, IntlSegmenterExists)
{
    EXPECT_EQ(runScript(view, QStringLiteral("typeof Intl.Segmenter")).toString(), QStringLiteral("function"));
    // The string has five code points but two graphemes: "e" with its combining accent, and two
    // emoji held together by a zero-width joiner.
    EXPECT_EQ(runScript(view,
                        QStringLiteral("[...new Intl.Segmenter(undefined, {granularity: 'grapheme'})"
                                       ".segment('e\\u0301\\u{1F468}\\u200D\\u{1F469}')].length"))
                  .toInt(),
              2);
}

}  // namespace
