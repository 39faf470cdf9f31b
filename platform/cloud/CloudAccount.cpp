/*
 * Reads and writes the small JSON file that records who is signed in. read turns failures to open,
 * parse or validate into a status, so callers get an account value, while write reports its
 * failures as CloudError. Both directions apply isValidUserRecordName, but only when the status is
 * available.
 */
#include "platform/cloud/CloudAccount.h"

#include "platform/cloud/CloudError.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/FileSystemError.h"
#include "platform/foundation/JsonCoding.h"

#include <QFile>

namespace pellora {

namespace {

constexpr qint64 maximumFileBytes = 64 * 1024;

}  // namespace

bool CloudAccount::isValidUserRecordName(const QString& name)
{
    // size() counts UTF-16 units, so a character outside the basic plane uses two of the 255.
    if (name.isEmpty() || name.size() > 255)
        return false;
    for (QChar c : name) {
        if (c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

CloudAccount CloudAccount::read(const QString& path)
{
    QFile file(path);
    if (!file.exists())
        return {CloudAccountStatus::noAccount, {}};
    if (!file.open(QIODevice::ReadOnly))
        return {CloudAccountStatus::couldNotDetermine, {}};
    // At most 65536 bytes are read, which bounds the memory a huge file can take; anything beyond
    // is ignored.
    const QByteArray bytes = file.read(maximumFileBytes);
    try {
        const JsonValue document = Json::parse(bytes);
        const JsonReader in(document);
        const CloudAccountStatus status = in.required("status", JsonDecode::raw(&fromRaw<CloudAccountStatus>));
        std::optional<CloudServerAddress> server;
        if (const auto member = in.optional<JsonValue>("server"))
            server = CloudServerAddress::fromJson(*member);
        // For any other status a user name in the file is dropped, but the server is kept, so the
        // choice of backend survives a sign-out.
        if (status != CloudAccountStatus::available)
            return {status, {}, server};
        const QString user = in.optional<QString>("userRecordName").value_or(QString());
        // A missing name becomes the empty string, which the check rejects, so an available
        // account always comes back with a usable name.
        if (!isValidUserRecordName(user))
            return {CloudAccountStatus::couldNotDetermine, {}};
        return {status, user, server};
    } catch (const DecodingError&) {
        return {CloudAccountStatus::couldNotDetermine, {}};
    }
}

void CloudAccount::write(const QString& path, const CloudAccount& account)
{
    const bool available = account.status == CloudAccountStatus::available;
    // Checked before anything is written, so a rejected account leaves the existing file as it
    // was.
    if (available && !isValidUserRecordName(account.userRecordName))
        throw CloudError(CloudError::Code::invalidArguments, QStringLiteral("invalid user record name"));
    QByteArray bytes;
    try {
        // The name is passed on only for an available account; a leftover name under another
        // status does not reach the file.
        const JsonValue object
            = JsonObjectBuilder()
                  .set("status", toRaw(account.status))
                  .set("userRecordName", available ? std::optional<QString>(account.userRecordName) : std::nullopt)
                  .set("server", account.server ? std::optional<JsonValue>(account.server->toJson()) : std::nullopt)
                  .build();
        bytes = Json::write(object, {.escapeSlashes = false});
    } catch (const EncodingError&) {
        // Text that has no UTF-8 form, such as a lone surrogate.
        throw CloudError(CloudError::Code::invalidArguments, QStringLiteral("invalid user record name"));
    }
    try {
        FileSystem::writeAtomically(path, bytes, 0600);
    } catch (const FileSystemError&) {
        throw CloudError(CloudError::Code::internalError, QStringLiteral("cannot write the account file"));
    }
}

}  // namespace pellora
