#pragma once

#include <optional>

namespace pellora {

// Whether the system language model can be used now, and if not, why.
class LanguageModelAvailability {
public:
    enum class UnavailableReason {
        deviceNotEligible,  // this machine cannot run the model
        notEnabled,         // the user has not turned the system model on
        modelNotReady,      // the model is not ready yet (being set up)
        other,              // any other reason, a missing backend among them
    };

    static constexpr LanguageModelAvailability available() { return LanguageModelAvailability(std::nullopt); }
    static constexpr LanguageModelAvailability unavailable(UnavailableReason reason)
    {
        return LanguageModelAvailability(reason);
    }

    constexpr bool isAvailable() const { return !reason_; }
    // Absent when available.
    constexpr std::optional<UnavailableReason> unavailableReason() const { return reason_; }

    friend constexpr bool operator==(const LanguageModelAvailability&, const LanguageModelAvailability&) = default;

private:
    explicit constexpr LanguageModelAvailability(std::optional<UnavailableReason> reason) : reason_(reason) {}
    std::optional<UnavailableReason> reason_;
};

}  // namespace pellora
