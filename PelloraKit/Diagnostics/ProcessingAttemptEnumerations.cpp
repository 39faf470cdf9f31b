// Raw texts of the diagnostics enumerations; each equals its case name.
#include "PelloraKit/Diagnostics/ProcessingAttemptEnumerations.h"
#include "PelloraKit/Diagnostics/LadderAttempt.h"
#include "PelloraKit/Diagnostics/ProcessingSourceKind.h"

namespace pellora {

namespace {
// Order is the key here: toRaw uses the numeric value of an enumerator as the index, so the texts
// must follow the order in which ProcessingTrigger declares its cases. manualRetry has value 1 and
// therefore yields the second text. Swapping two entries still compiles but changes what is
// written and read.
constexpr std::array<const char*, 5> triggerNames{"automatic", "manualRetry", "manualResummarization", "reprocessAll",
                                                  "companionResult"};
// The size is stated by hand. If an entry were dropped without lowering it, the last slot would
// hold a null pointer rather than cause a compile error.
constexpr std::array<const char*, 5> attemptOutcomeNames{"ready", "pendingSummary", "insufficient", "failed",
                                                         "cancelled"};
constexpr std::array<const char*, 2> phaseOutcomeNames{"succeeded", "failed"};
constexpr std::array<const char*, 3> operationNames{"summarization", "classification", "replacement"};
constexpr std::array<const char*, 3> modeNames{"structured", "plain", "plainCategory"};
// These follow the order of LadderAttempt::Outcome, which is declared in its own header, so a
// change there has to be repeated here.
constexpr std::array<const char*, 5> ladderOutcomeNames{"succeeded", "inputTooLarge", "unsupportedLanguage", "refused",
                                                        "other"};
constexpr std::array<const char*, 5> sourceNames{"capturedDOM", "networkReadability", "sharedText", "storedText",
                                                 "unknown"};
}  // namespace

// Builds both directions from one array, so writing and reading a text cannot drift apart. The
// index is not range-checked: the enumerators must run from 0 without gaps, and a value cast from
// a larger integer would read past the array.
#define PELLORA_RAW_TEXTS(Type, names)                                                                                 \
    QString toRaw(Type value)                                                                                          \
    {                                                                                                                  \
        return QLatin1String(names[size_t(value)]);                                                                    \
    }                                                                                                                  \
    template <>                                                                                                        \
    std::optional<Type> fromRaw<Type>(const QString& raw)                                                              \
    {                                                                                                                  \
        return lookUpRaw<Type>(raw, names);                                                                            \
    }

// The explicit specializations for this type and the next three are also declared in the header,
// so other source files use them instead of instantiating the general template.
PELLORA_RAW_TEXTS(ProcessingTrigger, triggerNames)
PELLORA_RAW_TEXTS(ProcessingAttemptOutcome, attemptOutcomeNames)
PELLORA_RAW_TEXTS(PhaseOutcome, phaseOutcomeNames)
PELLORA_RAW_TEXTS(AIProcessingOperation, operationNames)
PELLORA_RAW_TEXTS(LadderAttempt::Mode, modeNames)
PELLORA_RAW_TEXTS(LadderAttempt::Outcome, ladderOutcomeNames)
PELLORA_RAW_TEXTS(ProcessingSourceKind, sourceNames)

#undef PELLORA_RAW_TEXTS

}  // namespace pellora
