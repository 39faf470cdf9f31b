/*
 * Checks the combo box that chooses the summary model, and the system model area beside it. Each
 * row carries a model id as its data, while the placeholder carries none, and a pick goes to the
 * controller, which accepts or refuses it. The box must then agree with the controller's
 * selectedModelID, whatever the user clicked. What is installed or stored is set up before the
 * controller, and the picker is built after the controller has started.
 */
#include "PelloraMac/UI/CompanionModelPicker.h"

#include "tests/fixtures/PelloraMac/CompanionSettingsTestSupport.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>

namespace pellora::test {
namespace {

class CompanionModelPickerTest : public SettingsFixture {
public:
    std::unique_ptr<CompanionModelPicker> picker(const std::shared_ptr<CompanionMacController>& made)
    {
        auto built = std::make_unique<CompanionModelPicker>(made, view);
        shown(built.get());
        return built;
    }
    // Static, so the parameter called view is the picker itself and not the fixture member of that
    // name, which picker() passes to the constructor.
    static QComboBox* box(const CompanionModelPicker& view)
    {
        return child<QComboBox>(&view, QStringLiteral("companion-model-picker"));
    }
    // Call it before making the controller, which takes its selected model from this key.
    void storeChoice(const QString& id) { defaults->set(QString::fromLatin1(CompanionMacController::modelIDKey), id); }
};

// Only the second model is installed, so the list has two rows and the first model must not
// appear. With no stored choice the system model is current.
TEST_F(CompanionModelPickerTest, RowsAreTheSystemModelThenTheInstalledModelsByName)
{
    install(models[1]);
    const auto made = settingsController();
    started(*made);
    const auto view = picker(made);
    EXPECT_EQ(items(box(*view)),
              (QStringList{QStringLiteral("mac.companion.foundationModels.name"), QStringLiteral("Model tiny-b")}));
    EXPECT_EQ(box(*view)->currentData().toString(), QStringLiteral("foundation-models"));
    EXPECT_EQ(box(*view)->accessibleName(), QStringLiteral("mac.companion.modelPicker"));
    // The system model is chosen: its hint and status, and a check again while it is not ready.
    EXPECT_TRUE(showing(view.get(), QStringLiteral("companion-system-model-hint")));
    EXPECT_EQ(child<QLabel>(view.get(), QStringLiteral("companion-system-model-status"))->text(),
              QStringLiteral("mac.companion.") + made->systemModelStatusKey());
    // Compares two conditions instead of expecting one, so the test holds whether or not the
    // system model is ready: the refresh button shows exactly when it isn't.
    EXPECT_EQ(made->isModelReady(), !showing(view.get(), QStringLiteral("companion-system-model-refresh")));
}

// Row 0 is the system model and row 1 the placeholder. The missing model stays selected in the
// controller, and the box must not quietly move to another choice.
TEST_F(CompanionModelPickerTest, AStoredModelThatIsNotInstalledShowsThePlaceholderWhichPicksNothing)
{
    storeChoice(models[0].id);
    const auto made = settingsController();
    started(*made);
    ASSERT_EQ(made->selectedModelID(), models[0].id);
    const auto view = picker(made);
    QComboBox* list = box(*view);
    EXPECT_EQ(items(list),
              (QStringList{QStringLiteral("mac.companion.foundationModels.name"),
                           QStringLiteral("mac.companion.chooseModel")}));
    EXPECT_EQ(list->currentIndex(), 1);
    EXPECT_FALSE(list->currentData().isValid());
    EXPECT_FALSE(showing(view.get(), QStringLiteral("companion-system-model")));

    // The whole defaults content is compared, so a write to any key would be noticed, not just one
    // to the model id.
    const QByteArray before = defaultsBytes();
    pick(list, 1);
    spinTurns(4);
    EXPECT_EQ(made->selectedModelID(), models[0].id);
    EXPECT_FALSE(made->modelOperation());
    EXPECT_EQ(defaultsBytes(), before);
    EXPECT_EQ(list->currentIndex(), 1);
}

TEST_F(CompanionModelPickerTest, ARefusedPickSnapsBackToTheStoredChoice)
{
    install(models[1]);
    const auto made = settingsController();
    started(*made);
    const auto view = picker(made);
    QComboBox* list = box(*view);
    // Confirms that the model is in the list while its folder exists; the system model takes index
    // 0.
    ASSERT_EQ(list->findData(models[1].id), 1);
    // The folder goes after the list was built: the controller refuses the model.
    ASSERT_TRUE(QDir(root + QLatin1Char('/') + models[1].revision).removeRecursively());
    pick(list, 1);
    // No event loop turn is requested between the pick and these checks: the box must be right
    // again once pick returns. The stale row is gone as well, hence -1 from findData.
    EXPECT_EQ(made->selectedModelID(), QStringLiteral("foundation-models"));
    EXPECT_EQ(list->currentData().toString(), QStringLiteral("foundation-models"));
    EXPECT_EQ(list->findData(models[1].id), -1);
}

TEST_F(CompanionModelPickerTest, AnAcceptedPickSelectsTheModelAndTheListIsDisabledWhileItIsPrepared)
{
    install(models[1]);
    const auto made = settingsController();
    started(*made);
    const auto view = picker(made);
    QComboBox* list = box(*view);
    pick(list, list->findData(models[1].id));
    EXPECT_EQ(made->selectedModelID(), models[1].id);
    EXPECT_EQ(list->currentData().toString(), models[1].id);
    // Selecting a model starts its preparation. The box is disabled on the redraw during that time
    // and enabled again on the one after the operation has ended.
    ASSERT_TRUE(made->isModelBusy());
    spinTurns(2);
    EXPECT_FALSE(list->isEnabled());
    EXPECT_FALSE(showing(view.get(), QStringLiteral("companion-system-model")));
    operationEnded(*made);
    spinTurns(4);
    EXPECT_TRUE(list->isEnabled());
}

TEST_F(CompanionModelPickerTest, CheckingTheSystemModelAgainAsksTheWorker)
{
    const auto made = settingsController();
    started(*made);
    made->session().worker().setModel(CompanionSummaryModel::foundationModels());
    // The refresh button is shown only while the model isn't ready, so the click below depends on
    // this.
    ASSERT_FALSE(made->isModelReady());
    const auto view = picker(made);
    auto* refresh = child<QPushButton>(view.get(), QStringLiteral("companion-system-model-refresh"));
    ASSERT_TRUE(refresh && refresh->isVisibleTo(view.get()));
    // Earlier steps may already have checked the system model, so the count is taken just before
    // the click and must rise by exactly one.
    const int before = systemModelChecks;
    refresh->click();
    EXPECT_EQ(systemModelChecks, before + 1);
}

}  // namespace
}  // namespace pellora::test
