/*
 * Tests the set-up panel: its steps for the cloud, the model and the phone, the notice, and the
 * offer to download a default model. Each test brings a controller into some state, builds a panel
 * over it and reads the result from named widgets, above all the mark of a step, which changes
 * from a numbered circle to a tick. The fixture owns the panels, so a test can destroy one while
 * the controller goes on working. Downloads run against the fixture's test server, whose requests
 * and replies the tests count or script.
 */
#include "PelloraMac/UI/CompanionSetupPanel.h"

#include "PelloraMac/UI/CompanionModelPicker.h"
#include "PelloraMac/UI/CompanionPairingDisplay.h"
#include "PelloraMac/UI/CompanionSymbolMark.h"
#include "PelloraMac/UI/CompanionSymbols.h"
#include "tests/fixtures/PelloraMac/CompanionControllerViewFixture.h"

#include <QFontInfo>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <set>

namespace pellora::test {
namespace {

// Keeps the panels it hands out, and counts in settingsOpened how often a panel asks for the
// settings.
class CompanionSetupPanelTest : public CompanionControllerViewFixture {
public:
    // The returned pointer does not own the panel; it is valid until close() or the end of the
    // test. A null picker builds the panel without one.
    CompanionSetupPanel* panel(const std::shared_ptr<CompanionMacController>& made,
                               CompanionSetupPanel::ModelPicker picker = nullptr)
    {
        auto* built = new CompanionSetupPanel(made, {[this] { ++settingsOpened; }, std::move(picker)}, view);
        panels_.emplace_back(built);
        return shown(built);
    }
    static QPushButton* button(const QWidget* root, const char* name) { return child<QPushButton>(root, name); }
    // Answers the open confirmation of the set-up's offer with the button of that text.
    static bool answerOffer(const QWidget* root, const QString& text)
    {
        for (QMessageBox* box :
             root->findChildren<QMessageBox*>(QStringLiteral("companion-setup-offer-confirmation"))) {
            // A box from an earlier press may still be a child of the panel after it was answered,
            // so hidden boxes are passed over.
            if (!box->isVisible())
                continue;
            for (QAbstractButton* choice : box->buttons()) {
                // Buttons are matched by their visible text. The function returns false if no open
                // box has such a button, so callers can assert on the result.
                if (choice->text() == text) {
                    choice->click();
                    return true;
                }
            }
        }
        return false;
    }
    static QString stepMark(const QWidget* root, int step)
    {
        // The symbol is "1.circle" for an open step 1, for example, and "checkmark.circle.fill"
        // for a finished step. The step must exist, as the mark is used at once.
        return child<CompanionSymbolMark>(root, qPrintable(QStringLiteral("companion-setup-step-%1-mark").arg(step)))
            ->symbol();
    }

    // The menu closed: its panel goes.
    void close(const QWidget* panel)
    {
        for (auto& owned : panels_) {
            // Resetting destroys the widget and leaves an empty slot in the vector. Every pointer
            // to the panel or its children dangles from here on.
            if (owned.get() == panel)
                owned.reset();
        }
    }

