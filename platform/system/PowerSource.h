#pragma once

namespace pellora {

// Where the machine draws its power from. Queries are synchronous, cheap and safe from any thread;
// none of them waits on another process.
class PowerSource {
public:
    enum class State {
        mains,
        battery,
        unknown,  // the system said something that could not be read
    };

    virtual ~PowerSource() = default;
    virtual State state() const = 0;

    // Mains power confirmed; battery and unknown both answer false.
    bool isOnACPower() const { return state() == State::mains; }
};

}  // namespace pellora
