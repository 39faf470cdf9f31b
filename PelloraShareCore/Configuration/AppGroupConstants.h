#pragma once

#include <QString>

// The fixed names that bind the app, the share tool and the companion to shared storage and the
// cloud container.
namespace pellora::AppGroupConstants {

// The product's app-group identifier (a build configuration value): locates the shared container.
QString appGroupIdentifier();
// File name of the library store inside the app-group container.
inline constexpr const char* storeName = "Pellora.store";
// The product's cloud container identifier (derived from the identifier prefix).
QString cloudContainerIdentifier();

}  // namespace pellora::AppGroupConstants
