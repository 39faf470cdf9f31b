/*
 * Models one report from the processing pipeline as a value that holds exactly one of several
 * payload structs. Callers build events through the static functions, which move their arguments
 * into the matching struct and wrap it in the variant. Readers tell the kinds apart by the active
 * alternative, as logDescription() does with a visitor. Events carry no bookmark or attempt
 * identifier, so whoever receives them has to know which bookmark they belong to. All structs
 * compare by value, which makes whole events comparable too.
 */
#pragma once

#include "PelloraKit/Diagnostics/PhaseMetrics.h"
#include "PelloraKit/Diagnostics/ProcessingAttemptOutcome.h"
#include "PelloraKit/Diagnostics/ProcessingInputContext.h"
#include "PelloraKit/Diagnostics/TechnicalFailure.h"
#include "PelloraKit/Library/BookmarkProcessingPhase.h"

#include <variant>

namespace pellora {

// What a processing component reports about the bookmark it works on.
struct ProcessingDiagnosticsEvent {
    // As the first alternative of Payload, this is what an event created without a payload holds.
    struct AttemptStarted {
        // Has no default initializer, unlike the optional fields below; attemptStarted() therefore
        // demands it as an argument.
        ProcessingTrigger trigger;
        // Absent when the caller gives no version; the log line then says "nil".
        std::optional<qint64> policyVersion{};
        std::optional<ProcessingInputContext> inputContext{};
        friend bool operator==(const AttemptStarted&, const AttemptStarted&) = default;
    };
    struct AttemptFinished {
        ProcessingAttemptOutcome outcome;
        friend bool operator==(const AttemptFinished&, const AttemptFinished&) = default;
    };
    struct PhaseStarted {
        BookmarkProcessingPhase phase;
        friend bool operator==(const PhaseStarted&, const PhaseStarted&) = default;
    };
    // Carries the full metrics by value, so the event does not depend on the lifetime of the
    // component that measured them.
    struct FetchCompleted {
        FetchMetrics metrics{};
        friend bool operator==(const FetchCompleted&, const FetchCompleted&) = default;
    };
    struct FetchFailed {
        TechnicalFailure failure{};
        // What was measured before the fetch broke off. Absent means nothing was passed on, which
        // differs from metrics whose fields are all absent.
        std::optional<FetchMetrics> partial{};
        friend bool operator==(const FetchFailed&, const FetchFailed&) = default;
    };
    struct ExtractionCompleted {
        ExtractionMetrics metrics{};
        friend bool operator==(const ExtractionCompleted&, const ExtractionCompleted&) = default;
    };
    struct ExtractionFailed {
        TechnicalFailure failure{};
        // Follows the same rule as the partial metrics of a failed fetch; the log takes only the
        // HTML size from it.
        std::optional<ExtractionMetrics> partial{};
        friend bool operator==(const ExtractionFailed&, const ExtractionFailed&) = default;
    };
    struct SummarizationStarted {
        AIProcessingOperation operation;
        // Always present, so it is logged as a plain number and needs no placeholder for a missing
        // value.
        qint64 inputCharacters;
        friend bool operator==(const SummarizationStarted&, const SummarizationStarted&) = default;
    };
    // Reports a single try within a summarizing operation. Its own outcome tells success from
    // failure, so there is no separate event for a failed try.
    struct LadderAttempted {
        LadderAttempt attempt{};
        friend bool operator==(const LadderAttempted&, const LadderAttempted&) = default;
    };
    struct SummarizationCompleted {
        AIProcessingOperation operation;
        friend bool operator==(const SummarizationCompleted&, const SummarizationCompleted&) = default;
    };
    // Names the operation as well as the failure, because summarization, classification and
    // replacement share this struct.
    struct SummarizationFailed {
        AIProcessingOperation operation;
        TechnicalFailure failure{};
        friend bool operator==(const SummarizationFailed&, const SummarizationFailed&) = default;
    };
    // Needs no operation field: the kind of event already says that a replacement failed.
    struct ReplacementFailed {
        TechnicalFailure failure{};
        friend bool operator==(const ReplacementFailed&, const ReplacementFailed&) = default;
    };

    using Payload = std::variant<AttemptStarted, AttemptFinished, PhaseStarted, FetchCompleted, FetchFailed,
                                 ExtractionCompleted, ExtractionFailed, SummarizationStarted, LadderAttempted,
                                 SummarizationCompleted, SummarizationFailed, ReplacementFailed>;
    // The type of the stored struct is the only mark of the event's kind; there is no separate tag
    // to keep in step.
    Payload payload;

    // Both optional arguments may be left out. An event made with the trigger alone has no policy
    // version and no input context.
    static ProcessingDiagnosticsEvent attemptStarted(ProcessingTrigger trigger,
                                                     std::optional<qint64> policyVersion = {},
                                                     std::optional<ProcessingInputContext> inputContext = {})
    {
        // The inner braces build the struct and the outer ones the event, whose payload takes on
        // that struct as its active alternative. The other functions work the same way.
        return {AttemptStarted{trigger, policyVersion, std::move(inputContext)}};
    }
    static ProcessingDiagnosticsEvent attemptFinished(ProcessingAttemptOutcome outcome)
    {
        return {AttemptFinished{outcome}};
    }
    static ProcessingDiagnosticsEvent phaseStarted(BookmarkProcessingPhase phase) { return {PhaseStarted{phase}}; }
    static ProcessingDiagnosticsEvent fetchCompleted(FetchMetrics metrics)
    {
        return {FetchCompleted{std::move(metrics)}};
    }
    // Takes its arguments by value and moves them on, so a caller that passes temporaries pays for
    // no copy.
    static ProcessingDiagnosticsEvent fetchFailed(TechnicalFailure failure, std::optional<FetchMetrics> partial = {})
    {
        return {FetchFailed{std::move(failure), std::move(partial)}};
    }
    static ProcessingDiagnosticsEvent extractionCompleted(ExtractionMetrics metrics)
    {
        return {ExtractionCompleted{std::move(metrics)}};
    }
    static ProcessingDiagnosticsEvent extractionFailed(TechnicalFailure failure,
                                                       std::optional<ExtractionMetrics> partial = {})
    {
        return {ExtractionFailed{std::move(failure), std::move(partial)}};
    }
    static ProcessingDiagnosticsEvent summarizationStarted(AIProcessingOperation operation, qint64 inputCharacters)
    {
        return {SummarizationStarted{operation, inputCharacters}};
    }
    static ProcessingDiagnosticsEvent ladderAttempted(LadderAttempt attempt)
    {
        return {LadderAttempted{std::move(attempt)}};
    }
    static ProcessingDiagnosticsEvent summarizationCompleted(AIProcessingOperation operation)
    {
        return {SummarizationCompleted{operation}};
    }
    static ProcessingDiagnosticsEvent summarizationFailed(AIProcessingOperation operation, TechnicalFailure failure)
    {
        return {SummarizationFailed{operation, std::move(failure)}};
    }
    static ProcessingDiagnosticsEvent replacementFailed(TechnicalFailure failure)
    {
        return {ReplacementFailed{std::move(failure)}};
    }

    // One log line; the fetch URL appears as scheme and host only, failure details never.
    QString logDescription() const;
    // The variant compares the active alternative first and its fields afterwards. A started and a
    // completed event for the same operation are therefore never equal.
    friend bool operator==(const ProcessingDiagnosticsEvent&, const ProcessingDiagnosticsEvent&) = default;
};

}  // namespace pellora
