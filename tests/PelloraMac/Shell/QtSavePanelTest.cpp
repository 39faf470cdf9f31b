/*
 * Opens the real save dialog and answers it the way a user would, by accepting or rejecting it, or
 * ends it from outside with a stop token. choosePath() gives a task, so each test first spins the
 * event loop until the dialog is visible, acts on it, and only then awaits the answer.
 */
#include "PelloraMac/Shell/QtSavePanel.h"

#include "tests/support/AsyncTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QPointer>
#include <QStandardPaths>
#include <gtest/gtest.h>

namespace pellora::test {
namespace {

QFileDialog* openDialog()
{
    // The dialog is looked up among the application's top-level widgets, since the panel is only
    // asked for a path here. A hidden one doesn't count, so a null result means that none is on
    // screen.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<QFileDialog*>(widget); dialog && dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

const SavePanel::Request request{QStringLiteral("Pellora-library.json"), QStringLiteral("JSON (*.json)")};

TEST(QtSavePanelTest, TheAcceptedPathIsTheAnswer)
{
    ScratchDirectory scratch;
    QtSavePanel panel;
    auto asking = panel.choosePath(request, {});
    ASSERT_TRUE(spinUntil([] { return openDialog() != nullptr; }));
    QFileDialog* dialog = openDialog();
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(dialog->nameFilters(), QStringList{"JSON (*.json)"});
    EXPECT_FALSE(dialog->isModal());
    // In the documents folder (the home where there is none), whatever the working directory.
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    EXPECT_EQ(dialog->directory().absolutePath(),
              QDir(QDir(documents).exists() ? documents : QDir::homePath()).absolutePath());
    dialog->setDirectory(scratch.path());
    dialog->selectFile(scratch.file("chosen.json"));
    // accept() is protected in QFileDialog but public in QDialog. It is virtual, so the call
    // through the base still runs the file dialog's own version.
    static_cast<QDialog*>(dialog)->accept();
    const std::optional<QString> path = awaitTask(std::move(asking));
    ASSERT_TRUE(path);
    EXPECT_TRUE(path->endsWith("/chosen.json"));
    EXPECT_EQ(openDialog(), nullptr);
}

TEST(QtSavePanelTest, ACancelOrAStopAnswersNothing)
{
    QtSavePanel panel;
    auto cancelled = panel.choosePath(request, {});
    ASSERT_TRUE(spinUntil([] { return openDialog() != nullptr; }));
    openDialog()->reject();
    EXPECT_EQ(awaitTask(std::move(cancelled)), std::nullopt);

    std::stop_source closing;
    auto stopped = panel.choosePath(request, closing.get_token());
    ASSERT_TRUE(spinUntil([] { return openDialog() != nullptr; }));
    // A stop must give the same empty answer as a cancel and also take the dialog off the screen.
    closing.request_stop();
    EXPECT_EQ(awaitTask(std::move(stopped)), std::nullopt);
    EXPECT_EQ(openDialog(), nullptr);
}

}  // namespace
}  // namespace pellora::test
