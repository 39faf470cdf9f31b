#pragma once

#include "platform/system/LoginItem.h"

#include <QString>

namespace pellora {

class StandardPaths;

// The login item as an XDG autostart entry: "<config>/autostart/<identifier prefix>.companion.desktop",
// written atomically, naming this program by its absolute path. The item is enabled while that
// file exists and does not say Hidden=true (the desktop's way of switching an entry off); it never
// needs approval. Unregistering removes only that file. Failures throw FileSystemError.
class XdgAutostartLoginItem final : public LoginItem {
public:
    // `autostartDirectory` is where the entry goes; `program` is the absolute executable path.
    XdgAutostartLoginItem(QString autostartDirectory, QString program);
    // <config home>/autostart and this process's own executable.
    static XdgAutostartLoginItem forThisProgram(const StandardPaths& paths);

    const QString& entryPath() const { return entryPath_; }

    Status status() const override;
    void registerItem() override;
    void unregisterItem() override;

    // The entry's text: Type, Name and Exec, with the program quoted for Exec.
    static QByteArray entry(const QString& program);
    // One Exec argument as the Desktop Entry rules ask: in double quotes with '"', '`', '$' and
    // '\' escaped by a backslash and '%' doubled; then the string escapes: every backslash doubled,
    // line breaks and tabs as \n, \r, \t.
    static QString quotedExecArgument(const QString& argument);

private:
    QString directory_;
    QString entryPath_;
    QString program_;
};

}  // namespace pellora
