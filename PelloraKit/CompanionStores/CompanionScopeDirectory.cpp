/*
 * Derives a fixed directory name for each account scope and makes that directory private to its
 * owner. Callers first get the path, which touches no disk, and then create it with one of the two
 * functions, which differ only in the error they report.
 */
#include "PelloraKit/CompanionStores/CompanionScopeDirectory.h"

#include "PelloraKit/CompanionStores/CompanionStoreFailure.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/FileSystemError.h"
#include "platform/foundation/Sha256.h"
#include "platform/foundation/Uuid.h"

#include <QFile>
#include <QUuid>

#include <sys/stat.h>

namespace pellora::CompanionScopeDirectory {

QString path(const QString& baseDirectory, const QString& accountScope)
{
    // Without this check an empty scope would hash to a valid-looking directory name.
    if (accountScope.isEmpty())
        throw CompanionStoreFailure(CompanionStoreFailure::Case::invalidAccountScope);
    const QByteArray digest = Sha256::hash(QStringLiteral("pellora-companion-scope-v1:").append(accountScope).toUtf8());
    // SHA-256 gives 32 bytes and a UUID takes 16, so the second half is dropped.
    const QUuid uuid = QUuid::fromRfc4122(digest.first(16));
    QString base = baseDirectory;
    if (!base.endsWith(QLatin1Char('/')))
        base.append(QLatin1Char('/'));
    return base + Uuid::text(uuid);
}

void createOwnerOnly(const QString& directory)
{
    FileSystem::createDirectories(directory, FileSystem::DirectoryPermissions::OwnerOnly);
    if (::chmod(QFile::encodeName(directory).constData(), S_IRWXU) != 0)
        throw FileSystemError::fromErrno(QStringLiteral("chmod"), directory);
}

void prepareOwnerOnly(const QString& directory)
{
    try {
        createOwnerOnly(directory);
    } catch (const Error&) {
        throw CompanionStoreFailure(CompanionStoreFailure::Case::persistenceUnavailable);
    }
}

}  // namespace pellora::CompanionScopeDirectory
