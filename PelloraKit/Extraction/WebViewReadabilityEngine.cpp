/*
 * Extracts the article of one page at a time in an offline web view. parse() takes the permit,
 * wraps the page on another thread, then has a session load it, evaluate the library and call the
 * invocation script, whose answer is decoded. A time-out task and a stop callback compete through
 * one arbiter, and the first to resolve it gets to fail the session. Errors of these session steps
 * are stored until the tasks have ended and the session is cleaned up; the permit is released
 * before the result or the error reaches the caller.
 */
#include "PelloraKit/Extraction/WebViewReadabilityEngine.h"

#include "PelloraKit/Extraction/DefaultReadabilityEngineDiagnosticsLogger.h"
#include "PelloraKit/Extraction/ReadabilityBridgeDecoder.h"
#include "PelloraKit/Extraction/ReadabilityEngineError.h"
#include "PelloraKit/Extraction/ReadabilityHTMLDocumentBuilder.h"
#include "PelloraKit/Extraction/ReadabilityHTMLPreprocessor.h"
#include "PelloraKit/Extraction/ReadabilityInvocationScript.h"
#include "PelloraKit/Extraction/ReadabilitySessionGate.h"
#include "PelloraKit/Extraction/ReadabilitySiteHosts.h"
#include "PelloraKit/Extraction/ReadabilityTerminalOutcomeArbiter.h"
#include "PelloraKit/Extraction/ReadabilityWebViewSession.h"
#include "PelloraKit/Library/KitLocalization.h"
#include "platform/foundation/Cancellation.h"
#include "platform/foundation/EventLoop.h"
#include "platform/foundation/FileSystemError.h"
#include "platform/foundation/RunBlocking.h"
#include "platform/foundation/ScopeGuard.h"
#include "platform/foundation/SystemMonotonicClock.h"
#include "platform/foundation/TaskHandle.h"

#include <QFile>
#include <cerrno>

