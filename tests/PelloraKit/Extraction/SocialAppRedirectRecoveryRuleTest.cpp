/*
 * Checks the rule that answers a status page's redirect into an app by asking for the desktop
 * profile. isStatusPage() judges one URL by itself, while recoveryProfile() weighs the original
 * URL, the URL that redirected, the redirect target and the profile in use. Most cases change one
 * part of an accepted combination, so a failure points at the condition that gave way.
 */
#include "PelloraKit/Extraction/SocialAppRedirectRecoveryRule.h"

#include <gtest/gtest.h>

namespace pellora {
namespace {

using P = PageFetchUserAgentProfile;

// Shared by the first two tests and never modified. The hosts are not placeholders, because a rule
// configured with placeholders does not fire.
const SocialAppRedirectRecoveryRule rule(SocialNetworkHosts{QStringLiteral("social.test"),
                                                            QStringLiteral("redirect.social.test")});

// The profile defaults to mobile since that is the one from which recovery is expected; a request
// already made as desktop has nothing left to switch to.
PageFetchRecoveryContext context(const char* original, const char* source, const char* redirect, P profile = P::mobile)
{
    return {QString::fromUtf8(original), QString::fromUtf8(source), QString::fromUtf8(redirect), profile};
}

TEST(SocialAppRedirectRecoveryRuleTest, StatusPages)
{
    // Scheme and host ignore letter case, while empty path segments from doubled or trailing
    // slashes are dropped. What remains must be a name, "status" and digits, and "0" is enough.
    for (const char* url : {"https://social.test/someone/status/123", "HTTPS://Social.Test/someone/status/123/",
                            "https://social.test//someone//status/0"})
        EXPECT_TRUE(rule.isStatusPage(QString::fromUtf8(url))) << url;
    // The origin must match exactly: plain http, a www subdomain, user info and even the default
    // port 443 written out are refused. The path must have three segments, so a missing name, an
    // extra leading segment or an empty number fails as well.
    for (const char* url : {"http://social.test/someone/status/123", "https://www.social.test/someone/status/123",
                            "https://social.test:443/someone/status/123", "https://u@social.test/someone/status/123",
                            "https://social.test/someone/status/12a", "https://social.test/someone/statuses/123",
                            "https://social.test/status/123", "https://social.test/a/someone/status/123",
                            "https://social.test/someone/status/"})
        EXPECT_FALSE(rule.isStatusPage(QString::fromUtf8(url))) << url;
}

TEST(SocialAppRedirectRecoveryRuleTest, AsksForDesktopOnlyForTheAppRedirectOfAStatusPage)
{
    const char* page = "https://social.test/someone/status/123";
    // The accepted target is the page's own address with two changes: the scheme becomes
    // x-safari-https and the host becomes the redirect host. The path stays the same.
    const char* app = "x-safari-https://redirect.social.test/someone/status/123";
    EXPECT_EQ(rule.recoveryProfile(context(page, page, app)), P::desktop);
    EXPECT_EQ(rule.recoveryProfile(context(page, page, "X-SAFARI-HTTPS://Redirect.Social.Test/someone/status/123")),
              P::desktop);
    // One condition breaks per row: desktop is already in use, the redirect came from another
    // page, or from the http form of it, the target names status 124 instead of 123, it uses the
    // main host, it adds a port, it has a different scheme. In the last row the paths agree, but
    // the page is not a status page.
    const std::vector<PageFetchRecoveryContext> refused{
        context(page, page, app, P::desktop),
        context(page, "https://social.test/other/status/123", app),
        context(page, "http://social.test/someone/status/123", app),
        context(page, page, "x-safari-https://redirect.social.test/someone/status/124"),
        context(page, page, "x-safari-https://social.test/someone/status/123"),
        context(page, page, "x-safari-https://redirect.social.test:8443/someone/status/123"),
        context(page, page, "twitter://redirect.social.test/someone/status/123"),
        context("https://social.test/someone", "https://social.test/someone",
                "x-safari-https://redirect.social.test/someone"),
    };
    for (const auto& c : refused)
        EXPECT_FALSE(rule.recoveryProfile(c))
            << c.redirectSourceURL.toStdString() << " -> " << c.redirectURL.toStdString();
}

TEST(SocialAppRedirectRecoveryRuleTest, PlaceholdersAndMissingHostsNeverFire)
{
    const SocialAppRedirectRecoveryRule placeholder(
        SocialNetworkHosts{QStringLiteral("social.invalid"), QStringLiteral("redirect.social.invalid")});
    // This address has the right shape and matches the configured hosts, so the placeholder check
    // is the only thing left to refuse it.
    const char* page = "https://social.invalid/someone/status/1";
    EXPECT_FALSE(
        placeholder.recoveryProfile(context(page, page, "x-safari-https://redirect.social.invalid/someone/status/1")));
    // Without hosts there is nothing to compare with, so isStatusPage() answers false instead of
    // failing.
    EXPECT_FALSE(SocialAppRedirectRecoveryRule(std::nullopt).isStatusPage(QString::fromUtf8(page)));
    EXPECT_FALSE(SocialAppRedirectRecoveryRule::builtIn().recoveryProfile(
        context(page, page, "x-safari-https://redirect.social.invalid/someone/status/1")));
}

}  // namespace
}  // namespace pellora
