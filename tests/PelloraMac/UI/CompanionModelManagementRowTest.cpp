/*
 * Builds the model management list on a controller, brings installers and model folders into
 * chosen states, and checks what the rows then show, enable and ask. Each test makes the
 * controller first and the list second, and finds widgets by object names that end in the model
 * id. Redraws are scheduled rather than immediate, so spinTurns runs the event loop between a
 * change of state and the next look at a row. A second fixture replaces the catalog with a single
 * model of known size and chosen name, for the tests that compare exact text. Expected texts are
 * the localization keys themselves.
 */
#include "PelloraMac/UI/CompanionModelManagementRow.h"

#include "PelloraMac/UI/CompanionModelManagement.h"
#include "PelloraMac/UI/CompanionSymbols.h"
#include "PelloraMac/UI/CompanionWidgets.h"
#include "tests/fixtures/PelloraMac/CompanionSettingsTestSupport.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

namespace pellora::test {
namespace {

using Status = CompanionModelInstaller::Status;

class CompanionModelManagementRowTest : public SettingsFixture {
public:
    // The list is shown before it is returned, because the tests ask about visibility. The caller
    // owns the list and must hold it for as long as it uses a row or button found inside it.
    std::unique_ptr<CompanionModelManagement> list(const std::shared_ptr<CompanionMacController>& made)
    {
        auto built = std::make_unique<CompanionModelManagement>(made, view);
        shown(built.get());
        return built;
    }
    // Matches on the model id and gives null when the list has no such row, so callers assert the
    // result before using it.
    static CompanionModelManagementRow* rowOf(const CompanionModelManagement& management, const QString& id)
    {
        for (CompanionModelManagementRow* row : management.rows())
            if (row->model().id == id)
                return row;
        return nullptr;
    }
    // What the row offers now: the visible parts of its status area and header, by name.
    static QStringList offered(const CompanionModelManagementRow& row)
    {
        const QString id = row.model().id;
        QStringList parts;
        // Every literal ends in the dash that joins it to the id; chopped(1) drops that dash for
        // the result. With the id "x", "companion-pause-" looks up "companion-pause-x" and reports
        // "companion-pause". The result follows the order of this array, not the layout on screen,
        // so the expected lists below must be written in the same order.
        for (const char* name : {"companion-model-installed-", "companion-delete-", "companion-model-failure-",
                                 "companion-model-downloading-", "companion-pause-", "companion-model-verifying-",
                                 "companion-model-paused-", "companion-download-"}) {
            if (showing(&row, QString::fromLatin1(name) + id))
                parts << QString::fromLatin1(name).chopped(1);
        }
        return parts;
    }
    // A label answers with its text, a button with its accessible name. When neither has the
    // object name the result is an empty string, so a comparison with a real key fails instead of
    // dereferencing null.
    static QString textOf(const QWidget& row, const QString& name)
    {
        if (const auto* label = child<QLabel>(&row, name))
            return label->text();
        if (const auto* button = child<QPushButton>(&row, name))
            return button->accessibleName();
        return QString();
    }
};

TEST_F(CompanionModelManagementRowTest, EachInstallerStateOffersWhatItAllows)
{
    const TestModel& model = models.front();
    const struct {
        const char* name;
        Status status;
        // Handed to the transport before the controller is made; together with plenty of free
        // space it produces the network failure rather than the disk one.
        bool refuses;
        // Either 0, which makes the download fail for space, or 1 shifted by 40, about 1.1e12
        // bytes, which is ample. The shift is done in qint64 because 40 exceeds the width of a
        // 32-bit int.
        qint64 freeBytes;
        // Whether the model's folder is put in place after the installer has reached its status.
        bool folder;
        QStringList offered;
        // Null where the row must have no download button; the text check is then skipped and the
        // offered list alone covers the absence.
        const char* downloadKey;
        // Null unless a failure label is expected, in which case its text and its color are both
        // checked.
        const char* failureKey;
    } cases[] = {
        {.name = "missing",
         .status = Status::missing,
         .refuses = false,
         .freeBytes = qint64(1) << 40,
         .folder = false,
         .offered = {"companion-download"},
         .downloadKey = "mac.companion.download",
         .failureKey = nullptr},
        {.name = "downloading",
         .status = Status::downloading,
         .refuses = false,
         .freeBytes = qint64(1) << 40,
         .folder = false,
         .offered = {"companion-model-downloading", "companion-pause"},
         .downloadKey = nullptr,
         .failureKey = nullptr},
        {.name = "paused",
         .status = Status::paused,
         .refuses = false,
         .freeBytes = qint64(1) << 40,
         .folder = false,
         .offered = {"companion-model-paused", "companion-download"},
         .downloadKey = "mac.companion.resumeDownload",
         .failureKey = nullptr},
        {.name = "failed for space",
         .status = Status::failed,
         .refuses = false,
         .freeBytes = 0,
         .folder = false,
         .offered = {"companion-model-failure", "companion-download"},
         .downloadKey = "mac.companion.download",
         .failureKey = "mac.companion.diskFull"},
        {.name = "failed on the network",
         .status = Status::failed,
         .refuses = true,
         .freeBytes = qint64(1) << 40,
         .folder = false,
         .offered = {"companion-model-failure", "companion-download"},
         .downloadKey = "mac.companion.download",
         .failureKey = "mac.companion.downloadNetwork"},
        // The folder counts even under a failed installer: delete, nothing below.
        {.name = "failed with a folder",
         .status = Status::failed,
         .refuses = true,
         .freeBytes = qint64(1) << 40,
         .folder = true,
         .offered = {"companion-model-installed", "companion-delete", "companion-model-failure"},
         .downloadKey = nullptr,
         .failureKey = "mac.companion.downloadNetwork"},
    };
    // Incremented before use, so the six cases run in models-1 to models-6. With a root of its
    // own, no case can see the folder or partial download that an earlier one left behind.
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        root = scratch.path() + QStringLiteral("/models-") + QString::number(++index);
        transport->refuses = c.refuses;
        freeSpace->bytes = c.freeBytes;
        // Made only after root, transport and free space are set for this case, so that the
        // controller and its installers work under these conditions from the start.
        const auto made = settingsController();
        const auto management = list(made);
        CompanionModelManagementRow* row = rowOf(*management, model.id);
        ASSERT_TRUE(row);
        // A new installer with nothing on disk already counts as missing, so that case needs no
        // driving.
        if (c.status != Status::missing)
            driveInstaller(*made, model, c.status);
        // The folder comes after the failure, so that a failed status and an installed model hold
        // at the same time.
        if (c.folder)
            install(model);
        // A folder that appears on disk is no change of the installer's status, so the row is told
        // to look again; the turns that follow let the scheduled redraw run.
        row->scheduleRedraw();
        spinTurns(4);
        EXPECT_EQ(offered(*row), c.offered);
        if (c.downloadKey) {
            EXPECT_EQ(textOf(*row, QStringLiteral("companion-download-") + model.id),
                      QString::fromLatin1(c.downloadKey));
        }
        if (c.failureKey) {
            auto* failure = child<QLabel>(row, QStringLiteral("companion-model-failure-") + model.id);
            EXPECT_EQ(failure->text(), QString::fromLatin1(c.failureKey));
            // The expected color is worked out from the label's own background, so the check holds
            // in a light or a dark appearance alike.
            EXPECT_EQ(failure->palette().color(QPalette::WindowText),
                      CompanionWidgets::legible(CompanionSymbols::warningColor(),
                                                failure->palette().color(QPalette::Window)));
        }
        if (c.status == Status::paused) {
            EXPECT_EQ(textOf(*row, QStringLiteral("companion-model-paused-") + model.id),
                      QStringLiteral("mac.companion.downloadPausedHint"));
        }
        // This case would otherwise end with a transfer still under way. It is paused, and the
        // pause awaited, before the list and the controller go out of scope at the end of the
        // pass.
        if (c.status == Status::downloading) {
            made->installer(*made->catalog().descriptor(model.id)).pause();
            ASSERT_TRUE(spinUntil([&] { return made->installers().at(model.id)->status() == Status::paused; }));
        }
    }
}

// Two models are needed: the installed one supplies a delete button and the downloading one a
// pause button. Pausing must stay possible, while deleting and resuming have to wait for the
// controller.
TEST_F(CompanionModelManagementRowTest, WhileTheControllerIsBusyOnlyPauseStaysEnabled)
{
    install(models[1]);
    const auto made = settingsController();  // preparing until started: busy
    const auto management = list(made);
    driveInstaller(*made, models[0], Status::downloading);
    spinTurns(4);
    // Checked first because the disabled buttons below mean nothing unless the controller really
    // is busy.
    ASSERT_TRUE(made->isModelBusy());
    EXPECT_TRUE(child<QPushButton>(management.get(), QStringLiteral("companion-pause-") + models[0].id)->isEnabled());
    EXPECT_FALSE(child<QPushButton>(management.get(), QStringLiteral("companion-delete-") + models[1].id)->isEnabled());

    child<QPushButton>(management.get(), QStringLiteral("companion-pause-") + models[0].id)->click();
    ASSERT_TRUE(spinUntil([&] { return made->installers().at(models[0].id)->status() == Status::paused; }));
    spinTurns(4);
    // The same button serves for download and resume. It takes the place of pause once the
    // installer is paused, but stays disabled because started was never called and the controller
    // is still preparing.
    EXPECT_FALSE(
        child<QPushButton>(management.get(), QStringLiteral("companion-download-") + models[0].id)->isEnabled());
}

// Covers two controllers that can't download: the preview lists each model with its button visible
// but disabled, while the fallback catalog yields an empty list.
TEST_F(CompanionModelManagementRowTest, APreviewShowsTheDownloadDisabledAndTheFallbackCatalogNoRow)
{
    const auto preview = previewController();
    started(*preview);
    const auto previewList = list(preview);
    EXPECT_EQ(previewList->rows().size(), models.size());
    auto* download = child<QPushButton>(previewList.get(), QStringLiteral("companion-download-") + models[0].id);
    // isVisibleTo asks whether the button would be seen inside the list, whatever the state of the
    // window around it. The null test comes first because the pointer is used right after.
    ASSERT_TRUE(download && download->isVisibleTo(previewList.get()));
    EXPECT_FALSE(download->isEnabled());

    const auto fallback = settingsController(true);
    ASSERT_TRUE(fallback->usesFallbackCatalog());
    EXPECT_TRUE(list(fallback)->rows().empty());
}

// Inherits the list and lookup helpers. The tests of the base fixture are not run again, since
// googletest ties each TEST_F to the one class it names.
class CompanionModelManagementCatalogTest : public CompanionModelManagementRowTest {
public:
    // One model of 1.5e9 bytes, 16 GB recommended, unverified, under the given name.
    QByteArray catalogNamed(const QString& name) const
    {
        // A copy of the first model's entry with only some fields replaced. The id and revision
        // stay as they were, so models[0] still finds the row, its widgets and its folder.
        nlohmann::ordered_json entry = models.front().entry();
        entry["displayName"] = name.toStdString();
        entry["recommendedMemoryGigabytes"] = 16;
        entry["verified"] = false;
        // The two sizes add up to 1,500,000,000 bytes, which the row shows as 1.5 GB in decimal
        // units. Changing either number changes the text expected by the tests below.
        entry["files"] = nlohmann::ordered_json::array(
            {{{"path", "config.json"}, {"bytes", 500000000}, {"sha256", std::string(64, 'a')}},
             {{"path", "model.safetensors"}, {"bytes", 1000000000}, {"sha256", std::string(64, 'b')}}});
        // The default id has to name the only entry. json::array is spelled out so that a list of
        // one element stays an array.
        const nlohmann::ordered_json document{{"defaultModelID", models.front().id.toStdString()},
                                              {"models", nlohmann::ordered_json::array({entry})}};
        return QByteArray::fromStdString(document.dump());
    }
    std::shared_ptr<CompanionMacController> withName(const QString& name)
    {
        // The catalog is replaced in the dependencies before they are moved into the controller.
        // The wait for started matters too, because the buttons of a busy controller are disabled
        // and a click on them does nothing.
        CompanionMacController::Dependencies made = settingsDependencies();
        made.catalogData = catalogNamed(name);
        const auto built = controller(primary(), std::move(made));
        started(*built);
        return built;
    }
};

TEST_F(CompanionModelManagementCatalogTest, TheSizeLineJoinsTheFileSizeAndTheMemory)
{
    const auto made = withName(QStringLiteral("Big"));
    const auto management = list(made);
    CompanionModelManagementRow* row = management->rows().at(0);
    EXPECT_EQ(row->sizeText(), QStringLiteral("1.5 GB \u00B7 mac.companion.recommendedMemory 16"));
    EXPECT_EQ(textOf(*row, QStringLiteral("companion-model-size-") + models[0].id), row->sizeText());
    EXPECT_TRUE(showing(row, QStringLiteral("companion-model-unverified-") + models[0].id));
}

TEST_F(CompanionModelManagementCatalogTest, AModelNameIsShownAsTypedInItsRowAndBothAlerts)
{
    // The ampersand and the tags are the point of this name: a label that detects rich text would
    // render the x in bold and drop the tags, instead of showing what was typed.
    const QString name = QStringLiteral("R&D <b>x</b>");
    const auto made = withName(name);
    install(models[0]);
    const auto management = list(made);
    CompanionModelManagementRow* row = management->rows().at(0);
    const QString id = models[0].id;
    auto* label = child<QLabel>(row, QStringLiteral("companion-model-name-") + id);
    EXPECT_EQ(label->text(), name);
    EXPECT_EQ(label->textFormat(), Qt::PlainText);

    // Looks at every label inside the box, including those QMessageBox creates itself, so that no
    // part of the alert can interpret the name as markup.
    const auto expectPlainMessage = [&](QMessageBox* box, const QString& message) {
        ASSERT_TRUE(box);
        EXPECT_EQ(box->informativeText(), message);
        for (const QLabel* part : box->findChildren<QLabel*>())
            EXPECT_EQ(part->textFormat(), Qt::PlainText) << part->objectName().toStdString();
    };

    child<QPushButton>(row, QStringLiteral("companion-delete-") + id)->click();
    QMessageBox* removal = openBox(row, QStringLiteral("companion-delete-confirmation-") + id);
    expectPlainMessage(removal, name + QStringLiteral("\nmac.companion.deleteModelHint"));
    EXPECT_EQ(removal->text(), QStringLiteral("mac.companion.deleteModelTitle"));
    // Backing out must reset the row's flag and leave the folder alone; both are checked next.
    boxButton(removal, QStringLiteral("mac.companion.back"))->click();
    spinTurns(4);
    EXPECT_FALSE(row->deletesModel());
    EXPECT_TRUE(QDir(root + QLatin1Char('/') + models[0].revision).exists());

    // With the folder gone the row has to offer the download again, which leads to the second
    // alert without a second controller.
    QDir(root + QLatin1Char('/') + models[0].revision).removeRecursively();
    row->scheduleRedraw();
    spinTurns(4);
    child<QPushButton>(row, QStringLiteral("companion-download-") + id)->click();
    QMessageBox* download = openBox(row, QStringLiteral("companion-download-confirmation-") + id);
    expectPlainMessage(download, name + QStringLiteral("\n1.5 GB\nmac.companion.recommendedMemory 16"));
    // Escape is the cancel button: nothing is downloaded and the flag resets.
    QTest::keyClick(download, Qt::Key_Escape);
    spinTurns(4);
    EXPECT_FALSE(row->confirmsDownload());
    EXPECT_FALSE(made->modelOperation());
    EXPECT_EQ(made->installers().at(id)->status(), Status::missing);
}

TEST_F(CompanionModelManagementRowTest, ConfirmingTheDownloadAsksTheController)
{
    // Unlike the busy test, this one waits for the start, since the download button is enabled
    // only once the controller is idle.
    const auto made = settingsController();
    started(*made);
    const auto management = list(made);
    const QString id = models[0].id;
    child<QPushButton>(management.get(), QStringLiteral("companion-download-") + id)->click();
    QMessageBox* box = openBox(management.get(), QStringLiteral("companion-download-confirmation-") + id);
    ASSERT_TRUE(box);
    // Clicks the button inside the alert, which carries the same key as the one in the row. Only
    // this second click may start the installer.
    boxButton(box, QStringLiteral("mac.companion.download"))->click();
    ASSERT_TRUE(spinUntil([&] { return made->installers().at(id)->status() == Status::downloading; }));
    EXPECT_TRUE(made->modelOperation());
    spinTurns(4);
    EXPECT_TRUE(showing(management.get(), QStringLiteral("companion-model-downloading-") + id));
    // Pausing stops the transfer, and operationEnded then sees the controller's operation through
    // before the test tears everything down.
    made->installers().at(id)->pause();
    operationEnded(*made);
}

}  // namespace
}  // namespace pellora::test
