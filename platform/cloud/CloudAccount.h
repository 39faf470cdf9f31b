#pragma once

#include "platform/cloud/CloudAccountStatus.h"
#include "platform/cloud/CloudServerAddress.h"

#include <QString>
#include <optional>

namespace pellora {

// The signed-in account of one container, as the small account file in the container's directory
// records it: {"status": "available", "userRecordName": "_…"}, and, for an account on a server,
// "server": the address of its private database (CloudServerAddress; never a password).
struct CloudAccount {
    CloudAccount() = default;
    CloudAccount(CloudAccountStatus status, QString userRecordName = {}, std::optional<CloudServerAddress> server = {})
        : status(status), userRecordName(std::move(userRecordName)), server(std::move(server))
    {}

    CloudAccountStatus status = CloudAccountStatus::noAccount;
    QString userRecordName;                    // empty unless the status is available
    std::optional<CloudServerAddress> server;  // absent: the embedded backend

    static QString fileName() { return QStringLiteral("account.json"); }

    // A missing file is no account; a file that cannot be read or parsed (a "server" member
    // included) is couldNotDetermine.
    static CloudAccount read(const QString& path);
    // Atomic replace, owner-only. Throws CloudError(invalidArguments) for an available account
    // without a valid user record name, CloudError(internalError) when the file cannot be written.
    static void write(const QString& path, const CloudAccount& account);
    // 1 to 255 characters, no control characters.
    static bool isValidUserRecordName(const QString& name);

    friend bool operator==(const CloudAccount&, const CloudAccount&) = default;
};

}  // namespace pellora
