#pragma once

#include "inference/summary/ModelInstallationManifest.h"

#include <QString>

namespace pellora {

// One model of the catalog. `repository` and `revision` are also the manifest's.
struct CompanionModelDescriptor {
    QString id;
    QString displayName;
    QString repository;
    QString revision;
    qint64 recommendedMemoryGigabytes = 0;
    bool isVerified = false;
    ModelInstallationManifest manifest;

    // The download size: every manifest file's bytes.
    qint64 totalBytes() const { return manifest.totalBytes(); }

    friend bool operator==(const CompanionModelDescriptor&, const CompanionModelDescriptor&) = default;
};

}  // namespace pellora
