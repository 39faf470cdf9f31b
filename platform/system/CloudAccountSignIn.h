#pragma once

#include "platform/cloud/CloudAccount.h"
#include "platform/system/CloudServerPasswords.h"

#include <QByteArray>
#include <QString>
#include <optional>

namespace pellora {

// What every sign-in, sign-out or status change of a container's account does, from the account
// tool or the app's account sheet alike: the server password goes to the device secret store
// before the account file names it, and a password no account file names any more is removed.
namespace CloudAccountSignIn {

// A server address from a URI and an optional CA file, made absolute. Throws
// CloudError(invalidArguments), with a text naming what is wrong, for a URI CloudServerAddress
// refuses, a CA file that cannot be read, or a CA file given for an unencrypted connection.
CloudServerAddress serverAddress(const QString& uri, const std::optional<QString>& caFile);

enum class Outcome {
    written,
    // The password could not be kept; the account file is as it was.
    passwordNotKept,
};

// Writes `account` to the account file at `path` (its folder made owner-only when missing).
// `password` goes with an account on a server, and must be given for one. Throws what writing the
// file throws (an Error); the store then holds only what the file it left names.
Outcome write(const QString& path, const CloudAccount& account, const std::optional<QByteArray>& password,
              CloudServerPasswords& passwords);

}  // namespace CloudAccountSignIn

}  // namespace pellora
