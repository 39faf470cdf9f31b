#pragma once

#include "platform/system/FreeSpaceProvider.h"

namespace pellora {

// statvfs: the blocks available to unprivileged users times the fragment size, at most the
// largest qint64.
class StatvfsFreeSpaceProvider final : public FreeSpaceProvider {
public:
    std::optional<qint64> availableBytes(const QString& path) const override;
};

}  // namespace pellora
