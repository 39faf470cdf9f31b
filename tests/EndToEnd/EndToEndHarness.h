#pragma once

#include "inference/summary/CompanionSummaryModel.h"
#include "inference/summary/LocalModelSummaryEngine.h"
#include "platform/foundation/ManualMonotonicClock.h"
#include "tools/phone-simulator/OffsetClock.h"

#include <QString>
#include <memory>
#include <string>

namespace pellora::test {

// The one time of an end-to-end test: wall time is the system's plus an offset that advance()
// moves together with the monotonic clock, so the companion's rounds, heartbeats and back-offs
// pass at once. The phone follows with --time-offset offset().
class HarnessClock {
public:
    const Clock& wall() const { return wall_; }
    MonotonicClock& monotonic() { return monotonic_; }
    double offset() const { return wall_.offset(); }

    // Moves both clocks by `seconds` in steps of at most `step`, running the event loop after each
    // step so that every sleeper woken by it goes on before time moves again.
    void advance(double seconds, double step = 0.5);

private:
    OffsetClock wall_;
    ManualMonotonicClock monotonic_;
};

// A model folder whose greedy reply, through the real forward pass, is exactly the answer, and
// the choice and engine the controller would give the worker for it.
struct ScriptedModel {
    static constexpr const char* id = "e2e-scripted";
    static constexpr const char* repository = "mlx-community/e2e-scripted";
    static constexpr const char* revision = "e2e0e2e0e2e0e2e0e2e0e2e0e2e0e2e0e2e0e2e0";

    QString folder;
    CompanionSummaryModel model;
    std::shared_ptr<LocalModelSummaryEngine> engine;

    // Writes the folder (replacing what is there) and loads nothing yet.
    static ScriptedModel write(const QString& folder, const std::string& answer);
};

// A structured reply the summary policy accepts: the paragraphs, one category, the tags without
// aliases, as the model writes it.
std::string structuredAnswer(const std::vector<std::string>& paragraphs, const std::string& category,
                             const std::vector<std::string>& tags);

}  // namespace pellora::test
