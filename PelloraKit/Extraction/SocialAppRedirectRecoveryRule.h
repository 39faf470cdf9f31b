#pragma once

#include "PelloraKit/Extraction/PageFetchRecoveryRule.h"
#include "PelloraKit/Extraction/SocialNetworkHosts.h"

#include <optional>

namespace pellora {

// The social network sends mobile browsers from a status page to its app ("x-safari-https" on its
// redirect host); the desktop identity gets the page. Returns desktop when, comparing schemes and
// hosts in lower case and paths exactly:
//   - the attempt was mobile;
//   - the original URL is a status page: https, exactly the main host, no port, user or password,
//     and a path of three non-empty pieces "<user>/status/<digits>";
//   - the redirect came from https on the main host with the same path;
//   - it points to "x-safari-https" on the redirect host, no port, user or password, same path.
// Without hosts, or with the shipped ".invalid" placeholders, it never fires.
class SocialAppRedirectRecoveryRule final : public PageFetchRecoveryRule {
public:
    explicit SocialAppRedirectRecoveryRule(std::optional<SocialNetworkHosts> hosts) : hosts_(std::move(hosts)) {}
    // With the hosts of the kit's site-host resource.
    static SocialAppRedirectRecoveryRule builtIn();

    std::optional<PageFetchUserAgentProfile> recoveryProfile(const PageFetchRecoveryContext& context) const override;
    bool isStatusPage(const QString& url) const;

private:
    std::optional<SocialNetworkHosts> hosts_;
};

}  // namespace pellora
