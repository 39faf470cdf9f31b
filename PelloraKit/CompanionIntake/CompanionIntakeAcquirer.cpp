/*
 * Turns a share intake into a source to summarise, from the capture that came with it if possible
 * and otherwise by fetching and extracting the page. Both routes pass the same quality test, so a
 * poor capture leads to a fetch and a poor fetch to a failure. Failures on the fetch route are
 * recorded as an outcome first and then translated into cancellation, a temporary failure or a
 * source failure. Diagnostics, when present, cover the fetch route only.
 */
#include "PelloraKit/CompanionIntake/CompanionIntakeAcquirer.h"

#include "PelloraKit/CompanionRecords/CompanionTransportFailure.h"
#include "PelloraKit/CompanionSync/CompanionIntakeSourceFailure.h"
#include "PelloraKit/Extraction/PageFetchError.h"
#include "PelloraKit/Extraction/SharedPageCaptureAdoption.h"
#include "PelloraShareCore/Links/BookmarkURLIdentity.h"
#include "PelloraShareCore/Links/UrlComponents.h"
#include "platform/foundation/Cancellation.h"
#include "platform/foundation/ExceptionMatch.h"
#include "platform/foundation/Text.h"

namespace pellora {

namespace {

using SourceCase = CompanionIntakeSourceFailure::Case;

// Content good enough to summarise, as a source; none for thin content or a blurb.
std::optional<CompanionIntakeSource> sourceOf(const ExtractedContent& content, const ShareCompanionIntake& intake,
                                              CompanionIntakeSource::Origin origin)
{
    if (!SharedPageCaptureAdoption::isAdoptable(content)
        || content.processingProfile == ContentProcessingProfile::incompleteBlurb)
        return std::nullopt;
    // The check only asks whether the page's title has visible content; the title is then used as
    // it stands, untrimmed. A missing or blank one gives way to the intake's title.
    const QString title = Text::nonBlankTrimmed(content.title) ? *content.title : intake.title();
    return CompanionIntakeSource{title, content.sourceText.value_or(QString()), content.processingProfile, origin};
}

// Every capture URL present names the shared page.
bool captureBelongsTo(const SharedPageCapture& capture, const ShareCompanionIntake& intake)
{
    // Identities are compared instead of raw strings, so spellings that normalise alike count as
    // the same page. A capture with neither URL passes, because nothing contradicts the intake.
    const QString identity = BookmarkURLIdentity::normalize(intake.urlString());
    for (const std::optional<QString>* url : {&capture.urlString(), &capture.canonicalURLString()})
        if (*url && BookmarkURLIdentity::normalize(**url) != identity)
            return false;
    return true;
}

// The stop is tested first, so any failure after a requested stop counts as cancelled, whatever
// its type.
ProcessingAttemptOutcome outcomeOf(const std::exception_ptr& failure, const std::stop_token& stop)
{
    if (stop.stop_requested() || isCancellation(failure))
        return ProcessingAttemptOutcome::cancelled;
    if (holds<CompanionIntakeSourceFailure>(failure, SourceCase::insufficientSource))
        return ProcessingAttemptOutcome::insufficient;
    return ProcessingAttemptOutcome::failed;
}

// Rethrows the stored failure to sort it by type, and always leaves by throwing. Handlers are
// tried from top to bottom, so the general `Error` and catch-all ones have to stay last.
[[noreturn]] void throwMapped(const std::exception_ptr& failure)
{
    const auto temporarily
        = [] { return CompanionTransportFailure(CompanionTransportFailure::Case::temporarilyUnavailable); };
    try {
        std::rethrow_exception(failure);
    } catch (const CancellationError&) {
        throw CancellationError();
    } catch (const CompanionIntakeSourceFailure&) {
        throw;
    } catch (const PageFetchError& error) {
        switch (error.errorCase()) {
        case PageFetchError::Case::httpStatus:
            // Statuses 429 and 500 upwards are reported as temporary: 503 becomes
            // temporarilyUnavailable, while 404 leaves the switch and becomes unavailableSource.
            if (error.status() == 429 || error.status() >= 500)
                throw temporarily();
            break;
        case PageFetchError::Case::dnsResolutionFailed:
        case PageFetchError::Case::dnsResolutionTimedOut: throw temporarily();
        default: break;
        }
        throw CompanionIntakeSourceFailure(SourceCase::unavailableSource);
    } catch (const Error& error) {
        // This kind of error is recognised by its type name, so the string has to match exactly;
        // other errors become unavailableSource.
        if (error.typeName() == QLatin1String("URLError"))
            throw temporarily();
        throw CompanionIntakeSourceFailure(SourceCase::unavailableSource);
    } catch (...) {
        throw CompanionIntakeSourceFailure(SourceCase::unavailableSource);
    }
}

}  // namespace

// The intake is taken by value, so the coroutine frame owns its copy across the awaits and the
// caller's object may go away.
QCoro::Task<CompanionIntakeSource> CompanionIntakeAcquirer::acquire(ShareCompanionIntake intake,
                                                                    std::stop_token stop) const
{
    checkCancellation(stop);
    // The result is dropped; the call is made for the payload rules that the URL check below
    // relies on, before any other work.
    intake.encodedPayload();

    // A capture that is absent, belongs to another page or is too thin is no error; control goes
    // on to the fetch.
    if (const std::optional<SharedPageCapture>& capture = intake.capture();
        capture && captureBelongsTo(*capture, intake))
        if (auto adopted = sourceOf(SharedPageCaptureAdoption::extractedContent(*capture), intake,
                                    CompanionIntakeSource::Origin::safariCapture))
            co_return std::move(*adopted);

    // The payload rules admit web URLs only, so this holds for every valid intake.
    if (!UrlComponents::parse(intake.urlString()))
        throw CompanionIntakeSourceFailure(SourceCase::unavailableSource);

    // Kept alive by this frame whatever the caller does with the acquirer.
    const std::shared_ptr<PageFetcher> pageFetcher = fetcher;
    const std::shared_ptr<ContentExtractor> contentExtractor = extractor;
    const std::shared_ptr<ProcessingDiagnosticsRecording> recorder = diagnostics;
    const ProcessingDiagnosticsContext context
        = recorder ? ProcessingDiagnosticsContext::bookmark(intake.bookmarkID()) : ProcessingDiagnosticsContext::none();
    // From here on, the start is paired with a finish, recorded either at the successful return or
    // after the catch block.
    if (recorder)
        recorder->record(ProcessingDiagnosticsEvent::attemptStarted(ProcessingTrigger::automatic), context);
    std::exception_ptr failure;
    try {
        auto fetching = pageFetcher->fetch(intake.urlString(), context, stop);
        FetchedPage page = co_await std::move(fetching);
        // Checked after each await, because a step may still complete normally after a stop was
        // requested and its result must not be used then.
        checkCancellation(stop);
        auto extracting = contentExtractor->extract(std::move(page), context, stop);
        const ExtractedContent content = co_await std::move(extracting);
        checkCancellation(stop);
        if (auto fetched = sourceOf(content, intake, CompanionIntakeSource::Origin::urlFetch)) {
            if (recorder)
                recorder->record(ProcessingDiagnosticsEvent::attemptFinished(ProcessingAttemptOutcome::pendingSummary),
                                 context);
            co_return std::move(*fetched);
        }
        // Caught just below like other failures, so it is recorded as insufficient; throwMapped
        // then passes it on unchanged.
        throw CompanionIntakeSourceFailure(SourceCase::insufficientSource);
    } catch (...) {
        // Kept for use after the handler, so that recording, the cancellation check and the
        // mapping form one path for every failure.
        failure = std::current_exception();
    }
    // Recorded before the cancellation check, which may throw and would otherwise leave the
    // attempt without a finish. A 503 without a stop is recorded as failed and then thrown as
    // temporarilyUnavailable.
    if (recorder)
        recorder->record(ProcessingDiagnosticsEvent::attemptFinished(outcomeOf(failure, stop)), context);
    // A transfer aborted by our stop may arrive as a network error: it is a cancellation all the same.
    checkCancellation(stop);
    throwMapped(failure);
}

}  // namespace pellora
