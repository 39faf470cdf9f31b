#pragma once

namespace pellora {

// How hot the machine runs, in the four steps the system reports to processes; work that can wait
// stops at serious and critical.
enum class ThermalState { nominal, fair, serious, critical };

// The current thermal state. Queries are synchronous, cheap and safe from any thread.
class ThermalStateSource {
public:
    virtual ~ThermalStateSource() = default;
    virtual ThermalState thermalState() const = 0;

    // Serious or critical.
    bool isUnderPressure() const
    {
        const ThermalState state = thermalState();
        return state == ThermalState::serious || state == ThermalState::critical;
    }
};

}  // namespace pellora
