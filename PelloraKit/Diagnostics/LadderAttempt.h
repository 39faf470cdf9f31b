/*
 * Describes one try at generating a summary, and holds the raw texts by which its mode and outcome
 * are stored in JSON.
 */
#pragma once

#include "platform/foundation/JsonFwd.h"
#include "platform/foundation/RawValue.h"

#include <optional>

namespace pellora {

// One generation attempt of the summariser's retry ladder.
struct LadderAttempt {
    enum class Mode { structured, plain, plainCategory };
    enum class Outcome { succeeded, inputTooLarge, unsupportedLanguage, refused, other };
    // A friend, so that argument-dependent lookup finds it for the nested enum. Reading is strict:
    // changing a text here makes attempts stored with the former one unreadable.
    friend constexpr std::array<RawName<Mode>, 3> rawNames(Mode)
    {
        return {{{Mode::structured, "structured"}, {Mode::plain, "plain"}, {Mode::plainCategory, "plainCategory"}}};
    }
    friend constexpr std::array<RawName<Outcome>, 5> rawNames(Outcome)
    {
        return {{{Outcome::succeeded, "succeeded"},
                 {Outcome::inputTooLarge, "inputTooLarge"},
                 {Outcome::unsupportedLanguage, "unsupportedLanguage"},
                 {Outcome::refused, "refused"},
                 {Outcome::other, "other"}}};
    }

    // These defaults serve attempts built in code; fromJson requires mode, inputCharacters and
    // outcome to be present.
    Mode mode = Mode::structured;
    qint64 inputCharacters = 0;
    Outcome outcome = Outcome::succeeded;
    // For `other`: the failing error's qualified name.
    std::optional<QString> detail{};

    static LadderAttempt fromJson(const JsonReader& in);
    JsonValue toJson() const;
    friend bool operator==(const LadderAttempt&, const LadderAttempt&) = default;
};

}  // namespace pellora
