#pragma once

#include "PelloraMac/UI/CompanionViewEnvironment.h"
#include "platform/system/CloudServerPasswords.h"

#include <QDialog>
#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace pellora {

class CloudContainer;
struct CloudAccount;

// The cloud account of this computer, as the container's account file records it: signed in or
// not, as whom, on which server. Signs in by a name, to the embedded service or (with "Use a
// server") to a record server by its address, an optional CA certificate and a password, or signs
// out; what goes wrong is said in words below the fields. A server sign-in is checked against the
// server off the main thread before anything is written; its password goes to the device secret
// store, never to the account file. Every process watching the container (the companion's session
// among them) learns of the change from the file.
class CompanionAccountSheet final : public QDialog {
    Q_OBJECT

public:
    // How a server sign-in reaches the server and where its password is kept.
    struct ServerAccess {
        // Connects once; throws CloudError as PostgresCloudBackend::checkSignIn does. Called on a
        // worker thread.
        std::function<void(const CloudServerAddress&, const QByteArray&)> check;
        CloudServerPasswords passwords;

        // The real server and this user's device secret store.
        static ServerAccess standard();
    };

    CompanionAccountSheet(CloudContainer& container, const CompanionViewEnvironment& environment,
                          QWidget* parent = nullptr, ServerAccess server = ServerAccess::standard());

    // One sheet per window: raised again when open, else made and shown.
    static CompanionAccountSheet* open(CloudContainer& container, const CompanionViewEnvironment& environment,
                                       QWidget* parent);

    // Reads the account file anew and shows it.
    void reload();

    // True while a server sign-in is being checked.
    bool isSigningIn() const { return signingIn_; }

private:
    void signIn();
    void signInToServer(const QString& name);
    void signOut();
    // Writes the account file; false (and the error shown) when it could not be written.
    bool write(const CloudAccount& account, const std::optional<QByteArray>& password = std::nullopt);
    void showError(const char* part);
    void setSigningIn(bool signingIn);

    CloudContainer& container_;
    const CompanionViewEnvironment& environment_;
    QLabel* status_;
    QLabel* user_;
    QLabel* userLabel_;
    QLabel* server_;
    QLineEdit* name_;
    QCheckBox* useServer_;
    QWidget* serverFields_;
    QLineEdit* address_;
    QLineEdit* caFile_;
    QLineEdit* password_;
    QPushButton* signIn_;
    QPushButton* signOut_;
    QLabel* error_;
    ServerAccess serverAccess_;
    bool signingIn_ = false;
};

}  // namespace pellora
