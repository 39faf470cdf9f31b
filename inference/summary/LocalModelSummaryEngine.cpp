/*
 * Turns an article into a plain or structured summary by running a local model through the runtime
 * interface. Both kinds of generation prepare the message first, let beginGeneration load the
 * model and claim the engine, then collect the streamed reply with readReply and hand it to the
 * output policy. The model, the busy flag and the pending unload are shared between operations
 * without a lock, so calls must stay on one thread. Whoever sets the busy flag must finish through
 * endBusyPeriod, which also carries out a postponed unload.
 */
#include "inference/summary/LocalModelSummaryEngine.h"

#include "inference/summary/CpuLocalModelRuntime.h"
#include "inference/summary/LocalSummaryFailure.h"
#include "inference/summary/SummaryArticleMessage.h"
#include "inference/summary/SummaryOutputPolicy.h"
#include "inference/summary/SummaryPromptPolicy.h"
#include "platform/foundation/Cancellation.h"
#include "platform/foundation/ExceptionMatch.h"
#include "platform/foundation/Logging.h"
#include "platform/foundation/ScopeGuard.h"
#include "platform/foundation/Text.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <typeinfo>

namespace pellora {

PELLORA_LOGGING_CATEGORY(lcLocalEngine, "LocalModelSummaryEngine")

namespace {

using Failure = LocalSummaryFailure::Case;

// The files the runtime cannot do without; looked for before anything is touched.
bool hasRequiredFiles(const QString& folder)
{
    // QFileInfo::exists follows links, so a link whose target is gone counts as missing.
    const QDir directory(folder);
    return QFileInfo::exists(directory.filePath(QStringLiteral("config.json")))
        && QFileInfo::exists(directory.filePath(QStringLiteral("tokenizer.json")));
}

void logError(const char* what, const std::exception_ptr& error)
{
    // The first matching type wins, and Error comes first because it can name its case. The text
    // of what() is not logged.
    if (const auto* e = as<Error>(error))
        qCWarning(lcLocalEngine).noquote() << what << e->typeName() << e->caseName();
    else if (const auto* e = as<std::exception>(error))
        qCWarning(lcLocalEngine).noquote() << what << typeid(*e).name();
    else
        qCWarning(lcLocalEngine).noquote() << what << "an unknown exception";
}

}  // namespace

std::shared_ptr<LocalModelSummaryEngine> LocalModelSummaryEngine::create(QString modelDirectory,
                                                                         std::shared_ptr<LocalModelRuntime> runtime)
{
    if (!runtime)
        runtime = std::make_shared<CpuLocalModelRuntime>();
    // make_shared needs a public constructor; the Private argument is a type that only this class
    // can name. Shared ownership is required because the operations call shared_from_this.
    return std::make_shared<LocalModelSummaryEngine>(Private{}, std::move(modelDirectory), std::move(runtime));
}

LocalModelSummaryEngine::LocalModelSummaryEngine(Private, QString modelDirectory,
                                                 std::shared_ptr<LocalModelRuntime> runtime)
    : modelDirectory_(std::move(modelDirectory)), runtime_(std::move(runtime))
{}

const QString& LocalModelSummaryEngine::promptRevision()
{
    // Built on the first call and kept, so the returned reference stays valid. It does not depend
    // on the language passed to summarize.
    static const QString revision = SummaryPromptPolicy::summaryPromptRevision(SummaryLanguage::japanese);
    return revision;
}

QCoro::Task<void> LocalModelSummaryEngine::load(std::stop_token stop)
{
    const auto self = shared_from_this();
    // Comes before the loaded test, so a stopped token means cancellation even when the model is
    // ready.
    checkCancellation(stop);
    if (model_)
        co_return;
    // Thrown before the guard below exists, so a refused call cannot clear the running operation's
    // busy flag.
    if (isBusy_)
        throw LocalSummaryFailure(Failure::busy);
    if (!hasRequiredFiles(modelDirectory_))
        throw LocalSummaryFailure(Failure::modelUnavailable);
    isBusy_ = true;
    // The guard holds a bare this and runs before self is destroyed, because self was declared
    // earlier. Keep that order, or the engine could be gone when the guard runs.
    const ScopeGuard endBusy([this] { endBusyPeriod(); });
    std::shared_ptr<LocalModelRuntime::LoadedModel> loaded;
    try {
        auto loading = runtime_->load(modelDirectory_, stop);
        loaded = co_await loading;
    } catch (...) {
        // A runtime may fail with an error of its own because it was stopped; that still counts as
        // a cancellation and is not logged.
        if (stop.stop_requested())
            throw CancellationError();
        logError("load failed:", std::current_exception());
        throw LocalSummaryFailure(Failure::modelUnavailable);
    }
    // A load that was cancelled meanwhile keeps nothing.
    checkCancellation(stop);
    // The guard runs after this line, so an unload requested during the load drops the model that
    // was just stored.
    model_ = std::move(loaded);
}

QCoro::Task<QString> LocalModelSummaryEngine::summarize(QString title, QString text, SummaryLanguage language,
                                                        Progress progress, std::stop_token stop)
{
    const auto self = shared_from_this();
    const SummaryArticleMessage article = SummaryArticleMessage::prepare(title, text);
    // Tested before beginGeneration, so an empty article never loads a model and reports
    // emptyInput even while the engine is busy.
    if (article.hasEmptyText())
        throw LocalSummaryFailure(Failure::emptyInput);
    auto starting = beginGeneration(stop);
    co_await starting;
    // Set up only once beginGeneration has succeeded; a busy failure from it must leave the other
    // operation's flag alone.
    const ScopeGuard endBusy([this] { endBusyPeriod(); });
    try {
        runtime_->resetPeakMemory();
        auto reading = readReply(SummaryPromptPolicy::systemPrompt(language).toStdString(),
                                 article.json().toStdString(), plainReplyCap, progress, stop);
        const Reply reply = co_await reading;
        if (reply.overCap)
            throw LocalSummaryFailure(Failure::invalidOutput);
        checkCancellation(stop);
        // Reached only by a reply within the cap, so an over-long one leaves the previous figure
        // in place.
        lastPeakMemoryBytes_ = runtime_->peakMemoryBytes();
        QString cleaned = SummaryOutputPolicy::cleanedSummary(reply.text);
        if (!SummaryOutputPolicy::isAcceptableSummary(cleaned, language))
            throw LocalSummaryFailure(Failure::invalidOutput);
        co_return cleaned;
    } catch (...) {
        rethrowAsSummaryFailure(stop);
    }
}

QCoro::Task<StructuredSummary> LocalModelSummaryEngine::summarizeStructured(StructuredSummaryRequest request,
                                                                            Progress progress, std::stop_token stop)
{
    const auto self = shared_from_this();
    const SummaryArticleMessage article = SummaryArticleMessage::prepare(request.title, request.text);
    if (article.hasEmptyText())
        throw LocalSummaryFailure(Failure::emptyInput);
    // No answer could pass without a category to choose.
    if (request.categories.empty())
        throw LocalSummaryFailure(Failure::invalidOutput);
    auto starting = beginGeneration(stop);
    co_await starting;
    const ScopeGuard endBusy([this] { endBusyPeriod(); });
    try {
        const std::string message = article.json().toStdString();
        checkCancellation(stop);
        // Each attempt is a new conversation: only the reason of the last rejection carries over.
        std::optional<StructuredOutputFailure> rejected;
        // The loop needs no condition: with three attempts, the third either returns an accepted
        // answer or throws invalidOutput.
        for (int attempt = 1;; ++attempt) {
            runtime_->resetPeakMemory();
            auto reading = readReply(SummaryPromptPolicy::structuredInstructions(request, rejected).toStdString(),
                                     message, structuredReplyCap, progress, stop);
            const Reply reply = co_await reading;
            checkCancellation(stop);
            // The runtime's peak restarts with each attempt, so the maximum keeps the highest:
            // peaks of 3, 5 and 4 GB leave 5, unless the stored value was already higher.
            lastPeakMemoryBytes_ = std::max(lastPeakMemoryBytes_, runtime_->peakMemoryBytes());
            const bool isFinalAttempt = attempt == structuredAttempts;
            // A reply past the cap is cut off, so it is rejected as notJSON without being parsed.
            const SummaryOutputPolicy::StructuredParseResult result = reply.overCap
                ? SummaryOutputPolicy::StructuredParseResult(StructuredOutputFailure::notJSON)
                : SummaryOutputPolicy::parseStructured(reply.text, request, isFinalAttempt);
            if (const auto* accepted = std::get_if<StructuredSummary>(&result))
                co_return *accepted;
            if (isFinalAttempt)
                throw LocalSummaryFailure(Failure::invalidOutput);
            checkCancellation(stop);
            rejected = std::get<StructuredOutputFailure>(result);
            qCDebug(lcLocalEngine).noquote() << "attempt" << attempt << "rejected:" << toRaw(*rejected);
        }
    } catch (...) {
        rethrowAsSummaryFailure(stop);
    }
}

QCoro::Task<void> LocalModelSummaryEngine::unload()
{
    // Releasing now would take the model from the running operation. Repeated requests still lead
    // to one release.
    if (isBusy_)
        unloadRequested_ = true;
    else
        release();
    co_return;
}

QCoro::Task<void> LocalModelSummaryEngine::beginGeneration(std::stop_token stop)
{
    auto loading = load(stop);
    co_await loading;
    // load returns at once for a loaded model without looking at the flag, so a second generation
    // is caught only here.
    if (isBusy_)
        throw LocalSummaryFailure(Failure::busy);
    // A release took effect between loading and generating.
    if (!model_)
        throw LocalSummaryFailure(Failure::modelUnavailable);
    isBusy_ = true;
}

void LocalModelSummaryEngine::endBusyPeriod()
{
    // Cleared on success and failure alike, before any release, so the engine can be used again
    // afterwards.
    isBusy_ = false;
    if (unloadRequested_) {
        unloadRequested_ = false;
        release();
    }
}

void LocalModelSummaryEngine::release()
{
    // The model goes first, so that any buffers its destruction puts in the cache are given back
    // too.
    model_.reset();
    runtime_->clearCache();
}

QCoro::Task<LocalModelSummaryEngine::Reply> LocalModelSummaryEngine::readReply(std::string instructions,
                                                                               std::string message, qsizetype cap,
                                                                               Progress progress, std::stop_token stop)
{
    Reply reply;
    auto pieces = runtime_->respond(model_, std::move(instructions), std::move(message), stop);
    auto first = pieces.begin();
    // Runs the runtime up to its first piece. A reply without pieces skips the loop and returns
    // empty text.
    auto it = co_await first;
    while (it != pieces.end()) {
        checkCancellation(stop);
        // Converting piece by piece works because the runtime never splits a UTF-8 character
        // between pieces.
        reply.text += QString::fromStdString(*it);
        // Counted over the whole reply: a piece may extend the previous character.
        const qsizetype count = Text::graphemeCount(reply.text);
        // A count equal to the cap still passes: for a plain reply 4800 is kept and 4801 stops.
        // Returning destroys the generator, which ends the reading, and the excess count is not
        // reported.
        if (count > cap) {
            reply.overCap = true;
            co_return reply;
        }
        if (progress)
            progress(int(count));
        auto advance = ++it;
        co_await advance;
    }
    co_return reply;
}

// Must be called from inside a catch block, since it takes the exception being handled. An
// invalidOutput thrown by the generation itself passes through unchanged, while a foreign error is
// logged and becomes generationFailed.
void LocalModelSummaryEngine::rethrowAsSummaryFailure(const std::stop_token& stop) const
{
    const std::exception_ptr error = std::current_exception();
    // Whatever ends a generation whose token was stopped ends it as a cancellation.
    if (stop.stop_requested())
        throw CancellationError();
    if (isCancellation(error) || holds<LocalSummaryFailure>(error))
        std::rethrow_exception(error);
    logError("generation failed:", error);
    throw LocalSummaryFailure(Failure::generationFailed);
}

}  // namespace pellora
