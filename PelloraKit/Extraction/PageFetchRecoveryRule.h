#pragma once

#include "PelloraKit/Extraction/PageFetchUserAgentProfile.h"

#include <QString>
#include <optional>

namespace pellora {

// A redirect to a scheme the fetcher does not follow (an app's own scheme), met by one attempt.
struct PageFetchRecoveryContext {
    QString originalURL;        // the URL given to fetch, unchanged
    QString redirectSourceURL;  // the URL that answered with the redirect
    QString redirectURL;        // where it pointed
    PageFetchUserAgentProfile attemptedProfile;
};

// Decides whether such a redirect is worth another attempt with another browser identity.
class PageFetchRecoveryRule {
public:
    virtual ~PageFetchRecoveryRule() = default;
    virtual std::optional<PageFetchUserAgentProfile> recoveryProfile(const PageFetchRecoveryContext& context) const = 0;
};

}  // namespace pellora
