/*
 * Builds a small JSON catalog in memory and checks how a stored model ID becomes a summary model
 * choice. A choice comes from a stored ID plus a catalog, or directly from the system model. The
 * tests then read its ID, display name, model revision and prompt revision, and compare choices by
 * value. The operating system version is passed in as a provider, so expected revision strings do
 * not depend on the machine.
 */
#include "inference/summary/CompanionSummaryModel.h"

#include "platform/foundation/Json.h"
#include "platform/system/FixedOperatingSystemVersionProvider.h"
#include "platform/system/OsReleaseVersionProvider.h"
#include "tests/support/TestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace pellora;
using pellora::test::ScratchDirectory;

namespace {

const std::string revision = "0123456789abcdef0123456789abcdef01234567";

// Entries made here differ in ID and display name, and in digest if the caller varies it.
// Repository, revision and size stay the same, so a failed comparison points at one of those
// inputs.
nlohmann::ordered_json model(const std::string& id, const std::string& digest)
{
    return {{"id", id},
            {"displayName", "Model " + id},
            {"repository", "mlx-community/Model"},
            {"revision", revision},
            {"recommendedMemoryGigabytes", 8},
            {"verified", true},
            {"files", {{{"path", "config.json"}, {"bytes", 10}, {"sha256", digest}}}}};
}

CompanionModelCatalog catalog(const std::string& digest = std::string(64, '0'))
{
    // The default is "small" on purpose: a missing or unknown stored ID must still resolve to the
    // system model, not to this default. The catalog also carries an entry named
    // "foundation-models" to create a clash with the system model's ID.
    const nlohmann::ordered_json document
        = {{"defaultModelID", "small"},
           {"models", {model("small", digest), model("foundation-models", digest), model("large", digest)}}};
    return CompanionModelCatalog(QByteArray::fromStdString(document.dump()));
}

}  // namespace

TEST(CompanionSummaryModelTest, ResolutionOfAStoredID)
{
    const CompanionModelCatalog models = catalog();
    const struct {
        std::optional<QString> stored;
        const char* resolved;
    } cases[] = {
        {std::nullopt, "foundation-models"},
        {QStringLiteral("foundation-models"), "foundation-models"},  // beats the catalog entry
        {QStringLiteral("gone-model"), "foundation-models"},
        {QStringLiteral("Large"), "foundation-models"},
        {QStringLiteral("large"), "large"},
        {QStringLiteral("small"), "small"},
    };
    for (const auto& testCase : cases) {
        const CompanionSummaryModel choice(testCase.stored, models);
        EXPECT_EQ(choice.id(), testCase.resolved) << testCase.stored.value_or("none").toStdString();
    }
    // The ID alone cannot tell the system model from the catalog entry of the same name, so the
    // whole value and the kind are compared too.
    EXPECT_EQ(CompanionSummaryModel(std::nullopt, models), CompanionSummaryModel::foundationModels());
    EXPECT_EQ(CompanionSummaryModel(QStringLiteral("foundation-models"), models).kind(),
              CompanionSummaryModel::Kind::foundationModels);
}

TEST(CompanionSummaryModelTest, DownloadedChoiceIsTheCatalogEntry)
{
    const CompanionModelCatalog models = catalog();
    const CompanionSummaryModel choice(QStringLiteral("large"), models);
    // Stops the test here if the kind is wrong, because the descriptor read next belongs to a
    // downloaded choice.
    ASSERT_EQ(choice.kind(), CompanionSummaryModel::Kind::downloaded);
    EXPECT_EQ(choice.descriptor(), models.descriptor(QStringLiteral("large")));
    EXPECT_EQ(choice.id(), "large");
    EXPECT_EQ(choice.displayName(), "Model large");
    // The version 12.0.0 must leave no trace in the result: a downloaded model reports the
    // catalog's revision.
    const FixedOperatingSystemVersionProvider system({12, 0, 0});
    EXPECT_EQ(choice.modelRevision(system), QString::fromStdString(revision));
    EXPECT_EQ(choice.promptRevision(SummaryLanguage::korean), "ko-structured-2");
}

TEST(CompanionSummaryModelTest, SystemModelNamesAndRevisions)
{
    const CompanionSummaryModel system = CompanionSummaryModel::foundationModels();
    EXPECT_EQ(system.id(), "foundation-models");
    EXPECT_EQ(system.displayName(), "System model");
    EXPECT_EQ(system.promptRevision(SummaryLanguage::korean), "fm-1-ko-structured-2");
    EXPECT_EQ(system.promptRevision(SummaryLanguage::japanese), "fm-1-ja-structured-2");
    EXPECT_EQ(system.promptRevision(SummaryLanguage::article), "fm-1-auto-structured-2");

    FixedOperatingSystemVersionProvider version({12, 0, 0});
    EXPECT_EQ(system.modelRevision(version), "foundation-models-macos-12.0.0");
    version.setVersion({26, 1, 0});  // read on every call
    EXPECT_EQ(system.modelRevision(version), "foundation-models-macos-26.1.0");
    // Without a provider the version depends on the machine running the test, so just the prefix
    // is fixed.
    EXPECT_TRUE(system.modelRevision().startsWith("foundation-models-macos-"));

    ScratchDirectory scratch;
    QFile osRelease(scratch.file("os-release"));
    ASSERT_TRUE(osRelease.open(QIODevice::WriteOnly));
    osRelease.write("NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n");
    // Closing flushes the text to disk before the provider reads the file by name. VERSION_ID "12"
    // has one part and is filled up to 12.0.0.
    osRelease.close();
    EXPECT_EQ(system.modelRevision(OsReleaseVersionProvider(osRelease.fileName(), scratch.file("none"))),
              "foundation-models-macos-12.0.0");
}

TEST(CompanionSummaryModelTest, EqualityComparesEveryDescriptorField)
{
    const CompanionSummaryModel a(QStringLiteral("small"), catalog());
    EXPECT_EQ(a, CompanionSummaryModel(QStringLiteral("small"), catalog()));
    // ID and revision match here; one file digest made of ones instead of zeros is enough to make
    // the choices unequal.
    EXPECT_NE(a, CompanionSummaryModel(QStringLiteral("small"), catalog(std::string(64, '1'))));
    EXPECT_NE(a, CompanionSummaryModel(QStringLiteral("large"), catalog()));
    EXPECT_NE(a, CompanionSummaryModel::foundationModels());
    EXPECT_EQ(CompanionSummaryModel::foundationModels(), CompanionSummaryModel::foundationModels());
}
