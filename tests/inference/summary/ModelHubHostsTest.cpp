#include "inference/summary/ModelHubHosts.h"

#include "ModelTestFiles.h"
#include "platform/foundation/TypedDefaults.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

using namespace pellora;
using namespace pellora::test;

TEST(ModelHubHostsTest, SettingsAreTrimmedLowerCasedAndPlainHostNames)
{
    const struct {
        const char* stored;
        const char* primary;
    } cases[] = {
        {"HF.CO ", "hf.co"},
        {"  Mirror.Example.ORG\n", "mirror.example.org"},
        {"https://x", "huggingface.co"},
        {"", "huggingface.co"},
        {"   ", "huggingface.co"},
        {"host:443", "huggingface.co"},
        {"host/path", "huggingface.co"},
        {"user@host", "huggingface.co"},
        {"bad..host", "huggingface.co"},
        {"-host.com", "huggingface.co"},
        {"h\u00f6st.de", "huggingface.co"},
    };
    for (const auto& testCase : cases) {
        const ModelHubHosts hosts(QString::fromUtf8(testCase.stored), QString::fromUtf8(testCase.stored));
        EXPECT_EQ(hosts.primaryHost(), testCase.primary) << testCase.stored;
        const QString alias = QString::fromUtf8(testCase.primary) == "huggingface.co" ? "hf.co" : testCase.primary;
        EXPECT_EQ(hosts.aliasHost(), alias) << testCase.stored;
    }
}

TEST(ModelHubHostsTest, ReadsTheStandardSettings)
{
    ScratchDirectory scratch;
    TypedDefaults defaults(scratch.file("defaults.json"));
    EXPECT_EQ(ModelHubHosts::fromDefaults(defaults).primaryHost(), "huggingface.co");
    EXPECT_EQ(ModelHubHosts::fromDefaults(defaults).aliasHost(), "hf.co");

    defaults.set(QStringLiteral("modelHubAliasHost"), QStringLiteral("HF.CO "));
    defaults.set(QStringLiteral("modelHubHost"), QStringLiteral("https://x"));
    EXPECT_EQ(ModelHubHosts::fromDefaults(defaults).aliasHost(), "hf.co");
    EXPECT_EQ(ModelHubHosts::fromDefaults(defaults).primaryHost(), "huggingface.co");

    defaults.set(QStringLiteral("modelHubHost"), true);  // not a string
    EXPECT_EQ(ModelHubHosts::fromDefaults(defaults).primaryHost(), "huggingface.co");
    defaults.set(QStringLiteral("modelHubHost"), QStringLiteral("Models.Example"));
    EXPECT_EQ(ModelHubHosts::fromDefaults(defaults).primaryHost(), "models.example");
}

TEST(ModelHubHostsTest, DownloadAddress)
{
    const ModelHubHosts hosts;
    const ModelInstallationManifest manifest = manifestOf({{"config.json", "{}"}});
    EXPECT_EQ(hosts.downloadAddress(manifest, QStringLiteral("config.json")).toString(),
              "https://huggingface.co/mlx-community/Sample-Model-4bit/resolve/" + sampleRevision + "/config.json");
}

TEST(ModelHubHostsTest, AddressPolicy)
{
    const ModelHubHosts hosts;
    const struct {
        const char* url;
        bool acceptable;
    } cases[] = {
        {"https://huggingface.co/a", true},
        {"https://HuggingFace.co/a", true},
        {"https://cdn-lfs.huggingface.co/a?x=1", true},
        {"https://hf.co/a", true},
        {"https://cas-bridge.xethub.hf.co:8443/a", true},
        {"http://huggingface.co/a", false},
        {"ftp://huggingface.co/a", false},
        {"https://user@huggingface.co/a", false},
        {"https://user:secret@huggingface.co/a", false},
        {"https://evilhuggingface.co/a", false},
        {"https://huggingface.co.evil.com/a", false},
        {"https://example.com/huggingface.co", false},
        {"https:///path", false},
        {"file:///etc/passwd", false},
    };
    for (const auto& testCase : cases)
        EXPECT_EQ(hosts.isAcceptable(QUrl(QString::fromUtf8(testCase.url))), testCase.acceptable) << testCase.url;
}
