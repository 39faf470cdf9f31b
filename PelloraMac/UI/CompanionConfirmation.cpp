/*
 * Builds a message box from a list of actions and returns while it is still open. Each button is
 * stored with its callback, and the finished handler finds the one that was clicked.
 */
#include "PelloraMac/UI/CompanionConfirmation.h"

#include "PelloraMac/UI/CompanionWidgets.h"

#include <QLabel>
#include <QPushButton>
#include <memory>

namespace pellora::CompanionConfirmation {

QMessageBox* open(QWidget* parent, const QString& objectName, const QString& title, const QString& message,
                  std::vector<Action> actions, std::function<void()> closed)
{
    auto* box = new QMessageBox(parent);
    box->setObjectName(objectName);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->setWindowTitle(title);
    box->setText(title);
    box->setInformativeText(message);
    box->setTextFormat(Qt::PlainText);
    // Qt hands the text format to the informative label only in some versions: set it there too.
    for (QLabel* label : box->findChildren<QLabel*>())
        label->setTextFormat(Qt::PlainText);

    auto choices = std::make_shared<std::vector<std::pair<QAbstractButton*, std::function<void()>>>>();
    for (Action& action : actions) {
        // The accessible name gets the text as typed, not the form buttonText() prepares for the
        // button face.
        QPushButton* button = box->addButton(CompanionWidgets::buttonText(action.text), action.role);
        button->setAccessibleName(action.text);
        if (action.role == QMessageBox::RejectRole)
            box->setEscapeButton(button);
        choices->emplace_back(button, std::move(action.run));
    }
    // With the box as context, the connection and the callbacks it holds go away with the box.
    QObject::connect(box, &QMessageBox::finished, box, [box, choices, closed = std::move(closed)](int) {
        const QAbstractButton* clicked = box->clickedButton();
        // At most one entry matches. If no button was clicked or its callback is empty, nothing
        // runs here, but closed is still called.
        for (const auto& [button, run] : *choices) {
            if (button == clicked && run)
                run();
        }
        if (closed)
            closed();
    });
    box->open();
    return box;
}

}  // namespace pellora::CompanionConfirmation
