#pragma once

#include "PelloraMac/Shell/CompanionPipelineItem.h"
#include "PelloraMac/UI/CompanionViewEnvironment.h"

#include <QFrame>
#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;

namespace pellora {

class CompanionArticleTitle;
class CompanionMacWorker;

// The request this Mac is generating: title, cancel, phone, a busy bar, and a live line with the
// elapsed time and the characters generated so far, redrawn at each tick while shown.
class CompanionRunningRow final : public QFrame {
    Q_OBJECT

public:
    using Action = std::function<void()>;

    CompanionRunningRow(const CompanionMacWorker& worker, const CompanionViewEnvironment& environment,
                        QWidget* parent = nullptr);

    void setContent(const CompanionPipelineItem& item, Action cancel, bool busy);
    const CompanionPipelineItem* item() const { return item_ ? &*item_ : nullptr; }

    // Whole seconds from `since` to `now` as "m:ss", minutes not wrapped into hours.
    static QString elapsedText(Date since, Date now);

private:
    void updateLiveLine();

    const CompanionMacWorker& worker_;
    const CompanionViewEnvironment& environment_;
    std::optional<CompanionPipelineItem> item_;
    Action cancel_;
    CompanionArticleTitle* title_;
    QPushButton* cancelButton_;
    QLabel* device_;
    QProgressBar* progress_;
    QLabel* status_;
    QLabel* elapsed_;
    QLabel* characters_;
};

}  // namespace pellora
