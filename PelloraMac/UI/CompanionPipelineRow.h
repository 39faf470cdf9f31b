#pragma once

#include "PelloraMac/Shell/CompanionPipelineItem.h"
#include "PelloraMac/UI/CompanionViewEnvironment.h"

#include <QWidget>
#include <functional>

class QLabel;
class QPushButton;

namespace pellora {

class CompanionArticleTitle;

// One request of the pipeline: title, phone, status line, failure lines (attention rows only),
// and retry and cancel where given. Rows are kept across redraws and refilled with setContent.
class CompanionPipelineRow final : public QWidget {
    Q_OBJECT

public:
    using Action = std::function<void()>;  // empty: no button

    CompanionPipelineRow(const CompanionViewEnvironment& environment, QWidget* parent = nullptr);

    void setContent(const CompanionPipelineItem& item, Action cancel, Action retry, bool busy);
    const CompanionPipelineItem* item() const { return item_ ? &*item_ : nullptr; }

    // The advice shown under a recorded failure's reason.
    static QString guidanceKey(CompanionFailureRecord::Reason reason);

private:
    void setLine(QLabel* line, const QString& text);

    const CompanionViewEnvironment& environment_;
    std::optional<CompanionPipelineItem> item_;
    Action cancel_;
    Action retry_;
    CompanionArticleTitle* title_;
    QLabel* device_;
    QLabel* status_;
    QLabel* reason_;
    QLabel* guidance_;
    QLabel* model_;
    QLabel* notRecorded_;
    QPushButton* retryButton_;
    QPushButton* cancelButton_;
};

}  // namespace pellora
