#pragma once

namespace pellora {

// The share-intake record store in the cloud. Its operations belong to the share-intake transport;
// here it is only carried into a ShareCompanionSender.
class ShareCompanionTransport {
public:
    virtual ~ShareCompanionTransport() = default;
};

}  // namespace pellora
