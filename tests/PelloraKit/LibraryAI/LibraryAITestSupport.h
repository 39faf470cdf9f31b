#pragma once

#include "PelloraKit/Diagnostics/ProcessingDiagnosticsRecording.h"
#include "PelloraKit/Library/KitLocalization.h"
#include "platform/foundation/LocaleProvider.h"

#include "tests/fixtures/PelloraKit/PageFetchFixtures.h"

#include <memory>
#include <vector>

namespace pellora::test {

// The ladder attempts among the recorded events, in order, each with its context.
inline std::vector<std::pair<LadderAttempt, ProcessingDiagnosticsContext>> ladderAttempts(
    RecordingDiagnostics& diagnostics)
{
    std::lock_guard guard(diagnostics.lock);
    std::vector<std::pair<LadderAttempt, ProcessingDiagnosticsContext>> out;
    for (const auto& [event, context] : diagnostics.events)
        if (const auto* attempt = std::get_if<ProcessingDiagnosticsEvent::LadderAttempted>(&event.payload))
            out.emplace_back(attempt->attempt, context);
    return out;
}

inline LadderAttempt attempt(LadderAttempt::Mode mode, qint64 characters, LadderAttempt::Outcome outcome,
                             std::optional<QString> detail = std::nullopt)
{
    return LadderAttempt{mode, characters, outcome, std::move(detail)};
}

// Fixes the process's preferred languages (and locale) for the life of the guard.
class PreferredLanguages {
public:
    explicit PreferredLanguages(QStringList languages, QString locale = QStringLiteral("en_US"))
        : previous_(KitLocalization::localeProvider())
    {
        KitLocalization::setLocaleProvider(
            std::make_shared<FixedLocaleProvider>(Locale::fromIdentifier(locale), std::move(languages)));
    }
    ~PreferredLanguages() { KitLocalization::setLocaleProvider(previous_); }
    PreferredLanguages(const PreferredLanguages&) = delete;
    PreferredLanguages& operator=(const PreferredLanguages&) = delete;

private:
    std::shared_ptr<const LocaleProvider> previous_;
};

}  // namespace pellora::test
