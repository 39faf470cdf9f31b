#pragma once

#include <QString>

namespace pellora::AppGroupConstants {

// The application group whose shared container holds the library store (set at build time).
QString appGroupIdentifier();
// File name of the library store inside the app-group container.
inline constexpr const char* storeName = "Pellora.store";

}  // namespace pellora::AppGroupConstants
