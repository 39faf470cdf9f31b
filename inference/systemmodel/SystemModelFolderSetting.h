#pragma once

#include "platform/foundation/StandardPaths.h"

#include <QString>
#include <functional>
#include <memory>

namespace pellora {

class TypedDefaults;

// The setting "systemModelFolder" of the standard defaults: the model folder (or a symbolic link
// to one) the system model runs. Unset or blank: <data>/pellora/system-model. A path that is not
// absolute names no folder (the system model is then not enabled).
namespace SystemModelFolderSetting {

inline constexpr char key[] = "systemModelFolder";

QString defaultFolder(const StandardPaths& paths);
// The folder the setting names now.
QString folder(const TypedDefaults* defaults, const StandardPaths& paths);
// Stores `folder` (absolute; cleaned), or, when it is empty, the value that names no folder.
void store(TypedDefaults& defaults, const QString& folder);
// The value stored for no folder: not a path, so it names none.
inline constexpr char noFolderValue[] = "none";
// The same, read anew on every call (for CpuLanguageModelBackend).
std::function<QString()> source(std::shared_ptr<const TypedDefaults> defaults, StandardPaths paths);

}  // namespace SystemModelFolderSetting

}  // namespace pellora
