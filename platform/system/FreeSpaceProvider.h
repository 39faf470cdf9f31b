#pragma once

#include <QString>
#include <optional>

namespace pellora {

// Tells how many bytes an unprivileged user can still write on the volume of a path.
class FreeSpaceProvider {
public:
    virtual ~FreeSpaceProvider() = default;
    // Absent when the volume does not say; a failure to ask throws FileSystemError.
    virtual std::optional<qint64> availableBytes(const QString& path) const = 0;
};

}  // namespace pellora