namespace pellora {

namespace {

using Outcome = ReadabilityTerminalOutcomeArbiter::Outcome;

// What a run's time-out, its stop callback and its cancellation task share with the run.
struct RunState {
    // Weak, so that a task or callback still holding the state does not keep the web view alive;
    // parse() owns the session.
    std::weak_ptr<ReadabilityWebViewSession> session;
    // Decides between time-out and cancellation: resolve() returning false means another outcome
    // was recorded first, and the loser then leaves the session alone.
    ReadabilityTerminalOutcomeArbiter arbiter;
    std::optional<TaskHandle<void>> cancellationTask;
    // Set once the steps are over and the time-out task has finished. A cancellation posted
    // earlier but run later sees it and starts no task.
    bool ended = false;
};

std::exception_ptr engineError(ReadabilityEngineError::Case errorCase)
{
    return std::make_exception_ptr(ReadabilityEngineError(errorCase));
}

}  // namespace

WebViewReadabilityEngine::WebViewReadabilityEngine(std::chrono::nanoseconds timeout)
    : WebViewReadabilityEngine(timeout, SystemMonotonicClock::continuous(), ReadabilitySessionGate::shared())
{}

WebViewReadabilityEngine::WebViewReadabilityEngine(std::chrono::nanoseconds timeout, MonotonicClock& clock,
                                                   ReadabilitySessionGate& gate, Options options)
    : timeout_(timeout), clock_(clock), gate_(gate), diagnosticsLogger_(std::move(options.diagnosticsLogger)),
      injectedReadabilitySource_(std::move(options.injectedReadabilitySource)),
      invocation_(options.invocation ? std::move(*options.invocation) : defaultInvocation()),
      resourceBundlePath_(options.resourceBundlePath.isEmpty() ? KitLocalization::kitBundlePath()
                                                               : std::move(options.resourceBundlePath)),
      testHooks_(std::move(options.testHooks))
{
    // parse() uses the logger without a null check, so one must be set here.
    if (!diagnosticsLogger_)
        diagnosticsLogger_ = std::make_shared<DefaultReadabilityEngineDiagnosticsLogger>();
}

WebViewReadabilityEngine::~WebViewReadabilityEngine() = default;

const QString& WebViewReadabilityEngine::defaultInvocation()
{
    static const QString script = ReadabilityInvocationScript::make(ReadabilitySiteHosts::builtIn());
    return script;
}

WebViewConfiguration WebViewReadabilityEngine::makeConfiguration()
{
    WebViewConfiguration configuration;
    configuration.allowsContentJavaScript = false;
    configuration.javaScriptCanOpenWindowsAutomatically = false;
    configuration.mediaPlaybackRequiresUserAction = true;
    return configuration;
}

QString WebViewReadabilityEngine::readabilitySource() const
{
    if (injectedReadabilitySource_)
        return *injectedReadabilitySource_;
    const QString path = resourceBundlePath_ + QStringLiteral("/Readability.js");
    QFile file(path);
    // Tested separately so that a missing file is reported as ENOENT and any other failure to open
    // as EACCES.
    if (!file.exists())
        throw FileSystemError(QStringLiteral("open"), path, ENOENT);
    if (!file.open(QIODevice::ReadOnly))
        throw FileSystemError(QStringLiteral("open"), path, EACCES);
    const QByteArray bytes = file.readAll();
    // readAll() returns whatever it got before a failure, so only the error state tells a
    // truncated library from a whole one.
    if (file.error() != QFileDevice::NoError)
        throw FileSystemError(QStringLiteral("read"), path, EIO);
    return QString::fromUtf8(bytes);
}

// The page and its URL are taken by value: the coroutine frame then owns them across suspensions,
// when a caller's references could be gone.
QCoro::Task<std::optional<ReadabilityResult>> WebViewReadabilityEngine::parse(QString html, QUrl pageURL,
                                                                              std::stop_token stop)
{
    QCoro::Task<ReadabilitySessionGate::Permit> acquiring = gate_.acquire(stop);
    const ReadabilitySessionGate::Permit permit = co_await std::move(acquiring);
    // Covers the exceptions thrown before the steps begin, such as a page over the length limit or
    // an unreadable library. The regular end dismisses it and releases the permit itself.
    ScopeGuard releasePermit([&permit] { permit.release(); });

    // Pure work on the page's whole text: off the main thread.
    QCoro::Task<QString> wrapping = runBlocking([html = std::move(html)] {
        // Reduced first, so the length limit applies to what is left of the page and not to the
        // original text.
        const QString reduced = ReadabilityHTMLPreprocessor::preprocess(html);
        ReadabilityHTMLDocumentBuilder::checkLength(reduced);
        return ReadabilityHTMLDocumentBuilder::wrapperPrefix() + ReadabilityHTMLDocumentBuilder::escape(reduced)
            + ReadabilityHTMLDocumentBuilder::wrapperSuffix();
    });
    const QString document = co_await std::move(wrapping);
    // Read before the session exists, so a missing library fails the run with no web view to tear
    // down.
    const QString library = readabilitySource();

    WebViewConfiguration configuration = makeConfiguration();
    // Runs after the defaults are set, so a test can override any of them.
    if (testHooks_.configure)
        testHooks_.configure(configuration);
    const std::shared_ptr<ReadabilityWebViewSession> session = ReadabilityWebViewSession::make(
        configuration, testHooks_.lifecycleObserver, testHooks_.navigationObserver, testHooks_.forcedNavigationFailure);
    const auto run = std::make_shared<RunState>();
    run->session = session;

    // The limit starts counting here, so the wrapping above is not part of it either. When parse()
    // cancels the task, the sleep ends with CancellationError and the task returns without
    // recording a time-out.
    TaskHandle<void> timeoutTask = TaskHandle<void>::start(
        [&clock = clock_, timeout = timeout_, run = std::weak_ptr(run)](std::stop_token token) -> QCoro::Task<void> {
            try {
                QCoro::Task<void> sleeping = clock.sleep(timeout, token);
                co_await std::move(sleeping);
            } catch (const CancellationError&) {
                co_return;
            }
            // The outcome is recorded before the session is failed. If the run is gone or a
            // cancellation came first, the time-out does nothing.
            const auto state = run.lock();
            if (!state || !state->arbiter.resolve(Outcome::timedOut))
                co_return;
            if (auto live = state->session.lock())
                live->fail(engineError(ReadabilityEngineError::Case::timedOut));
        });

    std::optional<ReadabilityResult> result;
    // Kept instead of thrown, because the teardown has to run after a failure too and co_await is
    // not allowed inside a catch handler.
    std::exception_ptr stepError;
    {
        // Any thread: records the cancellation, then leaves failing the run to the main thread.
        const auto startCancellation = [this, run = std::weak_ptr(run)] {
            // This runs some time after it was posted, possibly when parse() has returned. `this`
            // is used only once the run is known to be still going.
            const auto state = run.lock();
            if (!state || state->ended)
                return;
            const auto delay = testHooks_.cancellationAbortDelay;
            state->cancellationTask = TaskHandle<void>::start(
                [&clock = clock_, delay, session = state->session](std::stop_token token) -> QCoro::Task<void> {
                    if (delay) {
                        // Unlike in the time-out task, an interrupted sleep does not return: the
                        // session is still told to fail if it is alive.
                        try {
                            QCoro::Task<void> sleeping = clock.sleep(*delay, token);
                            co_await std::move(sleeping);
                        } catch (const CancellationError&) {}
                    }
                    if (auto live = session.lock())
                        live->fail(std::make_exception_ptr(CancellationError()));
                });
        };
        // If stop was already requested, the constructor calls this at once. The destructor at the
        // end of the block unregisters it and waits for a call in progress on another thread, so
        // no cancellation is recorded after the steps.
        std::stop_callback onStop(stop, [run = std::weak_ptr(run), startCancellation] {
            const auto state = run.lock();
            if (!state || !state->arbiter.resolve(Outcome::cancelled))
                return;
            EventLoop::postToMainThread(startCancellation);
        });

        try {
            checkCancellation(stop);
            if (testHooks_.forcedNavigationFailure)
                std::rethrow_exception(engineError(ReadabilityEngineError::Case::navigationFailed));
            // The order is fixed: the document before the scripts, the library before the script
            // that calls it. The check after each wait stops the run even when a step completed
            // normally despite the stop request.
            QCoro::Task<void> loading = session->load(document, stop);
            co_await std::move(loading);
            checkCancellation(stop);
            QCoro::Task<void> evaluating = session->evaluate(library, stop);
            co_await std::move(evaluating);
            checkCancellation(stop);
            QCoro::Task<QString> calling = session->call(invocation_, pageURL, stop);
            const QString answer = co_await std::move(calling);
            checkCancellation(stop);
            result = ReadabilityBridgeDecoder::decode(answer);
            // A time-out or a stop may have been recorded while the last step was completing. The
            // recorded outcome then wins and the decoded result is dropped.
            if (const auto outcome = run->arbiter.outcome()) {
                if (*outcome == Outcome::timedOut)
                    std::rethrow_exception(engineError(ReadabilityEngineError::Case::timedOut));
                throw CancellationError();
            }
        } catch (...) {
            stepError = std::current_exception();
        }
    }

    // The clock's sleeps end before the run does, so nothing sleeps on it afterwards.
    timeoutTask.cancel();
    QCoro::Task<void> timeoutEnded = timeoutTask.finished();
    co_await std::move(timeoutEnded);
    // Must precede the check below. A cancellation that ran during the wait above has left its
    // task there to be awaited; one that runs later starts none.
    run->ended = true;
    if (run->cancellationTask) {
        run->cancellationTask->cancel();
        QCoro::Task<void> cancellationEnded = run->cancellationTask->finished();
        co_await std::move(cancellationEnded);
    }
    QCoro::Task<ReadabilityWebViewSession::CleanupOutcome> cleaningUp = session->cleanup(testHooks_.cleanupFailure);
    const std::exception_ptr cleanupError = (co_await std::move(cleaningUp)).error;

    std::exception_ptr finalError = stepError;
    // Catches a stop requested during the teardown, when the callback is already gone: a finished
    // result still becomes a cancellation. An error from the steps takes precedence.
    if (!finalError && stop.stop_requested())
        finalError = std::make_exception_ptr(CancellationError());
    // The guard is dismissed first so that the permit is released once. Releasing before the
    // rethrows below lets the next page start whatever this run's outcome.
    releasePermit.dismiss();
    permit.release();

    // Only one error can be thrown. With two, the caller gets the one from the run and the cleanup
    // error goes to the log; a cleanup error alone discards the result and surfaces as
    // cleanupFailed.
    if (finalError && cleanupError)
        diagnosticsLogger_->logCleanupFailure(finalError, cleanupError);
    if (finalError)
        std::rethrow_exception(finalError);
    if (cleanupError)
        std::rethrow_exception(engineError(ReadabilityEngineError::Case::cleanupFailed));
    co_return result;
}

}  // namespace pellora
