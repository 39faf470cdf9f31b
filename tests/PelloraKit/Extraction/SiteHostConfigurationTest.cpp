/*
 * Checks how per-rule host sections are read from a JSON configuration and how placeholder hosts
 * are recognised. A section type brings its own key and its own fromJson(), and section<T>() uses
 * the two to find and decode it. Parsing the document and decoding a section are separate steps,
 * so a bad section surfaces only when somebody asks for it.
 */
#include "PelloraKit/Extraction/SiteHostConfiguration.h"
#include "PelloraKit/Extraction/SocialNetworkHosts.h"
#include "platform/foundation/DecodingError.h"

#include <gtest/gtest.h>

namespace pellora {
namespace {

// A section another rule could declare: the configuration reads it without knowing it.
struct OtherRuleHosts {
    // A section type has to offer this key and a static fromJson(); section<T>() needs no
    // registration beyond them.
    static constexpr std::string_view sectionKey = "otherRule";
    QString host;
    static OtherRuleHosts fromJson(const JsonReader& in) { return {SiteHostConfiguration::requiredHost(in, "host")}; }
};

TEST(SiteHostConfigurationTest, ShippedResourceHasPlaceholderSocialNetworkHosts)
{
    const auto hosts = SiteHostConfiguration::builtIn().section<SocialNetworkHosts>();
    // Stops the test here when the section is absent, since the next lines dereference the
    // optional.
    ASSERT_TRUE(hosts);
    EXPECT_TRUE(SiteHostConfiguration::isPlaceholderHost(hosts->mainHost)) << hosts->mainHost.toStdString();
    EXPECT_TRUE(SiteHostConfiguration::isPlaceholderHost(hosts->redirectHost)) << hosts->redirectHost.toStdString();
}

TEST(SiteHostConfigurationTest, SectionsAreReadByTheirOwnKeys)
{
    // " Social.Test " has to come back as "social.test", trimmed and lower-cased. The unknownRule
    // entry is not even an object, yet it must not disturb the sections beside it.
    const auto configuration = SiteHostConfiguration::fromJson(R"({
        "socialNetwork": {"mainHost": " Social.Test ", "redirectHost": "redirect.social.test"},
        "otherRule": {"host": "other.test"},
        "unknownRule": [1, 2]
    })");
    EXPECT_EQ(configuration.section<SocialNetworkHosts>(),
              (SocialNetworkHosts{QStringLiteral("social.test"), QStringLiteral("redirect.social.test")}));
    EXPECT_EQ(configuration.section<OtherRuleHosts>()->host, QStringLiteral("other.test"));

    // A null section counts as absent, just like a key that is not there or a configuration built
    // without any JSON. None of the three is an error.
    const auto withoutOther = SiteHostConfiguration::fromJson(R"({"otherRule": null})");
    EXPECT_FALSE(withoutOther.section<OtherRuleHosts>());
    EXPECT_FALSE(withoutOther.section<SocialNetworkHosts>());
    EXPECT_FALSE(SiteHostConfiguration().section<SocialNetworkHosts>());
}

TEST(SiteHostConfigurationTest, MalformedInputIsADecodingError)
{
    // The top level has to be an object, so a well-formed array fails with the same error type as
    // broken JSON.
    EXPECT_THROW(SiteHostConfiguration::fromJson("[]"), DecodingError);
    EXPECT_THROW(SiteHostConfiguration::fromJson("{"), DecodingError);

    // In order: a required host is missing, a host is blank once trimmed, a host is a number, and
    // the section is a string instead of an object.
    const std::vector<QByteArray> badSections{
        R"({"socialNetwork": {"mainHost": "social.test"}})",
        R"({"socialNetwork": {"mainHost": "social.test", "redirectHost": "  "}})",
        R"({"socialNetwork": {"mainHost": 3, "redirectHost": "r.test"}})",
        R"({"socialNetwork": "social.test"})",
    };
    for (const QByteArray& text : badSections) {
        // This call stands outside EXPECT_THROW on purpose of the contract: the document is valid
        // JSON, so fromJson() must accept it and leave the complaint to section(). For the same
        // input sectionIfValid() gives an empty optional instead of throwing.
        const auto configuration = SiteHostConfiguration::fromJson(text);
        EXPECT_THROW(configuration.section<SocialNetworkHosts>(), DecodingError) << text.constData();
        EXPECT_FALSE(configuration.sectionIfValid<SocialNetworkHosts>()) << text.constData();
    }
}

TEST(SiteHostConfigurationTest, PlaceholderHosts)
{
    // The last label decides, in either letter case and with or without the root dot, so
    // "x.invalid." matches.
    for (const char* host : {"invalid", "social.invalid", "A.INVALID", "x.invalid."})
        EXPECT_TRUE(SiteHostConfiguration::isPlaceholderHost(QString::fromLatin1(host))) << host;
    // "invalid.example" has the word in the wrong label, and "notinvalid" ends in it without a dot
    // before it; a plain suffix or substring search would accept one or both.
    for (const char* host : {"social.test", "invalid.example", "notinvalid", "example.com"})
        EXPECT_FALSE(SiteHostConfiguration::isPlaceholderHost(QString::fromLatin1(host))) << host;
}

}  // namespace
}  // namespace pellora