    int settingsOpened = 0;

private:
    // Members of this class are destroyed before those of the base fixture, so the panels are gone
    // before the environment they were built with.
    std::vector<std::unique_ptr<QWidget>> panels_;
};

TEST_F(CompanionSetupPanelTest, TheCloudStepOffersWhatTheSessionNeeds)
{
    using State = CompanionConnectionState;
    // One state of the session and what the cloud step should then show; done means that the step
    // is ticked.
    struct Case {
        const char* name;
        bool stopped;
        State state;
        const char* messageKey;
        bool accountButton;
        bool checkButton;
        bool done;
    };
    // The last two cases differ only in stopped: the same state and message no longer tick the
    // step once the session is halted, and the check button comes back. A full storage offers only
    // the check here, not the account settings.
    const Case cases[] = {
        {.name = "no account",
         .stopped = false,
         .state = State::accountUnavailable,
         .messageKey = "companion.accountUnavailable",
         .accountButton = true,
         .checkButton = true,
         .done = false},
        {.name = "storage full",
         .stopped = false,
         .state = State::failed,
         .messageKey = "companion.quotaExceeded",
         .accountButton = false,
         .checkButton = true,
         .done = false},
        {.name = "connected",
         .stopped = false,
         .state = State::connected,
         .messageKey = "companion.connected",
         .accountButton = false,
         .checkButton = false,
         .done = true},
        {.name = "stopped, reading connected",
         .stopped = true,
         .state = State::connected,
         .messageKey = "companion.connected",
         .accountButton = false,
         .checkButton = true,
         .done = false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh controller for each case, so that a halted session cannot affect the next one.
        const auto made = previewController();
        if (c.stopped)
            made->session().halt();
        // Set after the halt, so that the session really reads connected while it is stopped.
        made->session().setConnectionState(c.state);
        made->session().setMessageKey(QString::fromLatin1(c.messageKey));
        const CompanionSetupPanel* shownPanel = panel(made);

        EXPECT_EQ(child<QLabel>(shownPanel, "companion-setup-cloud-message")->text(), c.messageKey);
        QPushButton* account = button(shownPanel, "companion-open-account-settings");
        QPushButton* check = button(shownPanel, "companion-check-cloud");
        EXPECT_EQ(account->isVisibleTo(shownPanel), c.accountButton);
        EXPECT_EQ(check->isVisibleTo(shownPanel), c.checkButton);
        // The order is compared only when both buttons are visible, since a hidden one has no
        // meaningful place in the layout.
        if (c.accountButton && c.checkButton) {
            EXPECT_LT(account->x(), check->x());  // account settings first
        }
        EXPECT_EQ(stepMark(shownPanel, 1), c.done ? "checkmark.circle.fill" : "1.circle");
    }
}

TEST_F(CompanionSetupPanelTest, ACheckRunsOnceAtATimeAndOutlivesThePanel)
{
    const auto made = controller();
    made->session().setConnectionState(CompanionConnectionState::accountUnavailable);
    made->session().setMessageKey(QStringLiteral("companion.accountUnavailable"));
    // Armed before the press, so that the listing stops midway and the running check can be
    // observed.
    connector->listingHold.armed = true;
    CompanionSetupPanel* shownPanel = panel(made);
    QPushButton* check = button(shownPanel, "companion-check-cloud");

    QTest::mouseClick(check, Qt::LeftButton);
    // No turn of the event loop lies between the press and this check, so the panel has to lock
    // itself within the click.
    EXPECT_TRUE(shownPanel->isCheckingAccount());
    EXPECT_FALSE(check->isEnabled());
    ASSERT_TRUE(spinUntil([&] { return connector->listingHold.isHeld(); }));
    // Pressed again while the first listing is held. The button is disabled, so the count below
    // must stay at 1.
    QTest::mouseClick(check, Qt::LeftButton);
    spinTurns(5);
    EXPECT_EQ(connector->listingTimes.size(), 1u);

    connector->listingHold.release();
    ASSERT_TRUE(spinUntil([&] { return !shownPanel->isCheckingAccount(); }));
    EXPECT_TRUE(check->isEnabled());

    // Closing the menu right after the press leaves the check to run to its end.
    connector->listingHold.armed = true;
    QTest::mouseClick(check, Qt::LeftButton);
    // No turn has run since the press, so the check has to get by without the panel from its very
    // start. Neither shownPanel nor check may be used after this.
    close(shownPanel);
    ASSERT_TRUE(spinUntil([&] { return connector->listingHold.isHeld(); }));
    connector->listingHold.release();
    // Two listings in all, and no refresh task left, mean that the second check ran to its end
    // without a panel.
    EXPECT_TRUE(spinUntil([&] { return connector->listingTimes.size() == 2 && !made->session().refreshTask(); }));
    // The outcome has to land in the session itself, where a panel opened later will find it.
    EXPECT_EQ(made->session().connectionState(), CompanionConnectionState::connected);
}

TEST_F(CompanionSetupPanelTest, StepsTickAsTheMacGetsReady)
{
    const auto made = previewController();  // its model is ready
    made->session().setConnectionState(CompanionConnectionState::connected);
    const CompanionSetupPanel* shownPanel = panel(made);
    // Step 1 is done through the connection and step 2 through the ready model, while step 3 still
    // waits and shows its number.
    EXPECT_EQ(stepMark(shownPanel, 1), "checkmark.circle.fill");
    EXPECT_EQ(stepMark(shownPanel, 2), "checkmark.circle.fill");
    EXPECT_EQ(stepMark(shownPanel, 3), "3.circle");
    EXPECT_EQ(child<CompanionSymbolMark>(shownPanel, "companion-setup-step-2-mark")->color(),
              CompanionSymbols::successColor());
    EXPECT_TRUE(showing(shownPanel, "companion-pairing"));
    EXPECT_TRUE(showing(shownPanel, "mac-companion-pairing-show"));

    // Changes the session under an open panel, so the tick on step 3 shows that the panel follows
    // without being rebuilt.
    select(made->session(), true);
    spinTurns(3);
    EXPECT_EQ(stepMark(shownPanel, 3), "checkmark.circle.fill");
    EXPECT_TRUE(showing(shownPanel, "companion-pairing"));  // the detail stays
}

TEST_F(CompanionSetupPanelTest, TheNoticeShowsOnlyWhileTheControllerHasOne)
{
    CompanionMacController::Dependencies withoutLoginItem = dependencies();
    withoutLoginItem.loginItem = nullptr;  // every change fails
    const auto made = controller(primary(), std::move(withoutLoginItem));
    const CompanionSetupPanel* shownPanel = panel(made);
    EXPECT_FALSE(showing(shownPanel, "companion-setup-notice"));

    // The controller sets its notice key during the call, so it is checked at once; the label
    // follows after some turns and puts "mac.companion." in front of the key.
    made->setLoginItemEnabled(true);
    ASSERT_EQ(made->noticeKey(), QStringLiteral("loginFailure"));
    spinTurns(3);
    EXPECT_TRUE(showing(shownPanel, "companion-setup-notice"));
    EXPECT_EQ(child<QLabel>(shownPanel, "companion-setup-notice")->text(), "mac.companion.loginFailure");
    // The notice comes in addition to the privacy text and does not take its place.
    EXPECT_TRUE(showing(shownPanel, "companion-setup-privacy-text"));
}

TEST_F(CompanionSetupPanelTest, TheModelStepHoldsThePickerAndTheWayToTheSettings)
{
    const auto made = previewController();
    const CompanionSetupPanel* shownPanel = panel(made, [](QWidget* parent) {
        // Given the parent from the panel, the picker is owned by Qt's object tree and needs no
        // other owner.
        auto* picker = new QWidget(parent);
        picker->setObjectName(QStringLiteral("companion-model-picker"));
        return picker;
    });
    // The inner lookup finds the model step and the outer one searches only inside it, so a picker
    // placed elsewhere in the panel would fail.
    EXPECT_TRUE(child(child(shownPanel, "companion-setup-model"), "companion-model-picker"));
    QPushButton* manage = button(shownPanel, "companion-manage-models");
    // The key is followed by an ellipsis character, U+2026, not by three dots.
    EXPECT_EQ(manage->accessibleName(), QStringLiteral("mac.companion.manageModels") + QChar(0x2026));
    QTest::mouseClick(manage, Qt::LeftButton);
    EXPECT_EQ(settingsOpened, 1);
}

// One panel, one button size: the cloud step's buttons, the offer, the model picker's "Check
// Again" and the pairing display's button are all at the small control size.
TEST_F(CompanionSetupPanelTest, EveryButtonOfThePanelHasOneSize)
{
    // Written before the controller is made, so that it starts with this model as its choice.
    defaults->set(QString::fromLatin1(CompanionMacController::modelIDKey), QStringLiteral("foundation-models"));
    const auto made = controller();
    made->session().setConnectionState(CompanionConnectionState::accountUnavailable);
    made->session().setMessageKey(QStringLiteral("companion.accountUnavailable"));
    CompanionSetupPanel* shownPanel
        = panel(made, [this, made](QWidget* parent) { return new CompanionModelPicker(made, view, parent); });
    // A set keeps each size once, so a single entry at the end means that all the visible buttons
    // agree.
    std::set<qreal> sizes;
    QStringList names;
    for (const QPushButton* shownButton : shownPanel->findChildren<QPushButton*>())
        if (shownButton->isVisibleTo(shownPanel)) {
            // QFontInfo reports the size of the font actually in use, which can differ from the
            // one requested.
            sizes.insert(QFontInfo(shownButton->font()).pointSizeF());
            names.append(shownButton->objectName());
        }
    // Guards the comparison below, which would say little if only one or two buttons were visible.
    EXPECT_GE(names.size(), 3) << qPrintable(names.join(u' '));
    EXPECT_EQ(sizes.size(), 1u) << qPrintable(names.join(u' '));
}

// A fresh home: no model is usable, so the model step offers the catalog's default model by name
// and size; one click and a confirmation later it downloads from the hub and becomes the choice.
TEST_F(CompanionSetupPanelTest, WithNoUsableModelTheStepOffersTheDefaultModel)
{
    defaults->set(QString::fromLatin1(CompanionMacController::modelIDKey), QStringLiteral("foundation-models"));
    const auto made = controller();
    started(*made);
    // The offer depends on there being no usable model, so the test stops here if one is ready.
    ASSERT_FALSE(made->isModelReady());
    CompanionSetupPanel* shownPanel = panel(made);
    const CompanionModelDescriptor model = made->catalog().defaultModel();
    QPushButton* offer = button(shownPanel, "companion-setup-offer-download");
    ASSERT_TRUE(offer);
    EXPECT_TRUE(offer->isVisibleTo(shownPanel));
    // Texts are the keys here: the format's arguments follow it.
    EXPECT_EQ(offer->accessibleName(), QStringLiteral("mac.companion.downloadDefaultModel"));
    EXPECT_FALSE(showing(shownPanel, "companion-setup-offer-progress"));

    // Going back downloads nothing.
    QTest::mouseClick(offer, Qt::LeftButton);
    const QMessageBox* box = shownPanel->findChild<QMessageBox*>(QStringLiteral("companion-setup-offer-confirmation"));
    ASSERT_TRUE(box);
    // Only the first line is compared: section 0 to 0 is the text before the first line break,
    // which is the model's name.
    EXPECT_EQ(box->informativeText().section(u'\n', 0, 0), model.displayName);
    ASSERT_TRUE(answerOffer(shownPanel, QStringLiteral("mac.companion.back")));
    // Gives a download started by mistake the time to reach the server before the requests are
    // counted.
    spinTurns(4);
    EXPECT_EQ(modelRequests(), 0);

    // The second press asks again, and answerOffer picks the box that is visible now.
    QTest::mouseClick(offer, Qt::LeftButton);
    ASSERT_TRUE(answerOffer(shownPanel, QStringLiteral("mac.companion.download")));
    operationEnded(*made);
    spinTurns(4);
    EXPECT_GT(modelRequests(), 0);
    EXPECT_EQ(made->installers().at(model.id)->status(), CompanionModelInstaller::Status::ready);
    // The downloaded model also has to replace the choice stored in the defaults at the start of
    // the test.
    EXPECT_EQ(made->selectedModelID(), model.id);
    EXPECT_TRUE(made->isModelReady());
    EXPECT_EQ(stepMark(shownPanel, 2), QStringLiteral("checkmark.circle.fill"));
    EXPECT_FALSE(showing(shownPanel, "companion-setup-offer"));
}

TEST_F(CompanionSetupPanelTest, TheOfferShowsTheDownloadWithItsBytes)
{
    defaults->set(QString::fromLatin1(CompanionMacController::modelIDKey), QStringLiteral("foundation-models"));
    // The hub sends a byte of each file, then stalls until the transfer is paused.
    server.setHandler([this](const HttpTestRequest& request) {
        // A request is recognised by its ending, "/revision/path", so the handler does not depend
        // on the rest of the address.
        for (const TestModel& model : models)
            for (const auto& [path, content] : model.files)
                if (request.target.endsWith(("/" + model.revision + "/" + path).toUtf8())) {
                    HttpTestResponse response = HttpTestResponse::withStatus(200, content);
                    // The stall keeps the installer in its downloading state, which a small file
                    // would otherwise leave too quickly to be seen.
                    response.stallAfterBodyBytes = 1;
                    return response;
                }
        // Whatever does not belong to one of the fixture's models is answered as not found.
        return HttpTestResponse::withStatus(404);
    });
    const auto made = controller();
    started(*made);
    CompanionSetupPanel* shownPanel = panel(made);
    QTest::mouseClick(button(shownPanel, "companion-setup-offer-download"), Qt::LeftButton);
    ASSERT_TRUE(answerOffer(shownPanel, QStringLiteral("mac.companion.download")));
    // The click only starts the operation, so the installer's status is awaited before the panel
    // is examined.
    ASSERT_TRUE(spinUntil([&] {
        return made->installer(made->catalog().defaultModel()).status() == CompanionModelInstaller::Status::downloading;
    }));
    spinTurns(4);
    // During the transfer the progress takes the place of the download button.
    EXPECT_FALSE(showing(shownPanel, "companion-setup-offer-download"));
    EXPECT_TRUE(showing(shownPanel, "companion-setup-offer-progress"));
    const QString status = child<QLabel>(shownPanel, "companion-setup-offer-status")->text();
    // Only the key is looked for, because the byte figures are formatted into the same text.
    EXPECT_TRUE(status.contains(QStringLiteral("mac.companion.downloadBytes"))) << status.toStdString();

    // Paused on the installer and not through the panel, so the panel has to notice the change by
    // itself.
    made->installer(made->catalog().defaultModel()).pause();
    ASSERT_TRUE(spinUntil([&] {
        return made->installer(made->catalog().defaultModel()).status() == CompanionModelInstaller::Status::paused;
    }));
    spinTurns(4);
    // After a pause the button is back, and the status line changes from the bytes to the hint
    // about the pause.
    EXPECT_TRUE(showing(shownPanel, "companion-setup-offer-download"));
    EXPECT_EQ(child<QLabel>(shownPanel, "companion-setup-offer-status")->text(),
              QStringLiteral("mac.companion.downloadPausedHint"));
}

TEST_F(CompanionSetupPanelTest, NoOfferWithTheFallbackCatalogOrAReadyModel)
{
    const auto fallback = controller(true);
    started(*fallback);
    // Passes whether the offer was never built or is merely hidden, since showing() is false in
    // both cases.
    EXPECT_FALSE(showing(panel(fallback), "companion-setup-offer"));
    // The preview's model is ready, so here it is the model and not the catalog that rules out the
    // offer.
    EXPECT_FALSE(showing(panel(previewController()), "companion-setup-offer"));
}

}  // namespace
}  // namespace pellora::test
