#pragma once

#include "platform/cloud/CloudAccountStatus.h"

#include <QString>

namespace pellora {

// The signed-in account of one container, as the small account file in the container's directory
// records it: {"status": "available", "userRecordName": "_…"}.
struct CloudAccount {
    CloudAccountStatus status = CloudAccountStatus::noAccount;
    QString userRecordName;  // empty unless the status is available

    static QString fileName() { return QStringLiteral("account.json"); }

    // A missing file is no account; a file that cannot be read or parsed is couldNotDetermine.
    static CloudAccount read(const QString& path);
    // Atomic replace, owner-only. Throws CloudError(invalidArguments) for an available account
    // without a valid user record name, CloudError(internalError) when the file cannot be written.
    static void write(const QString& path, const CloudAccount& account);
    // 1 to 255 characters, no control characters.
    static bool isValidUserRecordName(const QString& name);

    friend bool operator==(const CloudAccount&, const CloudAccount&) = default;
};

}  // namespace pellora
