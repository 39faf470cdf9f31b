#pragma once

#include "PelloraMac/Shell/CompanionPipelineSnapshot.h"
#include "PelloraMac/UI/CompanionViewEnvironment.h"

#include <QMetaObject>
#include <QScrollArea>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class QLabel;
class QVBoxLayout;

namespace pellora {

class CompanionPipelineRow;
class CompanionRedraw;
class CompanionRunningRow;
class CompanionSession;

// The menu's requests by stage: the one running here, then fetching, queued, attention and the
// recently completed ones, or the empty state. Redrawn on a later turn after any change of what
// it reads; rows are kept by presentation id, so focus and the running row survive a redraw.
// Between 56 and 420 pixels high, scrolling beyond.
class CompanionPipelinePanel final : public QScrollArea {
    Q_OBJECT

public:
    struct Sources {
        std::shared_ptr<CompanionSession> session;  // the Mac's own; phones' sessions are its children
        std::function<CompanionPipelineSnapshot()> snapshot;
        std::function<bool()> isModelBusy;  // while true, attention rows' buttons are disabled
    };

    static constexpr int minimumHeight = 56;
    static constexpr int maximumHeight = 420;

    CompanionPipelinePanel(Sources sources, const CompanionViewEnvironment& environment, QWidget* parent = nullptr);
    ~CompanionPipelinePanel() override;

public slots:
    // For sources the panel cannot observe itself (the controller's state, model operations).
    void scheduleRedraw();

protected:
    // A new width wraps the titles anew: the height follows.
    void resizeEvent(QResizeEvent* event) override;

private:
    enum Section { fetching, queued, attention, completed, sectionCount };
    struct SectionView {
        QWidget* box = nullptr;
        QWidget* header = nullptr;
        QVBoxLayout* rows = nullptr;
        std::map<CompanionPipelineItem::PresentationID, CompanionPipelineRow*> byID;
    };

    void observeSessions();
    void redraw();
    void fill(Section section, const std::vector<CompanionPipelineItem>& items);
    void resizeToContent();
    std::function<void()> cancelAction(const CompanionPipelineItem& item) const;
    std::function<void()> retryAction(const CompanionPipelineItem& item,
                                      const std::shared_ptr<CompanionSession>& owner) const;
    bool isBusy(const CompanionPipelineItem& item, const CompanionSession& owner) const;

    Sources sources_;
    const CompanionViewEnvironment& environment_;
    CompanionRedraw* redraw_;
    std::vector<QMetaObject::Connection> childConnections_;

    QWidget* content_;
    QVBoxLayout* layout_;
    QWidget* empty_;
    QWidget* runningBox_;
    QWidget* runningHeader_;
    CompanionRunningRow* running_;
    std::array<SectionView, sectionCount> sections_;
};

}  // namespace pellora
