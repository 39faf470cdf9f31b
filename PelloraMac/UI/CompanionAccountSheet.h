#pragma once

#include "PelloraMac/UI/CompanionViewEnvironment.h"

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

namespace pellora {

class CloudContainer;
struct CloudAccount;

// The cloud account of this computer, as the container's account file records it: signed in or
// not, as whom, on which server. Signs in to the embedded service by a name, or signs out; what
// goes wrong is said in words below the fields. Every process watching the container (the
// companion's session among them) learns of the change from the file.
class CompanionAccountSheet final : public QDialog {
    Q_OBJECT

public:
    CompanionAccountSheet(CloudContainer& container, const CompanionViewEnvironment& environment,
                          QWidget* parent = nullptr);

    // One sheet per window: raised again when open, else made and shown.
    static CompanionAccountSheet* open(CloudContainer& container, const CompanionViewEnvironment& environment,
                                       QWidget* parent);

    // Reads the account file anew and shows it.
    void reload();

private:
    void signIn();
    void signOut();
    // Writes the account file; false (and the error shown) when it could not be written.
    bool write(const CloudAccount& account);
    void showError(const char* part);

    CloudContainer& container_;
    const CompanionViewEnvironment& environment_;
    QLabel* status_;
    QLabel* user_;
    QLabel* userLabel_;
    QLabel* server_;
    QLineEdit* name_;
    QPushButton* signIn_;
    QPushButton* signOut_;
    QLabel* error_;
};

}  // namespace pellora
