/*
 * Builds a warning box from two localized texts and leaves it on screen without waiting for an
 * answer.
 */
#include "PelloraMac/Shell/QtAlertPresenter.h"

#include <QMessageBox>

namespace pellora {

void QtAlertPresenter::present(const QString& titleKey, const QString& hintKey)
{
    auto* box = new QMessageBox(QMessageBox::Warning, localize_(titleKey), localize_(titleKey), QMessageBox::Ok);
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(localize_(hintKey));
    // The box has no parent to delete it, so closing it is what frees it.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->show();
}

}  // namespace pellora
