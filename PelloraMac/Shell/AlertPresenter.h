#pragma once

#include <QString>

namespace pellora {

// Tells the user something went wrong, without blocking: the call returns at once and the alert
// stays until dismissed. Texts are localisation keys.
class AlertPresenter {
public:
    virtual ~AlertPresenter() = default;
    virtual void present(const QString& titleKey, const QString& hintKey) = 0;
};

}  // namespace pellora
