#pragma once

#include "PelloraMac/Shell/CompanionPipelineSnapshot.h"
#include "PelloraMac/UI/CompanionViewEnvironment.h"

#include <QMetaObject>
#include <QWidget>
#include <map>
#include <memory>
#include <vector>

class QLabel;
class QVBoxLayout;

namespace pellora {

class CompanionMacController;
class CompanionRedraw;
class CompanionRegisteredDeviceRow;
class CompanionSession;

// The phones paired with this computer: one row per phone session of the primary, in its order,
// each with the phone's open requests (fetching, queued, running and attention; completed ones
// are not counted); the empty text when there is none. Rows are kept per session.
class CompanionRegisteredDeviceList final : public QWidget {
    Q_OBJECT

public:
    CompanionRegisteredDeviceList(std::shared_ptr<CompanionMacController> controller,
                                  const CompanionViewEnvironment& environment, QWidget* parent = nullptr);
    ~CompanionRegisteredDeviceList() override;

    // The open requests of one phone's pipeline: completed ones do not count.
    static int requestCount(const CompanionPipelineSnapshot& snapshot);

    std::vector<CompanionRegisteredDeviceRow*> rows() const;

public slots:
    void scheduleRedraw();

private:
    void redraw();
    void observePhones();

    std::shared_ptr<CompanionMacController> controller_;
    const CompanionViewEnvironment& environment_;
    CompanionRedraw* redraw_;
    std::vector<QMetaObject::Connection> phoneConnections_;
    std::map<const CompanionSession*, CompanionRegisteredDeviceRow*> rows_;

    QLabel* empty_;
    QVBoxLayout* rowsLayout_;
};

}  // namespace pellora
