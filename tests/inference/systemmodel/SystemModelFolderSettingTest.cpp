/*
 * Checks how the folder setting becomes a path, and that a model reached through it carries a
 * whole summary. The first test runs a table of stored values through both ways of reading the
 * folder. The second stores a folder, writes a scripted model there, installs a backend made from
 * the setting as the default and drives the summary engine on it. It then points the setting
 * elsewhere and expects the engine already made to notice.
 */
#include "inference/systemmodel/SystemModelFolderSetting.h"

#include "inference/summary/LocalSummaryFailure.h"
#include "inference/summary/StructuredSummaryRequest.h"
#include "inference/summary/SystemModelAvailability.h"
#include "inference/summary/SystemModelSummaryEngine.h"
#include "inference/systemmodel/CpuLanguageModelBackend.h"
#include "platform/foundation/ManualMonotonicClock.h"
#include "platform/foundation/ScopeGuard.h"
#include "platform/foundation/TypedDefaults.h"
#include "platform/languagemodel/SystemLanguageModel.h"
#include "tools/model-fixtures/ModelFixtureWriter.h"

#include "tests/support/AsyncTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <algorithm>
#include <gtest/gtest.h>

using namespace pellora;

namespace {

// Every folder but the empty runtime directory lies under the scratch directory, so the tests
// neither read nor write the user's own settings. The fallback folder expected below comes from
// dataHome.
StandardPaths scratchPaths(const QString& base)
{
    return StandardPaths({.dataHome = base + "/data",
                          .configHome = base + "/config",
                          .cacheHome = base + "/cache",
                          .stateHome = base + "/state",
                          .runtimeDirectory = QString(),
                          .temporaryDirectory = base + "/tmp"});
}

}  // namespace

TEST(SystemModelFolderSetting, FolderOfTheSetting)
{
    const test::ScratchDirectory scratch;
    const auto paths = scratchPaths(scratch.path());
    const auto defaults = TypedDefaults::standard(paths);
    const QString fallback = scratch.path() + "/data/pellora/system-model";
    struct Case {
        const char* why;
        std::optional<DefaultsValue> value;
        QString expected;
    };
    // Blank text and a value that is not a string count as unset. An absolute path is trimmed and
    // normalised, so "/models/a/../qwen " becomes "/models/qwen". A relative path gives an empty
    // result and not the fallback, which keeps a mistyped setting apart from a missing one.
    const std::vector<Case> cases = {
        {"unset", std::nullopt, fallback},
        {"blank", DefaultsValue(QStringLiteral("  ")), fallback},
        {"another kind of value", DefaultsValue(true), fallback},
        {"an absolute path", DefaultsValue(QStringLiteral("/models/a/../qwen ")), "/models/qwen"},
        {"a relative path", DefaultsValue(QStringLiteral("models/qwen")), QString()},
    };
    for (const auto& [why, value, expected] : cases) {
        // All cases share one defaults object, so a case without a value has to remove the key;
        // otherwise it would see whatever an earlier case stored.
        if (value)
            ASSERT_TRUE(defaults->set(SystemModelFolderSetting::key, *value));
        else
            defaults->remove(SystemModelFolderSetting::key);
        EXPECT_EQ(SystemModelFolderSetting::folder(defaults.get(), paths), expected) << why;
        // source returns a callable, and the second pair of parentheses asks it for the folder. It
        // has to agree with the direct call for each value.
        EXPECT_EQ(SystemModelFolderSetting::source(defaults, paths)(), expected) << why;
    }
    EXPECT_EQ(SystemModelFolderSetting::folder(nullptr, paths), fallback);
}

TEST(SystemModelFolderSetting, TheSystemModelEngineSummarisesOnTheConfiguredModel)
{
    const test::ScratchDirectory scratch;
    const auto paths = scratchPaths(scratch.path());
    const auto defaults = TypedDefaults::standard(paths);
    const QString folder = scratch.path() + "/models/scripted";
    ASSERT_TRUE(defaults->set(SystemModelFolderSetting::key, DefaultsValue(folder)));
    // The adjacent literals join without white space between them. The size of this text is also
    // the final progress count expected below, so the two change together.
    const std::string json = R"({"paragraphs":["The city opened a new library with a large reading room."],)"
                             R"("category":"News","tags":[{"name":"library","aliases":["libraries"]},)"
                             R"({"name":"city","aliases":[]},{"name":"reading","aliases":[]}]})";
    fixtures::writeScriptedModelFixture(std::filesystem::path(QFile::encodeName(folder).toStdString()), json);

    // Declared before the backend that is given it, and so destroyed after it.
    ManualMonotonicClock clock;
    const auto backend
        = test::awaitTask(CpuLanguageModelBackend::create(SystemModelFolderSetting::source(defaults, paths), clock));
    SystemLanguageModel::installDefaultBackend(backend);
    // The default backend is shared by the whole process. The guard takes it out again when the
    // test ends, also when a failed ASSERT returns early, so later tests do not find it.
    const ScopeGuard uninstall([] { SystemLanguageModel::installDefaultBackend(nullptr); });
    EXPECT_EQ(currentSystemModelAvailability(), SystemModelAvailability::available);

    const auto engine = SystemModelSummaryEngine::create();
    test::awaitTask(engine->load({}));
    std::vector<int> progress;
    const StructuredSummary summary = test::awaitTask(engine->summarizeStructured(
        StructuredSummaryRequest{.title = "Library",
                                 .text = "The city has opened a new public library downtown.",
                                 .task = StructuredSummaryRequest::Task::summary(false),
                                 .summaryLanguage = SummaryLanguage::english,
                                 .tagLanguage = SummaryLanguage::english,
                                 .categories = {"News", "Newsletter", "Other"},
                                 .fallbackCategory = std::nullopt},
        [&](int count) { progress.push_back(count); }, {}));
    // These values come from the scripted JSON and not from the article text passed in: its single
    // paragraph becomes the tldr, and its tags keep their order.
    EXPECT_EQ(summary.category, "News");
    ASSERT_TRUE(summary.tldr.has_value());
    EXPECT_EQ(*summary.tldr, "The city opened a new library with a large reading room.");
    ASSERT_EQ(summary.tags.size(), 3u);
    EXPECT_EQ(summary.tags[0].name, "library");
    ASSERT_FALSE(progress.empty());
    // One answer, no retry: the count only grows.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    // The JSON is plain ASCII, so its size is the same number in bytes and in characters.
    EXPECT_EQ(progress.back(), static_cast<int>(json.size()));

    // Without a folder the engine reports the model unavailable.
    ASSERT_TRUE(defaults->set(SystemModelFolderSetting::key, DefaultsValue(scratch.path() + "/none")));
    EXPECT_EQ(currentSystemModelAvailability(), SystemModelAvailability::notEnabled);
    EXPECT_THROW(test::awaitTask(engine->load({})), LocalSummaryFailure);
}
