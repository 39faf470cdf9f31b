/*
 * Picks the machine's display name by trying two sources in turn, trimming each so that one
 * holding only white space counts as empty.
 */
#include "platform/system/MachineInfoHostNameProvider.h"

#include "platform/system/ShellAssignmentFile.h"

#include <array>
#include <unistd.h>

namespace pellora {

MachineInfoHostNameProvider::MachineInfoHostNameProvider()
    : MachineInfoHostNameProvider(QStringLiteral("/etc/machine-info"))
{}

MachineInfoHostNameProvider::MachineInfoHostNameProvider(QString machineInfoPath)
    : machineInfoPath_(std::move(machineInfoPath))
{}

QString MachineInfoHostNameProvider::kernelHostName()
{
    // One byte less than the buffer is offered to gethostname, so the last zero stays and ends the
    // string even if a long name is cut off without a terminator.
    std::array<char, 256> buffer{};
    if (gethostname(buffer.data(), buffer.size() - 1) != 0)
        return {};
    return QString::fromUtf8(buffer.data());
}

std::optional<QString> MachineInfoHostNameProvider::displayName() const
{
    if (const std::optional<QByteArray> contents = ShellAssignmentFile::read(machineInfoPath_)) {
        const QString pretty = ShellAssignmentFile::value(*contents, "PRETTY_HOSTNAME").value_or(QString()).trimmed();
        if (!pretty.isEmpty())
            return pretty;
    }
    const QString name = kernelHostName().trimmed();
    if (name.isEmpty())
        return std::nullopt;
    return name;
}

}  // namespace pellora
