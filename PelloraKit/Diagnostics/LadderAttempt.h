#pragma once

#include "platform/foundation/JsonFwd.h"
#include "platform/foundation/RawValue.h"

#include <optional>

namespace pellora {

// One generation attempt of the summariser's retry ladder.
struct LadderAttempt {
    enum class Mode { structured, plain, plainCategory };
    enum class Outcome { succeeded, inputTooLarge, unsupportedLanguage, refused, other };

    Mode mode = Mode::structured;
    qint64 inputCharacters = 0;
    Outcome outcome = Outcome::succeeded;
    // For `other`: the failing error's qualified name.
    std::optional<QString> detail{};

    static LadderAttempt fromJson(const JsonReader& in);
    JsonValue toJson() const;
    friend bool operator==(const LadderAttempt&, const LadderAttempt&) = default;
};

QString toRaw(LadderAttempt::Mode value);
QString toRaw(LadderAttempt::Outcome value);
template <>
std::optional<LadderAttempt::Mode> fromRaw<LadderAttempt::Mode>(const QString& raw);
template <>
std::optional<LadderAttempt::Outcome> fromRaw<LadderAttempt::Outcome>(const QString& raw);

}  // namespace pellora
