#pragma once

#include <QMessageBox>
#include <QString>
#include <functional>
#include <vector>

class QWidget;

namespace pellora {

// The settings window's confirmations and alerts: a message box with the title as its text and
// the message as informative text, both plain (names may come from a catalog or a phone), opened
// with open() and answered through finished(), never exec().
namespace CompanionConfirmation {

struct Action {
    QString text;  // shown as typed
    // RejectRole is the cancel action, which Escape also chooses.
    QMessageBox::ButtonRole role = QMessageBox::AcceptRole;
    std::function<void()> run;  // may be empty: the button only closes the box
};

// Opens the box window-modal over `parent`. When it closes, by any button or Escape, the chosen
// action runs first, then `closed`. The box deletes itself once closed.
QMessageBox* open(QWidget* parent, const QString& objectName, const QString& title, const QString& message,
                  std::vector<Action> actions, std::function<void()> closed);

}  // namespace CompanionConfirmation

}  // namespace pellora
