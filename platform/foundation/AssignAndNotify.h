#pragma once

#include <type_traits>
#include <utility>

namespace pellora {

// Stores `value` in `field`, a field of `owner`, and calls `changed` (the field's change signal)
// on `owner` only when the value differs, so an observer hears of each real change once:
//
//     assignAndNotify(*this, isRunning_, true, &CompanionMacWorker::isRunningChanged);
//
// The field is written before the signal runs, so a slot reads the new value.
template <typename Owner, typename T>
void assignAndNotify(Owner& owner, T& field, std::type_identity_t<T> value, void (Owner::*changed)())
{
    if (field == value)
        return;
    field = std::move(value);
    (owner.*changed)();
}

}  // namespace pellora
