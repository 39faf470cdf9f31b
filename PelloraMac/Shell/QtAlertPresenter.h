#pragma once

#include "PelloraMac/Shell/AlertPresenter.h"

#include <functional>

namespace pellora {

// A warning QMessageBox shown non-modal (no nested event loop), deleted when dismissed.
class QtAlertPresenter final : public AlertPresenter {
public:
    using Localize = std::function<QString(const QString& key)>;

    explicit QtAlertPresenter(Localize localize) : localize_(std::move(localize)) {}

    void present(const QString& titleKey, const QString& hintKey) override;

private:
    Localize localize_;
};

}  // namespace pellora
