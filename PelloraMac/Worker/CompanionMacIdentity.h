#pragma once

#include <QString>
#include <QUuid>

namespace pellora {

class TypedDefaults;

// The Mac's id as the paired phones know it. It is kept twice: in its own file
// "<state>/pellora/mac-id" (0600, holding the id's text), written once and read first, and in the
// settings key "companion.macID", which the worker reads. A settings file that was lost or moved
// aside therefore never makes a new Mac.
namespace CompanionMacIdentity {

constexpr const char* fileName = "mac-id";

// The id, settled before the worker is built: the state file's id when it holds one, and the
// settings key rewritten when it says otherwise; without a readable state file, the settings key's
// id (or a new one) is written to the state file, then to the key. Throws FileSystemError when the
// state file or the settings key cannot be written.
QUuid settle(const QString& stateDirectory, TypedDefaults& defaults);

}  // namespace CompanionMacIdentity

}  // namespace pellora
