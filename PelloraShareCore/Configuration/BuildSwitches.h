#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

namespace pellora {

// Build-time switches of the companion, read like an information property list: a key may be
// missing or hold a value of another type, and readers apply their own rules to it.
//   "CompanionKeychainAccessGroup": the access group of the device anchor; refused when missing,
//     not a string, empty, or holding an unexpanded "$(".
//   "PelloraMacCompanionPublic": the companion is published exactly when it is the string "YES".
namespace BuildSwitches {

inline constexpr const char* companionKeychainAccessGroupKey = "CompanionKeychainAccessGroup";
inline constexpr const char* macCompanionPublicKey = "PelloraMacCompanionPublic";

// This build's values (from BuildInfo.h).
const QVariantMap& values();
// The value under `key` in this build, or an invalid QVariant.
QVariant value(const char* key);

// The access group of `switches` when usable by the rules above.
std::optional<QString> companionKeychainAccessGroup(const QVariantMap& switches = values());
// Keychain service of the companion-device anchor, version 2.
QString companionAnchorService();

}  // namespace BuildSwitches

}  // namespace pellora
