#include "inference/summary/ModelInstallationManifest.h"

#include "inference/summary/CompanionModelInstallerFailure.h"

#include <gtest/gtest.h>

using namespace pellora;
using File = ModelInstallationManifest::File;

namespace {

const QString revision = QStringLiteral("0123456789abcdef0123456789abcdef01234567");
const QString digest = QString(64, u'0');

File file(const QString& path, qint64 bytes = 1, const QString& sha256 = digest)
{
    return {.path = path, .bytes = bytes, .sha256 = sha256};
}

bool accepts(const QString& repository, const QString& rev, const std::vector<File>& files)
{
    try {
        ModelInstallationManifest manifest(repository, rev, files);
        return true;
    } catch (const CompanionModelInstallerFailure& failure) {
        EXPECT_EQ(failure.errorCase(), CompanionModelInstallerFailure::Case::invalidManifest);
        return false;
    }
}

bool acceptsRepository(const QString& repository)
{
    return accepts(repository, revision, {file("config.json")});
}

bool acceptsFiles(const std::vector<File>& files)
{
    return accepts(QStringLiteral("mlx-community/model"), revision, files);
}

std::vector<File> numberedFiles(int count)
{
    std::vector<File> files;
    for (int i = 0; i < count; ++i)
        files.push_back(file(QStringLiteral("part-%1.bin").arg(i)));
    return files;
}

}  // namespace

TEST(ModelInstallationManifestTest, RepositoryRules)
{
    const struct {
        QString repository;
        bool valid;
    } cases[] = {
        {"mlx-community/Small-Model_v2.4bit", true},
        {"mlx-community/" + QString(96, u'a'), true},
        {"mlx-community/" + QString(97, u'a'), false},
        {"mlx-community/", false},
        {"other-owner/model", false},
        {"MLX-community/model", false},
        {"mlx-community/a/b", false},
        {"mlx-community/.hidden", false},
        {"mlx-community/model.", false},
        {"mlx-community/..", false},
        {"mlx-community/m\u00f6del", false},
        {"mlx-community/mo del", false},
        {" mlx-community/model", false},
    };
    for (const auto& testCase : cases)
        EXPECT_EQ(acceptsRepository(testCase.repository), testCase.valid) << testCase.repository.toStdString();
}

TEST(ModelInstallationManifestTest, RevisionIsFortyLowerCaseHexDigits)
{
    const auto acceptsRevision
        = [](const QString& rev) { return accepts(QStringLiteral("mlx-community/model"), rev, {file("config.json")}); };
    EXPECT_TRUE(acceptsRevision(revision));
    EXPECT_FALSE(acceptsRevision(revision.toUpper()));
    EXPECT_FALSE(acceptsRevision(revision.left(39)));
    EXPECT_FALSE(acceptsRevision(revision + u'0'));
    EXPECT_FALSE(acceptsRevision(revision.left(39) + u'g'));
}

TEST(ModelInstallationManifestTest, FileCountAndCaseInsensitiveUniquePaths)
{
    EXPECT_TRUE(acceptsFiles(numberedFiles(64)));
    EXPECT_FALSE(acceptsFiles(numberedFiles(65)));
    EXPECT_FALSE(acceptsFiles({}));
    EXPECT_FALSE(acceptsFiles({file("config.json"), file("Config.json")}));
    EXPECT_FALSE(acceptsFiles({file("config.json"), file("config.json")}));
    EXPECT_TRUE(acceptsFiles({file("config.json"), file("tokenizer.json")}));
}

TEST(ModelInstallationManifestTest, PathRules)
{
    const struct {
        QString path;
        bool valid;
    } cases[] = {
        {"model-00001-of-00002.safetensors", true},
        {QString(128, u'a'), true},
        {QString(129, u'a'), false},
        {"", false},
        {".gitattributes", false},
        {".", false},
        {"..", false},
        {"weights/model.safetensors", false},
        {"back\\slash", false},
        {"with space", false},
        {"caf\u00e9.json", false},
    };
    for (const auto& testCase : cases)
        EXPECT_EQ(acceptsFiles({file(testCase.path)}), testCase.valid) << testCase.path.toStdString();
}

TEST(ModelInstallationManifestTest, SizeAndDigestRules)
{
    EXPECT_FALSE(acceptsFiles({file("a", 0)}));
    EXPECT_FALSE(acceptsFiles({file("a", -1)}));
    EXPECT_TRUE(acceptsFiles({file("a", 8'000'000'000)}));
    EXPECT_FALSE(acceptsFiles({file("a", 8'000'000'001)}));
    EXPECT_TRUE(acceptsFiles({file("a", 4'000'000'000), file("b", 4'000'000'000)}));
    EXPECT_FALSE(acceptsFiles({file("a", 4'000'000'001), file("b", 4'000'000'001)}));

    EXPECT_FALSE(acceptsFiles({file("a", 1, QString(63, u'0') + u'A')}));
    EXPECT_TRUE(acceptsFiles({file("a", 1, QString(63, u'0') + u'a')}));
    EXPECT_FALSE(acceptsFiles({file("a", 1, QString(63, u'0'))}));
    EXPECT_FALSE(acceptsFiles({file("a", 1, QString(65, u'0'))}));
}

TEST(ModelInstallationManifestTest, KeepsValuesAndComparesFieldByField)
{
    const std::vector<File> files = {file("config.json", 10), file("model.safetensors", 20)};
    const ModelInstallationManifest manifest(QStringLiteral("mlx-community/Model"), revision, files);
    EXPECT_EQ(manifest.repository(), "mlx-community/Model");
    EXPECT_EQ(manifest.revision(), revision);
    EXPECT_EQ(manifest.files(), files);
    EXPECT_EQ(manifest.totalBytes(), 30);

    const ModelInstallationManifest reordered(QStringLiteral("mlx-community/Model"), revision, {files[1], files[0]});
    EXPECT_NE(manifest, reordered);
    const ModelInstallationManifest otherDigest(QStringLiteral("mlx-community/Model"), revision,
                                                {files[0], file("model.safetensors", 20, QString(64, u'1'))});
    EXPECT_NE(manifest, otherDigest);
    EXPECT_EQ(manifest, ModelInstallationManifest(QStringLiteral("mlx-community/Model"), revision, files));
}
