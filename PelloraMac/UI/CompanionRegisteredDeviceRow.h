#pragma once

#include "PelloraMac/UI/CompanionViewEnvironment.h"

#include <QWidget>
#include <memory>

class QCheckBox;
class QLabel;
class QPushButton;

namespace pellora {

class CompanionRedraw;
class CompanionSession;

// One phone paired with this computer: its name and short id, its open requests, its automatic
// switch and a confirmed disconnect. Talks only to the phone's own session; the list supplies the
// count. A queued change shows at once (the newest queued setAutomatic wins), and while a change
// is on its way or the phone cannot be reached, the switch and the button are disabled.
class CompanionRegisteredDeviceRow final : public QWidget {
    Q_OBJECT

public:
    CompanionRegisteredDeviceRow(std::shared_ptr<CompanionSession> session, const CompanionViewEnvironment& environment,
                                 QWidget* parent = nullptr);
    ~CompanionRegisteredDeviceRow() override;

    // "mac-companion-device-" and the phone's id, or "unknown".
    static QString identifier(const CompanionSession& session);

    const std::shared_ptr<CompanionSession>& session() const { return session_; }
    int requestCount() const { return requestCount_; }
    void setRequestCount(int count);
    bool changing() const { return changing_; }
    bool confirmsDisconnect() const { return confirmsDisconnect_; }
    bool isDisabled() const;

public slots:
    void scheduleRedraw();

private:
    void redraw();
    void automaticClicked(bool enabled);
    void confirmDisconnect();
    // Runs one session operation with `changing` raised until it returns.
    template <typename Operation>
    void change(const char* what, Operation operation);

    std::shared_ptr<CompanionSession> session_;
    const CompanionViewEnvironment& environment_;
    CompanionRedraw* redraw_;
    int requestCount_ = 0;
    bool changing_ = false;
    bool confirmsDisconnect_ = false;

    QLabel* title_;
    QLabel* count_;
    QCheckBox* automatic_;
    QLabel* pendingLine_;
    QPushButton* disconnect_;
};

}  // namespace pellora
