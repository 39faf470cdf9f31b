#pragma once

#include "platform/foundation/Error.h"

namespace pellora {

// A transfer refused to open a connection: the peer was outside the transfer's pins or refused by
// its address policy. Raised by UrlLoadingSession::load; callers map it to their own refusal.
class PeerNotAllowedError final : public Error {
public:
    QString typeName() const override { return QStringLiteral("PeerNotAllowedError"); }
    QString caseName() const override { return QStringLiteral("addressNotAllowed"); }
};

}  // namespace pellora
