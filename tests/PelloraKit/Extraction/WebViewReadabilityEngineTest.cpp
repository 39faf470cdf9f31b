/*
 * Runs the readability engine against a real web view, with a manual clock and a session gate that
 * the tests control. parseInto() starts a parse and stores its outcome in a ParseRun, while the
 * test turns the event loop until the run has ended or reached the state it wants to disturb. A
 * shared observer counts the engine's life-cycle steps and lets a test act in the middle of them.
 * Time limits pass only when a test advances the clock, so timeouts and cancellations happen in a
 * fixed order. Most tests finish by checking that the web view is gone and the gate's permit is
 * free.
 */
#include "PelloraKit/Extraction/WebViewReadabilityEngine.h"
#include "PelloraKit/Extraction/DefaultReadabilityEngineDiagnosticsLogger.h"
#include "PelloraKit/Extraction/ReadabilityBridgeError.h"
#include "PelloraKit/Extraction/ReadabilityEngineError.h"
#include "PelloraKit/Extraction/ReadabilityEngineLifecycleObserving.h"
#include "PelloraKit/Extraction/ReadabilityEngineNavigationObserving.h"
#include "PelloraKit/Extraction/ReadabilityHTMLDocumentBuilderError.h"
#include "PelloraKit/Extraction/ReadabilitySessionGate.h"
#include "ReadabilityScriptHarness.h"
#include "platform/foundation/FileSystemError.h"
#include "platform/foundation/ManualMonotonicClock.h"

using namespace pellora;
using namespace pellora::test;
using namespace std::chrono_literals;

// The initialiser hands over the registration during static initialisation, before main() runs;
// the variable exists only to give that call a place.
static const bool schemeRegistered = beforeApplication([] { WebDocumentScheme::registerScheme(); });

namespace {

using Event = ReadabilityNavigationEvent;

// One object takes both observer roles, so a test sees life-cycle counts and navigation events
// from the same run.
class RecordingObserver final : public ReadabilityEngineLifecycleObserving,
                                public ReadabilityEngineNavigationObserving {
public:
    void webViewCreated(WebView& webView, WebNavigationDelegate& navigationDelegate, WebUIDelegate& uiDelegate) override
    {
        ++created;
        // The hooks are optional, and calling an empty std::function would throw into the engine.
        if (onCreated)
            onCreated(webView, navigationDelegate, uiDelegate);
    }
    void willCallInvocation() override
    {
        ++invocationCalls;
        // Runs synchronously inside the engine's own callback, so whatever the hook does, such as
        // requesting a stop, is done before the engine continues.
        if (onWillCall)
            onWillCall();
    }
    QCoro::Task<void> willBeginCleanup() override
    {
        ++cleanups;
        // Makes this a coroutine that finishes without waiting for anything, so observing the
        // cleanup does not delay it.
        co_return;
    }
    void didTearDown(WebView& webView) override
    {
        ++tornDown;
        // Recorded at this moment because the view may not be used after teardown. Both delegates
        // must already be detached when the engine reports it.
        tornDownHadDelegates = webView.navigationDelegate() != nullptr || webView.uiDelegate() != nullptr;
    }
    void record(ReadabilityNavigationEvent event) override { events.push_back(event); }

    int created = 0;
    int invocationCalls = 0;
    int cleanups = 0;
    int tornDown = 0;
    bool tornDownHadDelegates = false;
    std::vector<Event> events;
    std::function<void(WebView&, WebNavigationDelegate&, WebUIDelegate&)> onCreated;
    std::function<void()> onWillCall;
};

// Stores the text that the default logger would build from the two errors, so a test can compare
// the exact wording without capturing log output.
class RecordingLogger final : public ReadabilityEngineDiagnosticsLogging {
public:
    void logCleanupFailure(std::exception_ptr primary, std::exception_ptr cleanup) override
    {
        messages.push_back(DefaultReadabilityEngineDiagnosticsLogger::message(primary, cleanup));
    }
    std::vector<QString> messages;
};

class FakeDownload final : public WebDownload {
public:
    QUrl url() const override { return QUrl(QStringLiteral("https://example.com/file.zip")); }
    void cancel() override { cancelled = true; }
    bool cancelled = false;
};

// The outcome of one parse. A run that ended with neither a result nor an error is valid: it means
// that the page gave no article, so tests check the error before they read the result.
struct ParseRun {
    std::optional<ReadabilityResult> result;
    std::exception_ptr error;
    bool ended = false;

