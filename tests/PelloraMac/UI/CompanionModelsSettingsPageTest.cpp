/*
 * Checks the settings page for models: language, power use, the automatic switch and the system
 * model folder. State flows both ways. The page draws from the worker, the session and the stored
 * defaults, and only a user's action may write back. Tests change the state directly and give the
 * event loop a few turns before looking at the page, or act on a control and look at the worker or
 * the defaults.
 */
#include "PelloraMac/UI/CompanionModelsSettingsPage.h"

#include "tests/fixtures/PelloraMac/CompanionSettingsTestSupport.h"

#include "inference/systemmodel/SystemModelFolderSetting.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QTest>

namespace pellora::test {
namespace {

class CompanionModelsSettingsPageTest : public SettingsFixture {
public:
    std::unique_ptr<CompanionModelsSettingsPage> page(const std::shared_ptr<CompanionMacController>& made)
    {
        auto built = std::make_unique<CompanionModelsSettingsPage>(made, view);
        shown(built.get());
        return built;
    }
    // Builds a queued change of the automatic setting. The number becomes the last byte of the id,
    // so 1 and 2 give ids ending in 01 and 02; entries in one queue need different numbers, within
    // 0 to 255.
    static CompanionOutboxEntry setAutomatic(bool enabled, int n)
    {
        return CompanionOutboxEntry{QUuid(0xA0A0A0A0, 0, 0x4000, 0x80, 0, 0, 0, 0, 0, 0, uchar(n)),
                                    CompanionCommand(CompanionCommand::SetAutomatic{enabled, 1})};
    }
};

TEST_F(CompanionModelsSettingsPageTest, ShowingThePageWritesNothingAndOnlyAPickStoresTheLanguage)
{
    const auto made = settingsController();
    CompanionMacWorker& worker = made->session().worker();
    // Korean and power only are set before the page exists. A page that wrote its own initial
    // control values while being filled would overwrite them and be caught.
    worker.setSummaryLanguage(SummaryLanguage::korean);
    worker.setPowerOnly(true);
    const QByteArray before = defaultsBytes();
    // An empty snapshot would show that the two settings above had never reached the defaults, and
    // the comparisons below would prove little.
    ASSERT_FALSE(before.isEmpty());

    const auto built = page(made);
    auto* language = child<QComboBox>(built.get(), QStringLiteral("companion-language-picker"));
    EXPECT_EQ(
        items(language),
        (QStringList{"mac.companion.language.auto", "mac.companion.language.ja", "mac.companion.language.en",
                     "mac.companion.language.zh-Hans", "mac.companion.language.zh-Hant", "mac.companion.language.ko"}));
    EXPECT_EQ(language->currentText(), QStringLiteral("mac.companion.language.ko"));
    EXPECT_TRUE(child<QCheckBox>(built.get(), QStringLiteral("mac-companion-power-only"))->isChecked());
    // Redraws from state, too, leave the settings alone.
    worker.setPowerOnly(true);
    built->scheduleRedraw();
    spinTurns(4);
    EXPECT_EQ(worker.summaryLanguage(), SummaryLanguage::korean);
    EXPECT_TRUE(worker.powerOnly());
    EXPECT_EQ(defaultsBytes(), before);

    // Index 0 is the automatic choice and index 1 Japanese, stored as "ja". This is the
    // counterpart to the checks above: a real pick does reach both the worker and the defaults.
    pick(language, 1);
    EXPECT_EQ(worker.summaryLanguage(), SummaryLanguage::japanese);
    EXPECT_EQ(defaults->stringValue(QString::fromLatin1(CompanionMacWorker::summaryLanguageKey)), QStringLiteral("ja"));
    child<QCheckBox>(built.get(), QStringLiteral("mac-companion-power-only"))->click();
    EXPECT_FALSE(worker.powerOnly());
}

TEST_F(CompanionModelsSettingsPageTest, TheAutomaticSwitchWaitsForASyncAndShowsTheNewestQueuedChange)
{
    const auto made = controller(testSession(), settingsDependencies());
    CompanionSession& session = made->session();
    const auto built = page(made);
    auto* automatic = child<QCheckBox>(built.get(), QStringLiteral("mac-companion-automatic"));
    ASSERT_TRUE(automatic);
    EXPECT_FALSE(automatic->isEnabled());  // no sync has completed

    session.setLastSync(clock.now());
    spinTurns(4);
    EXPECT_TRUE(automatic->isEnabled());
    EXPECT_FALSE(showing(built.get(), QStringLiteral("mac-companion-saved-locally")));

    // The last entry in the queue wins: on followed by off leaves the box unchecked. While changes
    // wait, the switch is disabled and the note about saving locally is shown.
    session.setPending({setAutomatic(true, 1), setAutomatic(false, 2)});
    spinTurns(4);
    EXPECT_FALSE(automatic->isChecked());
    EXPECT_FALSE(automatic->isEnabled());
    EXPECT_TRUE(showing(built.get(), QStringLiteral("mac-companion-saved-locally")));
    // The same queue the other way round, off followed by on, so the result can't come from a
    // fixed value or from the first entry.
    session.setPending({setAutomatic(false, 1), setAutomatic(true, 2)});
    spinTurns(4);
    EXPECT_TRUE(automatic->isChecked());
}

TEST_F(CompanionModelsSettingsPageTest, ARefusedAutomaticChangeSnapsBack)
{
    const auto made = controller(testSession(), settingsDependencies());
    // Without a completed sync the switch is disabled, and click() on a disabled button does
    // nothing, so the refusal would never be tried.
    made->session().setLastSync(clock.now());
    const auto built = page(made);
    auto* automatic = child<QCheckBox>(built.get(), QStringLiteral("mac-companion-automatic"));
    ASSERT_TRUE(automatic->isEnabled());
    const bool before = automatic->isChecked();
    made->beginShutdown();  // the controller now refuses every change
    automatic->click();
    // Qt has already toggled the box by the time the refusal is known, so the page must set it
    // back, and must do so before click() returns.
    EXPECT_EQ(automatic->isChecked(), before);
    EXPECT_FALSE(made->changingSettings());
}

TEST_F(CompanionModelsSettingsPageTest, TheSystemModelFolderIsChosenHereOrSetToNone)
{
    // Stored before the controller is made, so that the worker starts with the system model and
    // has a reason to check it when the folder changes.
    defaults->set(QString::fromLatin1(CompanionMacController::modelIDKey), QStringLiteral("foundation-models"));
    const auto made = settingsController();
    started(*made);  // the worker runs the system model
    const auto built = page(made);
    const QString key = QString::fromLatin1(SystemModelFolderSetting::key);
    auto* path = child<QLabel>(built.get(), QStringLiteral("companion-system-model-folder"));
    EXPECT_EQ(path->text(), SystemModelFolderSetting::defaultFolder(made->session().environment().paths));
    // The default folder is displayed although nothing is stored for the key, so the page must not
    // save what it merely shows.
    EXPECT_FALSE(defaults->stringValue(key)) << "showing the page writes nothing";

    // Taken before the choice because starting may already have checked the model. The later
    // comparison asks for more checks, not for exactly one.
    const int checks = systemModelChecks;
    QTest::mouseClick(child<QPushButton>(built.get(), QStringLiteral("companion-choose-system-model-folder")),
                      Qt::LeftButton);
    auto* dialog = built->findChild<QFileDialog*>(QStringLiteral("companion-system-model-folder-dialog"));
    ASSERT_TRUE(dialog);
    const QString chosen = scratch.path() + QStringLiteral("/models/system/");
    // The signal is emitted directly, as if a folder had been picked, so the test doesn't have to
    // operate the dialog.
    emit dialog->fileSelected(chosen);
    spinTurns(2);
    // The chosen path ends in a slash, which cleanPath removes: "models/system/" is stored and
    // shown as "models/system".
    EXPECT_EQ(defaults->stringValue(key), QDir::cleanPath(chosen));
    EXPECT_EQ(path->text(), QDir::cleanPath(chosen));
    EXPECT_GT(systemModelChecks, checks) << "a new folder makes the worker look again";

    auto* none = child<QPushButton>(built.get(), QStringLiteral("companion-no-system-model-folder"));
    QTest::mouseClick(none, Qt::LeftButton);
    // Choosing no folder stores a value of its own instead of removing the key, because a missing
    // key means the default folder, as seen at the start of this test.
    EXPECT_EQ(defaults->stringValue(key), QString::fromLatin1(SystemModelFolderSetting::noFolderValue));
    EXPECT_EQ(path->text(), QStringLiteral("mac.companion.noModelFolder"));
    EXPECT_FALSE(none->isEnabled());
}

}  // namespace
}  // namespace pellora::test
