#pragma once

#include <QString>

namespace pellora {

// The fixed names that bind the app, the share tool and the companion to shared storage and the
// cloud container.
class AppGroupConstants {
public:
    AppGroupConstants() = delete;

    // The product's app-group identifier (a build configuration value).
    static QString appGroupIdentifier();
    // File name of the library store in the shared container.
    static QString storeName() { return QStringLiteral("Pellora.store"); }
    // The product's cloud container identifier (derived from the identifier prefix).
    static QString cloudKitContainerIdentifier();
};

}  // namespace pellora
