#include "platform/system/XdgAutostartLoginItem.h"

#include "BuildInfo.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/FileSystemError.h"
#include "platform/foundation/StandardPaths.h"

#include <QCoreApplication>
#include <QList>

namespace pellora {

namespace {

// An autostart entry is a few lines; anything larger is not ours.
constexpr qint64 maximumEntryBytes = 65536;

bool isHidden(const QByteArray& text)
{
    bool inMainGroup = false;
    for (const QByteArray& raw : text.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.startsWith('[')) {
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        if (!inMainGroup)
            continue;
        const qsizetype equals = line.indexOf('=');
        if (equals < 0)
            continue;
        if (line.left(equals).trimmed() == "Hidden" && line.mid(equals + 1).trimmed() == "true")
            return true;
    }
    return false;
}

}  // namespace

XdgAutostartLoginItem::XdgAutostartLoginItem(QString autostartDirectory, QString program)
    : directory_(std::move(autostartDirectory)),
      entryPath_(directory_ + QLatin1Char('/') + QLatin1String(BuildInfo::identifierPrefix)
                 + QStringLiteral(".companion.desktop")),
      program_(std::move(program))
{}

XdgAutostartLoginItem XdgAutostartLoginItem::forThisProgram(const StandardPaths& paths)
{
    return XdgAutostartLoginItem(paths.bases().configHome + QStringLiteral("/autostart"),
                                 QCoreApplication::applicationFilePath());
}

LoginItem::Status XdgAutostartLoginItem::status() const
{
    std::optional<QByteArray> text;
    try {
        text = FileSystem::readFileIfExists(entryPath_, maximumEntryBytes);
    } catch (const FileSystemError&) {
        return Status::notRegistered;  // a directory or an oversized file there is no entry of ours
    }
    if (!text || isHidden(*text))
        return Status::notRegistered;
    return Status::enabled;
}

void XdgAutostartLoginItem::registerItem()
{
    FileSystem::createDirectories(directory_, FileSystem::DirectoryPermissions::Default);
    FileSystem::writeAtomically(entryPath_, entry(program_));
}

void XdgAutostartLoginItem::unregisterItem()
{
    if (FileSystem::isDirectory(entryPath_))
        return;  // not an entry this item wrote
    FileSystem::removeIfExists(entryPath_);
}

QByteArray XdgAutostartLoginItem::entry(const QString& program)
{
    QString text = QStringLiteral("[Desktop Entry]\nType=Application\nName=Pellora\nExec=");
    text += quotedExecArgument(program);
    text += QLatin1Char('\n');
    return text.toUtf8();
}

QString XdgAutostartLoginItem::quotedExecArgument(const QString& argument)
{
    // The quoting rule first; the string escapes apply on top of it, so every backslash it adds is
    // doubled as well (a reader unescapes the string before it unquotes the argument).
    QString quoted = QStringLiteral("\"");
    for (const QChar c : argument) {
        switch (c.unicode()) {
        case '"':
        case '`':
        case '$':
            quoted += QStringLiteral("\\\\");
            quoted += c;
            break;
        case '\\': quoted += QStringLiteral("\\\\\\\\"); break;
        case '%': quoted += QStringLiteral("%%"); break;
        case '\n': quoted += QStringLiteral("\\n"); break;
        case '\t': quoted += QStringLiteral("\\t"); break;
        case '\r': quoted += QStringLiteral("\\r"); break;
        default: quoted += c;
        }
    }
    quoted += QLatin1Char('"');
    return quoted;
}

}  // namespace pellora
