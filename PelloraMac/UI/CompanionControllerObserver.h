#pragma once

#include <QMetaObject>
#include <QObject>
#include <functional>
#include <memory>
#include <vector>

namespace pellora {

class CompanionMacController;

// Calls `changed` on every change signal of what the controller's state and derived values read:
// the controller, its session and the phones' sessions, the worker, its failure store and the
// model installers. Follows a replaced worker, new phone sessions and new installers. The call
// comes inside the signal, so views schedule their redraw from it rather than redrawing there.
class CompanionControllerObserver final : public QObject {
    Q_OBJECT

public:
    CompanionControllerObserver(std::shared_ptr<CompanionMacController> controller, std::function<void()> changed,
                                QObject* parent = nullptr);
    ~CompanionControllerObserver() override;

private:
    void observeMembers();
    void notify() { changed_(); }

    std::shared_ptr<CompanionMacController> controller_;
    std::function<void()> changed_;
    std::vector<QMetaObject::Connection> members_;
};

}  // namespace pellora
