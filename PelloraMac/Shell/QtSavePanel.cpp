/*
 * Shows a save dialog and suspends the coroutine until one shared completion is filled, by the
 * dialog finishing or by a stop request. Only an accepted dialog with a selection yields a path;
 * nothing is written to disk here.
 */
#include "PelloraMac/Shell/QtSavePanel.h"

#include "platform/foundation/Completion.h"

#include <QDir>
#include <QFileDialog>
#include <QPointer>
#include <QStandardPaths>
#include <memory>

namespace pellora {

QCoro::Task<std::optional<QString>> QtSavePanel::choosePath(Request request, std::stop_token stop)
{
    auto dialog = std::make_unique<QFileDialog>();
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setNameFilter(request.nameFilter);
    // Qt adds this to a typed name without a suffix: "library" becomes "library.json".
    dialog->setDefaultSuffix(QStringLiteral("json"));
    // The user's documents folder, not the process's working directory (wherever it was started).
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    dialog->setDirectory(!documents.isEmpty() && QDir(documents).exists() ? documents : QDir::homePath());
    dialog->selectFile(request.proposedName);

    auto answer = std::make_shared<Completion<int>>();
    QObject::connect(dialog.get(), &QDialog::finished, dialog.get(),
                     [answer](int result) { answer->complete(result); });
    const QPointer<QFileDialog> open = dialog.get();
    // The callback runs on the thread that requests the stop, or right here if that has already
    // happened, so it only completes the answer and leaves the dialog alone.
    std::stop_callback closing(stop, [answer] { answer->complete(QDialog::Rejected); });
    dialog->setWindowModality(Qt::NonModal);
    dialog->show();  // not exec(): the coroutine awaits `finished` instead

    auto waiting = answer->wait({});
    const int result = co_await std::move(waiting);
    std::optional<QString> path;
    if (open && result == QDialog::Accepted && !open->selectedFiles().isEmpty())
        path = open->selectedFiles().constFirst();
    // After a stop the dialog may still be on screen, as nothing has closed it.
    if (open)
        open->hide();
    co_return path;
}

}  // namespace pellora
