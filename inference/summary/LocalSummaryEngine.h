#pragma once

#include "inference/summary/StructuredSummary.h"
#include "inference/summary/StructuredSummaryRequest.h"
#include "inference/summary/SummaryLanguage.h"

#include <QCoroTask>
#include <QString>
#include <functional>
#include <stop_token>

namespace pellora {

// An on-device summary engine: the downloaded-model engine or the system-model engine. Engines
// are shared as std::shared_ptr<LocalSummaryEngine> and used from the main thread.
//
// Calling order: create, optionally load, run any number of generations one after another, unload.
// An engine runs one operation at a time: a generation (or, in the downloaded-model engine, a load)
// that arrives while another runs fails at once with LocalSummaryFailure busy; nothing is queued.
// A failed or cancelled operation leaves the engine usable and no longer busy.
//
// Failures: LocalSummaryFailure, or CancellationError when `stop` is asked to stop (checked before
// the work starts, after loading, after each streamed piece and before each new attempt).
//
// Parameters are taken by value: a coroutine may outlive the caller's arguments after its first
// suspension.
class LocalSummaryEngine {
public:
    // Receives the number of characters of the reply produced so far. It is called from inside the
    // engine on any thread, not necessarily the main thread, and must return quickly; a caller that
    // updates the UI hands the number over to the main thread itself. Empty when nobody listens.
    using Progress = std::function<void(int characterCount)>;

    virtual ~LocalSummaryEngine() = default;

    // Makes the engine ready to generate; returns at once when it already is. Fails with
    // modelUnavailable when it cannot become ready.
    virtual QCoro::Task<void> load(std::stop_token stop) = 0;

    // A plain summary of the article in `language`, cleaned by the output policy. Loads first
    // when load was not called.
    virtual QCoro::Task<QString> summarize(QString title, QString text, SummaryLanguage language, Progress progress,
                                           std::stop_token stop)
        = 0;

    // A structured answer for the request. Loads first when needed; may ask the model several
    // times, feeding back why a reply was rejected, before it fails with invalidOutput.
    virtual QCoro::Task<StructuredSummary> summarizeStructured(StructuredSummaryRequest request, Progress progress,
                                                               std::stop_token stop)
        = 0;

    // Releases the model and its memory; never fails. While an operation runs, the release is
    // carried out as soon as it ends, whatever its outcome.
    virtual QCoro::Task<void> unload() = 0;
};

}  // namespace pellora
