/*
 * Prepares a temporary root with a signed-in account file, then opens a cloud container over it.
 * The order matters: the directory must exist before the file is written, and the file is in place
 * before the container is constructed.
 */
#include "tools/benchmark-support/BenchmarkCloudContainer.h"

#include "platform/cloud/CloudAccount.h"
#include "platform/foundation/FileSystem.h"

#include <QDir>
#include <chrono>
#include <stdexcept>

namespace pellora {

BenchmarkCloudContainer::BenchmarkCloudContainer(const QString& name, QString scope)
    : root_(QDir::tempPath() + QStringLiteral("/pellora-%1-bench-XXXXXX").arg(name)), scope_(std::move(scope))
{
    if (!root_.isValid())
        throw std::runtime_error("cannot make a temporary directory: " + root_.errorString().toStdString());
    const QString identifier = QStringLiteral("bench.container");
    const QString directory = CloudContainer::directory(identifier, root_.path());
    FileSystem::createDirectories(directory, FileSystem::DirectoryPermissions::OwnerOnly);
    // Reads the member, since the constructor's parameter has been moved from.
    CloudAccount::write(directory + QStringLiteral("/account.json"), {CloudAccountStatus::available, scope_});
    CloudContainerOptions options;
    // The same root as was used for the directory above, so the container looks where the account
    // file was written.
    options.rootDirectory = root_.path();
    options.accountPollInterval = std::chrono::milliseconds(0);
    container_ = std::make_unique<CloudContainer>(identifier, options);
}

// The container closes its database before the root is removed.
BenchmarkCloudContainer::~BenchmarkCloudContainer() = default;

}  // namespace pellora
