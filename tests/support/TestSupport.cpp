/*
 * Keeps the list of hooks that run before the application, and makes and removes scratch
 * directories.
 */
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QTemporaryDir>
#include <vector>

namespace pellora::test {

namespace {
std::vector<std::function<void()>>& hooks()
{
    // Constructed on first use, so static initialisers in other files can register in any order.
    static std::vector<std::function<void()>> list;
    return list;
}
}  // namespace

bool beforeApplication(std::function<void()> hook)
{
    hooks().push_back(std::move(hook));
    return true;
}

void runBeforeApplicationHooks()
{
    for (auto& hook : hooks())
        hook();
}

ScratchDirectory::ScratchDirectory()
{
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/pellora-test-XXXXXX"));
    // The QTemporaryDir dies with this constructor; the destructor below removes the folder
    // instead.
    dir.setAutoRemove(false);
    path_ = dir.path();
}

ScratchDirectory::~ScratchDirectory()
{
    if (!path_.isEmpty())
        QDir(path_).removeRecursively();
}

QString ScratchDirectory::file(const QString& name) const
{
    return path_ + QLatin1Char('/') + name;
}

}  // namespace pellora::test