    // Finds the error's type by rethrowing it and catching E by reference, so a base class such as
    // Error matches derived errors too. Null means either no error or one of another type.
    template <typename E>
    const E* errorAs() const
    {
        try {
            if (error)
                std::rethrow_exception(error);
        } catch (const E& typed) {
            return &typed;
        } catch (...) {}
        return nullptr;
    }
};

// The engine and the run are held by reference and must outlive the task. The page, URL and stop
// token are taken by value, so they live in the coroutine frame while it is suspended.
QCoro::Task<void> parseInto(ReadabilityEngine& engine, QString html, QUrl url, std::stop_token stop, ParseRun& run)
{
    try {
        run.result = co_await engine.parse(std::move(html), std::move(url), std::move(stop));
    } catch (...) {
        run.error = std::current_exception();
    }
    // Set last on both paths, so a test that sees it can rely on the result or error being
    // settled.
    run.ended = true;
}

QString looping()
{
    return QStringLiteral("function Readability(doc) {} Readability.prototype.parse = function () { for (;;) {} };");
}

// Repeats the text in four paragraphs, which is where the expected count of four text blocks in
// these tests comes from.
QString articleHtml(const QString& text)
{
    QString paragraphs;
    for (int i = 0; i < 4; ++i)
        paragraphs += QStringLiteral("<p>") + text + QStringLiteral("</p>");
    return QStringLiteral("<!doctype html><html><head><title>記事</title></head><body><article>") + paragraphs
        + QStringLiteral("</article></body></html>");
}

QString englishArticle()
{
    return articleHtml(QStringLiteral(
        "A paragraph of plain English prose that goes on for a while, so that the extraction library finds an "
        "article here and keeps every one of these paragraphs in it, with a few more words for good measure."));
}

class WebViewReadabilityEngineTest : public ::testing::Test {
protected:
    // Without a library argument no source is injected and the bundled one is used. The observer
    // and logger are the fixture's, so their counts add up over all engines that a test builds
    // from these options.
    WebViewReadabilityEngine::Options options(std::optional<QString> library = std::nullopt)
    {
        WebViewReadabilityEngine::Options result;
        result.injectedReadabilitySource = std::move(library);
        result.invocation = ReadabilityInvocationScript::make(testSiteHosts());
        result.diagnosticsLogger = logger;
        result.testHooks.lifecycleObserver = observer;
        result.testHooks.navigationObserver = observer;
        return result;
    }

    ParseRun parse(WebViewReadabilityEngine& engine, const QString& html, std::stop_token stop = {},
                   const QString& url = QStringLiteral("https://example.com/article"))
    {
        ParseRun run;
        auto task = parseInto(engine, html, QUrl(url), std::move(stop), run);
        // Uses EXPECT because the fatal ASSERT macros need a function returning void. The limit
        // here is real waiting time, apart from the engine's own limit, which stands still with
        // the manual clock.
        EXPECT_TRUE(spinUntil([&] { return run.ended; }, webLimit));
        return run;
    }

    // Compares teardowns with creations instead of with one, so it also holds after several runs
    // in the same test.
    void expectTornDownAndFree()
    {
        EXPECT_EQ(observer->tornDown, observer->created);
        EXPECT_FALSE(observer->tornDownHadDelegates);
        EXPECT_FALSE(gate.activePermitIdentifier().has_value());
    }

