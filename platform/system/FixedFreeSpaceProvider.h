#pragma once

#include "platform/system/FreeSpaceProvider.h"

#include <QStringList>
#include <mutex>

namespace pellora {

// A free size set by the test (absent: the volume does not tell), or a failure to throw.
class FixedFreeSpaceProvider final : public FreeSpaceProvider {
public:
    explicit FixedFreeSpaceProvider(std::optional<qint64> bytes = std::nullopt) : bytes_(bytes) {}

    std::optional<qint64> availableBytes(const QString& path) const override;

    void setAvailableBytes(std::optional<qint64> bytes);
    // Every later call throws FileSystemError with this errno (0 stops it).
    void setFailure(int errorNumber);
    // The paths asked about, in order.
    QStringList askedPaths() const;

private:
    mutable std::mutex mutex_;
    std::optional<qint64> bytes_;
    int failure_ = 0;
    mutable QStringList asked_;
};

}  // namespace pellora
