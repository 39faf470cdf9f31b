#pragma once

#include "platform/cloud/CloudServerAddress.h"

#include <QByteArray>
#include <functional>
#include <optional>

namespace pellora {

// Gives the password of a server account, or nothing when none is stored. The cloud module sits
// below the device secret store, so callers wire the store in (the item of
// CloudServerAddress::secretService() and secretAccountName()). May be called on any thread.
using CloudServerPasswordSource = std::function<std::optional<QByteArray>(const CloudServerAddress&)>;

}  // namespace pellora
