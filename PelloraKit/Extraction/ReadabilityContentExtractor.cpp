/*
 * Runs one page through the readability engine and grades what comes back. extract() counts the
 * page's characters first, so that failure and success events alike can carry the count, then
 * awaits the engine and passes its result to grade() away from the calling thread. grade() derives
 * the content and the metrics from one policy decision, so the recorded event agrees with the
 * returned content. An engine failure, a null result and a finished grading each record one event
 * before extract() ends.
 */
#include "PelloraKit/Extraction/ReadabilityContentExtractor.h"

#include "PelloraKit/Extraction/EmbeddedJSONBlurbExtractor.h"
#include "PelloraKit/Extraction/ExtractionPolicy.h"
#include "PelloraKit/Extraction/ReadabilityExtractionError.h"
#include "platform/foundation/RunBlocking.h"
#include "platform/foundation/Text.h"

#include <QUrl>

namespace pellora {

namespace {

struct Graded {
    ExtractedContent content;
    ExtractionMetrics metrics;
};

// Blank counts as missing and the winner is returned trimmed: a first title of spaces and a second
// of " News " give "News". Absent when no candidate has text.
std::optional<QString> firstNonBlank(std::initializer_list<const std::optional<QString>*> candidates)
{
    for (const auto* candidate : candidates) {
        if (auto text = Text::nonBlankTrimmed(*candidate))
            return text;
    }
    return std::nullopt;
}

// The blurb replaces the page's own description only when it is strictly longer after trimming:
// 120 characters beat 40, but at 40 against 40 the metadata stays. The result can be an empty
// string, not just absent, when the inputs are blank, so callers must test for blankness.
std::optional<QString> chosenDescription(const std::optional<QString>& metadataDescription,
                                         const std::optional<QString>& blurb)
{
    std::optional<QString> description;
    if (metadataDescription)
        description = Text::trimmed(*metadataDescription);
    if (!blurb)
        return description;
    QString trimmedBlurb = Text::trimmed(*blurb);
    if (!description || Text::graphemeCount(trimmedBlurb) > Text::graphemeCount(*description))
        return trimmedBlurb;
    return description;
}

bool isBlank(const std::optional<QString>& text)
{
    return !Text::nonBlankTrimmed(text);
}

Graded grade(const QString& html, const ReadabilityResult& result, qint64 htmlCharacters)
{
    // The title must be settled first because the blurb search takes it as input.
    const std::optional<QString> title = firstNonBlank({&result.title, &result.metadata.title});
    const std::optional<QString> blurb = EmbeddedJSONBlurbExtractor::blurb(html, title);
    const std::optional<QString> description = chosenDescription(result.metadata.description, blurb);
    const ExtractionDecision decision = ExtractionPolicy::decide(result.textContent, result.excerpt, description,
                                                                 result.textBlocks, result.textBlockStarts);

    Graded graded;
    graded.content = ExtractedContent{
        .title = title,
        .sourceText = decision.sourceText,
        .faviconURL = result.metadata.faviconURL,
        .imageURL = result.metadata.imageURL,
        .quality = decision.quality,
        .processingProfile = decision.processingProfile,
    };
    // For the short profiles the metric below counts the chosen source text, not the script's
    // excerpt, with 0 when there is none; a standard article leaves it unset.
    const bool shortProfile = decision.processingProfile != ContentProcessingProfile::standardArticle;
    graded.metrics = ExtractionMetrics{
        .htmlCharacters = htmlCharacters,
        .readabilityReturnedResult = true,
        .textContentCharacters = result.textContent ? Text::graphemeCount(*result.textContent) : 0,
        .textBlockCount = qint64(result.textBlocks.size()),
        .textBlocksTruncated = result.textBlocksTruncated,
        .substantiveTextBlockCount = decision.evidence.substantiveBlockCount,
        .substantiveTextBlockCharacters = decision.evidence.substantiveCharacters,
        .longestTextBlockCharacters = decision.evidence.longestBlockCharacters,
        .quality = decision.quality,
        .processingProfile = decision.processingProfile,
        .excerptCharacters = shortProfile
            ? std::optional<qint64>(Text::graphemeCount(decision.sourceText.value_or(QString())))
            : std::nullopt,
        .hasTitle = title.has_value(),
        .hasDescription = !isBlank(description),
        .hasImage = !isBlank(result.metadata.imageURL),
    };
    return graded;
}

}  // namespace

ReadabilityContentExtractor::ReadabilityContentExtractor(std::shared_ptr<ReadabilityEngine> engine,
                                                         std::shared_ptr<ProcessingDiagnosticsRecording> diagnostics)
    : engine_(std::move(engine)), diagnostics_(std::move(diagnostics))
{
    if (!diagnostics_)
        diagnostics_ = std::make_shared<NoopProcessingDiagnosticsRecorder>();
}

// The page is taken by value, so the coroutine owns it across every suspension and the caller need
// not keep it alive.
QCoro::Task<ExtractedContent> ReadabilityContentExtractor::extract(FetchedPage page,
                                                                   ProcessingDiagnosticsContext context,
                                                                   std::stop_token stop)
{
    // The lambda holds its own copy of the HTML, so it does not depend on this frame. Counting is
    // outside the try block below, so an exception from it leaves without an event.
    auto counting = runBlocking([html = page.html] { return qint64(Text::graphemeCount(html)); }, stop);
    const qint64 htmlCharacters = co_await counting;

    std::optional<ReadabilityResult> result;
    std::exception_ptr failure;
    try {
        auto parsing = engine_->parse(page.html, QUrl(page.effectiveURL), stop);
        // Cancellation is caught ahead of the general handler, which would otherwise have it
        // recorded as a failed extraction.
        result = co_await parsing;
    } catch (const CancellationError&) {
        throw CancellationError();
    } catch (...) {
        // Holding the exception lets the event be recorded first and the same error, with its type
        // intact, be rethrown afterwards.
        failure = std::current_exception();
    }
    if (failure) {
        // Only the character count is filled in; the other metrics keep their defaults because the
        // engine gave no answer.
        ExtractionMetrics partial;
        partial.htmlCharacters = htmlCharacters;
        diagnostics_->record(ProcessingDiagnosticsEvent::extractionFailed(TechnicalFailure::from(failure), partial),
                             context);
        std::rethrow_exception(failure);
    }
    if (!result) {
        ExtractionMetrics partial;
        partial.htmlCharacters = htmlCharacters;
        // Set explicitly, since here the engine did finish and its answer was empty.
        partial.readabilityReturnedResult = false;
        const ReadabilityExtractionError error;
        diagnostics_->record(ProcessingDiagnosticsEvent::extractionFailed(TechnicalFailure::from(error), partial),
                             context);
        throw error;
    }

    // The result is present at this point and is moved into the lambda, so it must not be read
    // again in this function.
    auto grading = runBlocking(
        [html = page.html, parsed = std::move(*result), htmlCharacters] { return grade(html, parsed, htmlCharacters); },
        stop);
    Graded graded = co_await grading;
    // Success is recorded only once grading has finished; if grading throws, no completed event is
    // written.
    diagnostics_->record(ProcessingDiagnosticsEvent::extractionCompleted(graded.metrics), context);
    co_return ExtractedContent(graded.content);
}

}  // namespace pellora
