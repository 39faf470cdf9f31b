#pragma once

#include <QProcessEnvironment>
#include <QString>

namespace pellora::capture {

// The app's whole world on disk under one folder: HOME, the XDG folders and TMPDIR inside it, so a
// run reads nothing of the user's and leaves nothing behind.
namespace AppHome {

// `environment` with HOME, XDG_DATA_HOME (data), XDG_CONFIG_HOME (config), XDG_CACHE_HOME (cache),
// XDG_STATE_HOME (state), XDG_RUNTIME_DIR (runtime) and TMPDIR (tmp) inside `home`.
QProcessEnvironment environment(QProcessEnvironment environment, const QString& home);
// Creates those folders, the runtime folder owner-only. Throws FileSystemError.
void create(const QString& home);

}  // namespace AppHome

}  // namespace pellora::capture
