/*
 * Checks a server address entered for signing in, and saves an account in two places: its file and
 * the password store. The two cannot change together, so write orders its steps and undoes the
 * first when the second fails. The password goes in first, then the file, and the previous
 * account's password is removed last.
 */
#include "platform/system/CloudAccountSignIn.h"

#include "platform/cloud/CloudError.h"
#include "platform/foundation/FileSystem.h"

#include <QFileInfo>

namespace pellora::CloudAccountSignIn {

CloudServerAddress serverAddress(const QString& uri, const std::optional<QString>& caFile)
{
    CloudServerAddress address = CloudServerAddress::parse(uri);
    if (caFile) {
        if (address.sslMode == CloudServerAddress::disable())
            throw CloudError(CloudError::Code::invalidArguments,
                             QStringLiteral("a CA file has no use for an unencrypted connection (sslmode=disable)"));
        const QFileInfo file(*caFile);
        if (!file.isFile() || !file.isReadable())
            throw CloudError(CloudError::Code::invalidArguments,
                             QStringLiteral("the CA file %1 cannot be read").arg(*caFile));
        // An absolute path keeps the file reachable from another working directory.
        address.caFile = file.absoluteFilePath();
    }
    return address;
}

Outcome write(const QString& path, const CloudAccount& account, const std::optional<QByteArray>& password,
              CloudServerPasswords& passwords)
{
    // Read before the file is overwritten, as it later decides which stored password is obsolete.
    const std::optional<CloudServerAddress> previous = CloudAccount::read(path).server;
    const bool storing = account.server && password;
    // A refused password ends here with the account file untouched.
    if (storing && !passwords.store(*account.server, *password))
        return Outcome::passwordNotKept;
    const auto sameItem = [](const CloudServerAddress& a, const CloudServerAddress& b) {
        return a.secretAccountName() == b.secretAccountName();
    };
    try {
        FileSystem::createDirectories(QFileInfo(path).path(), FileSystem::DirectoryPermissions::OwnerOnly);
        CloudAccount::write(path, account);
    } catch (const Error&) {
        // The file still names what it named: the new password goes unless it replaced that
        // account's own.
        if (storing && (!previous || !sameItem(*previous, *account.server)))
            passwords.remove(*account.server);
        throw;
    }
    // Runs only once the new file is written. If both addresses share a secretAccountName,
    // removing the old item would delete the password just stored.
    if (previous && (!account.server || !sameItem(*previous, *account.server)))
        passwords.remove(*previous);
    return Outcome::written;
}

}  // namespace pellora::CloudAccountSignIn