    // Engines work on this clock and gate themselves, not on copies, which is how advancing the
    // clock or holding a permit in a test reaches a running parse.
    ManualMonotonicClock clock;
    ReadabilitySessionGate gate;
    std::shared_ptr<RecordingObserver> observer = std::make_shared<RecordingObserver>();
    std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
};

TEST_F(WebViewReadabilityEngineTest, JapaneseTextWithEmojiComesBackExactly)
{
    WebViewReadabilityEngine engine(5s, clock, gate, options());
    // Adjacent literals join into one string, so woman, joiner, woman, joiner and girl form a
    // single family emoji. With the cat and the flag, the text has surrogate pairs and multi-part
    // sequences that a careless conversion on the way into or out of the page would damage.
    const QString text = QStringLiteral("吾輩は猫である。名前はまだ無い🐱。どこで生れたかとんと見当がつかぬ👩"
                                        "‍"
                                        "👩"
                                        "‍"
                                        "👧"
                                        "。"
                                        "何でも薄暗いじめじめした所でニャーニャー泣いていた事だけは記憶している🇯🇵。")
                             .repeated(3);
    const ParseRun run = parse(engine, articleHtml(text));
    ASSERT_FALSE(run.error) << (run.errorAs<Error>() ? run.errorAs<Error>()->debugDescription().toStdString() : "");
    ASSERT_TRUE(run.result.has_value());
    ASSERT_EQ(run.result->textBlocks.size(), 4u);
    for (const QString& block : run.result->textBlocks)
        EXPECT_EQ(block, text);
    EXPECT_EQ(run.result->metadata.title, QStringLiteral("記事"));
    // The page declares no icon, so this address is derived from the page's origin.
    EXPECT_EQ(run.result->metadata.faviconURL, QStringLiteral("https://example.com/favicon.ico"));
    EXPECT_EQ(observer->events,
              (std::vector<Event>{Event::allowedInitialNavigation, Event::finishedInitialNavigation}));
    expectTornDownAndFree();
}

TEST_F(WebViewReadabilityEngineTest, AWrapperOverTwoMegabytesExtracts)
{
    WebViewReadabilityEngine engine(5s, clock, gate, options());
    QString body;
    // Nine characters of three bytes, 60 times, give 1,620 bytes, or 1,628 with the tags and line
    // break. The loop therefore stops after 1,536 paragraphs, at 2,500,608 bytes. That is only
    // about 842,000 characters, so the builder's limit of 2,000,000 characters is not reached.
    const QString paragraph = QStringLiteral("日本語の段落です。").repeated(60);
    while (body.toUtf8().size() < 2'500'000)
        body += QStringLiteral("<p>") + paragraph + QStringLiteral("</p>\n");
    const ParseRun run
        = parse(engine, QStringLiteral("<!doctype html><body><article>") + body + QStringLiteral("</article></body>"));
    ASSERT_FALSE(run.error);
    ASSERT_TRUE(run.result.has_value());
    // Of the 1,536 paragraphs 1,000 come back, and the flag reports that the rest were cut.
    EXPECT_EQ(run.result->textBlocks.size(), 1000u);
    EXPECT_TRUE(run.result->textBlocksTruncated);
    EXPECT_EQ(run.result->textBlocks.front(), paragraph);
}

TEST_F(WebViewReadabilityEngineTest, ANullAnswerIsNoResult)
{
    auto withNull = options(looping());
    // The string 'null' is valid JSON, so it counts as an answer without an article and not as a
    // bridge error. This invocation never touches the looping library.
    withNull.invocation = QStringLiteral("(function (pageURL) { return 'null'; })");
    WebViewReadabilityEngine engine(5s, clock, gate, withNull);
    const ParseRun run = parse(engine, englishArticle());
    EXPECT_FALSE(run.error);
    EXPECT_FALSE(run.result.has_value());
    EXPECT_EQ(observer->invocationCalls, 1);
    expectTornDownAndFree();
}

TEST_F(WebViewReadabilityEngineTest, AScriptThatNeverEndsTimesOutWhenTheClockPassesTheLimit)
{
    WebViewReadabilityEngine engine(5s, clock, gate, options(looping()));
    ParseRun run;
    auto task = parseInto(engine, englishArticle(), QUrl(QStringLiteral("https://example.com/")), {}, run);
    // Waits until the script call has been announced and exactly one sleeper, the time limit, is
    // on the clock. Advancing earlier could move time before the limit had started.
    ASSERT_TRUE(spinUntil([&] { return observer->invocationCalls == 1 && clock.sleeperCount() == 1; }, webLimit));
    spinTurns(20);
    EXPECT_FALSE(run.ended);
    // One millisecond short of the limit must leave the run alone; the next advance brings the
    // total to exactly 5,000 ms and ends it.
    clock.advance(4999ms);
    spinTurns(20);
    EXPECT_FALSE(run.ended);
    clock.advance(1ms);
    ASSERT_TRUE(spinUntil([&] { return run.ended; }, webLimit));
    ASSERT_NE(run.errorAs<ReadabilityEngineError>(), nullptr);
    EXPECT_EQ(run.errorAs<ReadabilityEngineError>()->errorCase(), ReadabilityEngineError::Case::timedOut);
    expectTornDownAndFree();
    EXPECT_EQ(clock.sleeperCount(), 0u);

    // A fresh engine on the same gate must work after the endless script, so the timeout may not
    // leave a held permit or a blocked view behind.
    WebViewReadabilityEngine next(5s, clock, gate, options());
    const ParseRun after = parse(next, englishArticle());
    ASSERT_FALSE(after.error);
    EXPECT_EQ(after.result->textBlocks.size(), 4u);
}

TEST_F(WebViewReadabilityEngineTest, ACancelDuringTheCallIsCancellationEvenWhenTheLimitPassesMeanwhile)
{
    auto delayed = options(looping());
    // Holds back the abort that follows a cancellation for ten seconds of manual time, which opens
    // a window for the five-second limit to pass first.
    delayed.testHooks.cancellationAbortDelay = 10s;
    WebViewReadabilityEngine engine(5s, clock, gate, delayed);
    std::stop_source stop;
    ParseRun run;
    auto task
        = parseInto(engine, englishArticle(), QUrl(QStringLiteral("https://example.com/")), stop.get_token(), run);
    ASSERT_TRUE(spinUntil([&] { return observer->invocationCalls == 1 && clock.sleeperCount() == 1; }, webLimit));
    // Stop callbacks run on the thread that requests the stop, so this makes the engine handle a
    // request from a foreign thread. Joining ensures that the request has been made before the
    // test goes on.
    std::thread([&] { stop.request_stop(); }).join();
    // The second sleeper is the delayed abort, which shows that the engine has noticed the
    // cancellation.
    ASSERT_TRUE(spinUntil([&] { return clock.sleeperCount() == 2; }, webLimit));
    // At 5 s the time limit passes, but the cancellation came first and the run must neither end
    // nor turn into a timeout. At 10 s the abort fires and the run ends as cancelled.
    clock.advance(5s);
    spinTurns(20);
    EXPECT_FALSE(run.ended);
    clock.advance(5s);
    ASSERT_TRUE(spinUntil([&] { return run.ended; }, webLimit));
    EXPECT_NE(run.errorAs<CancellationError>(), nullptr);
    EXPECT_EQ(run.errorAs<ReadabilityEngineError>(), nullptr);
    expectTornDownAndFree();
}

TEST_F(WebViewReadabilityEngineTest, ACancelWhoseCallStillReturnsEndsAsCancellation)
{
    auto delayed = options();
    delayed.testHooks.cancellationAbortDelay = 1s;
    WebViewReadabilityEngine engine(5s, clock, gate, delayed);
    std::stop_source stop;
    // The stop arrives just before the call, and the clock never moves, so the delayed abort
    // cannot fire. The bundled library finishes normally, and its answer must still give way to
    // the cancellation.
    observer->onWillCall = [&] { stop.request_stop(); };
    const ParseRun run = parse(engine, englishArticle(), stop.get_token());
    EXPECT_NE(run.errorAs<CancellationError>(), nullptr);
    expectTornDownAndFree();
    // Both the time limit and the pending abort must have left the clock, although neither came
    // due.
    EXPECT_EQ(clock.sleeperCount(), 0u);
}

TEST_F(WebViewReadabilityEngineTest, ThePolicyRefusesAndRecordsEveryOtherNavigationWithoutDisturbingTheRun)
{
    WebViewReadabilityEngine engine(5s, clock, gate, options());
    std::vector<WebNavigationPolicy> policies;
    WebView* view = nullptr;
    WebNavigationDelegate* navigation = nullptr;
    WebUIDelegate* ui = nullptr;
    FakeDownload download;
    // A non-null marker that is never dereferenced. Only an actual null answer from
    // createWebView() can make the later check pass.
    WebView* opened = reinterpret_cast<WebView*>(1);
    // The delegates are kept as plain pointers and used only from onWillCall, while the run still
    // holds the view.
    observer->onCreated = [&](WebView& created, WebNavigationDelegate& n, WebUIDelegate& u) {
        view = &created;
        navigation = &n;
        ui = &u;
    };
    observer->onWillCall = [&] {
        WebpagePreferences preferences{true};
        // Asks again for the document's own address. The first load has already been allowed, so a
        // second main-frame navigation is refused even to the same URL.
        policies.push_back(navigation->decidePolicy(
            *view, {view->documentUrl(), WebNavigationType::other, WebNavigationTarget::mainFrame}, preferences));
        // The preferences went in with JavaScript allowed; the policy must switch it off even in a
        // decision that cancels.
        EXPECT_FALSE(preferences.allowsContentJavaScript);
        policies.push_back(navigation->decidePolicy(*view,
                                                    {QUrl(QStringLiteral("https://example.com/frame")),
                                                     WebNavigationType::other, WebNavigationTarget::subFrame},
                                                    preferences));
        policies.push_back(navigation->decidePolicy(*view,
                                                    {QUrl(QStringLiteral("https://example.com/new")),
                                                     WebNavigationType::linkActivated, WebNavigationTarget::none},
                                                    preferences));
        // Reaches the new-window refusal by its other route, the UI delegate. Together with the
        // navigation without a target frame, this accounts for the two deniedNewWindow events
        // below.
        opened = ui->createWebView(*view, view->configuration(), {});
        navigation->navigationDidBecomeDownload(*view, download);
    };
    const ParseRun run = parse(engine, englishArticle());
    ASSERT_FALSE(run.error);
    EXPECT_EQ(run.result->textBlocks.size(), 4u);
    EXPECT_EQ(policies, std::vector<WebNavigationPolicy>(3, WebNavigationPolicy::cancel));
    EXPECT_EQ(opened, nullptr);
    EXPECT_TRUE(download.cancelled);
    // The two initial events come from the real load, and the other five follow the order of the
    // calls in the hook.
    EXPECT_EQ(observer->events,
              (std::vector<Event>{Event::allowedInitialNavigation, Event::finishedInitialNavigation,
                                  Event::deniedMainFrameNavigation, Event::deniedSubframeNavigation,
                                  Event::deniedNewWindow, Event::deniedNewWindow, Event::cancelledDownload}));
}

TEST_F(WebViewReadabilityEngineTest, AFrameAnInjectedSourceAddsLoadsNothing)
{
    ConnectionCounter server;
    // arg() fills both %1 markers and is applied before the library is appended, so percent signs
    // in the library's own source are left alone.
    const QString source = QStringLiteral("var frame = document.createElement('iframe'); frame.src = '%1';"
                                          "document.body.appendChild(frame);"
                                          "location.href = '%1';\n")
                               .arg(server.url(QStringLiteral("/frame")))
        + bundledReadability();
    WebViewReadabilityEngine engine(5s, clock, gate, options(source));
    const ParseRun run = parse(engine, englishArticle());
    ASSERT_FALSE(run.error);
    EXPECT_EQ(run.result->textBlocks.size(), 4u);
    // Gives a late connection some turns of the event loop to show up; without them the count of
    // zero could simply be too early.
    spinTurns(20);
    EXPECT_EQ(server.connections(), 0);
    // The frame is refused by the wrapper's policy before it is a navigation; the script's own
    // navigation is refused as a second main-frame one.
    EXPECT_EQ(observer->events,
              (std::vector<Event>{Event::allowedInitialNavigation, Event::finishedInitialNavigation,
                                  Event::deniedMainFrameNavigation}));
}

TEST_F(WebViewReadabilityEngineTest, TwoEnginesRunInTurnAndTheSecondLimitStartsAtItsPermit)
{
    auto secondObserver = std::make_shared<RecordingObserver>();
    WebViewReadabilityEngine first(5s, clock, gate, options(looping()));
    // The second engine gets its own observer so that its creation can be told apart from the
    // first engine's.
    auto secondOptions = options();
    secondOptions.testHooks.lifecycleObserver = secondObserver;
    secondOptions.testHooks.navigationObserver = secondObserver;
    WebViewReadabilityEngine second(5s, clock, gate, secondOptions);
    ParseRun one, two;
    auto a = parseInto(first, englishArticle(), QUrl(QStringLiteral("https://example.com/1")), {}, one);
    auto b = parseInto(second, englishArticle(), QUrl(QStringLiteral("https://example.com/2")), {}, two);
    ASSERT_TRUE(spinUntil([&] { return observer->invocationCalls == 1 && clock.sleeperCount() == 1; }, webLimit));
    // While the first run holds the permit, the second waits at the gate and has not yet built a
    // web view.
    EXPECT_EQ(secondObserver->created, 0);
    EXPECT_EQ(gate.waiterCount(), 1u);
    clock.advance(3s);
    spinTurns(10);
    // Still one sleeper after three seconds: waiting for the permit does not start the second
    // engine's time limit.
    EXPECT_EQ(clock.sleeperCount(), 1u);
    clock.advance(2s);
    ASSERT_TRUE(spinUntil([&] { return one.ended; }, webLimit));
    EXPECT_NE(one.errorAs<ReadabilityEngineError>(), nullptr);
    ASSERT_TRUE(spinUntil([&] { return secondObserver->created == 1 && clock.sleeperCount() == 1; }, webLimit));
    // The first run timed out at 5 s, and the second got its permit then, so its deadline is 10 s.
    // A limit counted from the call to parse() would already have expired.
    EXPECT_EQ(clock.nextDeadline(), clock.now() + 5s);
    ASSERT_TRUE(spinUntil([&] { return two.ended; }, webLimit));
    ASSERT_FALSE(two.error);
    EXPECT_EQ(two.result->textBlocks.size(), 4u);
}

TEST_F(WebViewReadabilityEngineTest, FailuresBeforeTheWebViewReleaseThePermit)
{
    {
        WebViewReadabilityEngine engine(5s, clock, gate, options());
        // One character over the builder's maximum of 2,000,000, so the run fails while the
        // wrapper document is being built.
        const ParseRun run = parse(engine, QString(2'000'001, u'x'));
        ASSERT_NE(run.errorAs<ReadabilityHTMLDocumentBuilderError>(), nullptr);
        EXPECT_EQ(run.errorAs<ReadabilityHTMLDocumentBuilderError>()->maximumCharacters(), 2'000'000);
    }
    {
        ScratchDirectory empty;
        auto missing = options();
        // An empty directory takes the place of the resources, so reading a bundled file fails
        // with noSuchFile.
        missing.resourceBundlePath = empty.path();
        WebViewReadabilityEngine engine(5s, clock, gate, missing);
        const ParseRun run = parse(engine, englishArticle());
        ASSERT_NE(run.errorAs<FileSystemError>(), nullptr);
        EXPECT_EQ(run.errorAs<FileSystemError>()->errorCase(), FileSystemError::Case::noSuchFile);
    }
    {
        // The test takes the permit itself, which forces the engine to queue and lets the
        // cancellation reach it while it waits.
        const ReadabilitySessionGate::Permit holder = awaitTask(gate.acquire({}));
        WebViewReadabilityEngine engine(5s, clock, gate, options());
        std::stop_source stop;
        ParseRun run;
        auto task
            = parseInto(engine, englishArticle(), QUrl(QStringLiteral("https://example.com/")), stop.get_token(), run);
        ASSERT_TRUE(spinUntil([&] { return gate.waiterCount() == 1; }, webLimit));
        stop.request_stop();
        ASSERT_TRUE(spinUntil([&] { return run.ended; }, webLimit));
        EXPECT_NE(run.errorAs<CancellationError>(), nullptr);
        // Cancelling a waiter must not disturb the holder: the active permit is still the one
        // taken above.
        EXPECT_EQ(gate.activePermitIdentifier(), holder.identifier());
        holder.release();
    }
    // Covers all three blocks, since they share the observer: none of these failures may get as
    // far as creating a web view.
    EXPECT_EQ(observer->created, 0);
    EXPECT_FALSE(gate.activePermitIdentifier().has_value());
}

TEST_F(WebViewReadabilityEngineTest, RunFailuresTearTheWebViewDown)
{
    struct Case {
        const char* name;
        std::function<void(WebViewReadabilityEngine::Options&)> setUp;
        std::function<void(const ParseRun&)> check;
    };
    // Each row breaks a different stage and expects its own error type. The forced navigation
    // error is reported as navigationFailed, a library that throws on loading gives a web view
    // error, and a number instead of a string is invalid JSON to the bridge. A library without the
    // Readability function yields an error that the invocation script reports itself.
    const Case cases[] = {
        {"forced navigation failure",
         [](auto& o) { o.testHooks.forcedNavigationFailure = std::make_exception_ptr(std::runtime_error("x")); },
         [](const ParseRun& run) {
             ASSERT_NE(run.errorAs<ReadabilityEngineError>(), nullptr);
             EXPECT_EQ(run.errorAs<ReadabilityEngineError>()->errorCase(),
                       ReadabilityEngineError::Case::navigationFailed);
         }},
        {"library that throws", [](auto& o) { o.injectedReadabilitySource = QStringLiteral("throw new Error('no')"); },
         [](const ParseRun& run) {
             ASSERT_NE(run.errorAs<WebViewError>(), nullptr);
             EXPECT_EQ(run.errorAs<WebViewError>()->typeName(), QStringLiteral("WKError"));
             EXPECT_EQ(run.errorAs<WebViewError>()->errorCase(), WebViewError::Case::javaScriptExceptionOccurred);
         }},
        {"a call giving no string",
         [](auto& o) { o.invocation = QStringLiteral("(function (pageURL) { return 5; })"); },
         [](const ParseRun& run) {
             ASSERT_NE(run.errorAs<ReadabilityBridgeError>(), nullptr);
             EXPECT_EQ(*run.errorAs<ReadabilityBridgeError>(), ReadabilityBridgeError::invalidJSON());
         }},
        {"a script failure", [](auto& o) { o.injectedReadabilitySource = QStringLiteral("var nothing = 0;"); },
         [](const ParseRun& run) {
             ASSERT_NE(run.errorAs<ReadabilityBridgeError>(), nullptr);
             EXPECT_EQ(*run.errorAs<ReadabilityBridgeError>(),
                       ReadabilityBridgeError::javascriptError(QStringLiteral("Bundled Readability is unavailable")));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto o = options();
        c.setUp(o);
        WebViewReadabilityEngine engine(5s, clock, gate, o);
        const ParseRun run = parse(engine, englishArticle());
        // A fatal assertion inside a check returns only from that lambda, so the teardown check
        // below still runs for the row.
        c.check(run);
        expectTornDownAndFree();
    }
    // The logger is meant for cleanup that fails as well, and these runs break before cleanup
    // only.
    EXPECT_TRUE(logger->messages.empty());
}

TEST_F(WebViewReadabilityEngineTest, ACleanupErrorFailsASuccessAndIsLoggedBesideAFailure)
{
    auto failingCleanup = options();
    // The same options serve both blocks; the second adds a navigation failure, so cleanup fails
    // once after a success and once after a failure.
    failingCleanup.testHooks.cleanupFailure = std::make_exception_ptr(WebViewError(WebViewError::Case::unknown));
    {
        WebViewReadabilityEngine engine(5s, clock, gate, failingCleanup);
        const ParseRun run = parse(engine, englishArticle());
        ASSERT_NE(run.errorAs<ReadabilityEngineError>(), nullptr);
        // With no earlier error to report, the cleanup error becomes the outcome, even though the
        // article had been extracted. Nothing is logged, because the caller already receives it.
        EXPECT_EQ(run.errorAs<ReadabilityEngineError>()->errorCase(), ReadabilityEngineError::Case::cleanupFailed);
        EXPECT_TRUE(logger->messages.empty());
    }
    failingCleanup.testHooks.forcedNavigationFailure = std::make_exception_ptr(std::runtime_error("x"));
    {
        WebViewReadabilityEngine engine(5s, clock, gate, failingCleanup);
        const ParseRun run = parse(engine, englishArticle());
        ASSERT_NE(run.errorAs<ReadabilityEngineError>(), nullptr);
        // The first error stays the outcome and the cleanup error goes only to the log, so it
        // cannot hide the cause.
        EXPECT_EQ(run.errorAs<ReadabilityEngineError>()->errorCase(), ReadabilityEngineError::Case::navigationFailed);
        EXPECT_EQ(logger->messages,
                  std::vector<QString>{QStringLiteral("Readability cleanup failed after primary failure. "
                                                      "primary=ReadabilityEngineError.navigationFailed "
                                                      "cleanup=WKError.unknown")});
    }
    // A reported cleanup failure does not excuse a leak: both views must be torn down and the
    // permit returned.
    expectTornDownAndFree();
}

TEST_F(WebViewReadabilityEngineTest, TheProductionEngineReadsTheBundledLibrary)
{
    // Given only a time limit, the engine does not use the fixture's clock, gate or observer,
    // which is why the permit is checked on the shared gate below.
    WebViewReadabilityEngine engine(5s);
    EXPECT_EQ(engine.timeout(), 5s);
    EXPECT_EQ(engine.invocation(), WebViewReadabilityEngine::defaultInvocation());
    const ParseRun run = parse(engine, englishArticle());
    ASSERT_FALSE(run.error);
    EXPECT_EQ(run.result->textBlocks.size(), 4u);
    EXPECT_FALSE(ReadabilitySessionGate::shared().activePermitIdentifier().has_value());
    // The licence text has to ship in the same bundle as the library, so packaging that drops it
    // fails here.
    QFile license(KitLocalization::kitBundlePath() + QStringLiteral("/Readability.LICENSE.md"));
    ASSERT_TRUE(license.open(QIODevice::ReadOnly));
    EXPECT_TRUE(license.readAll().contains("Apache License"));
}

}  // namespace
