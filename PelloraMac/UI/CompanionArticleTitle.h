#pragma once

#include "PelloraMac/UI/CompanionViewEnvironment.h"

#include <QWidget>
#include <optional>

class QLabel;
class QProgressBar;

namespace pellora {

// A request's title: a spinner and the loading text while it is unknown, the untitled text for an
// empty one, else the title as plain text.
class CompanionArticleTitle final : public QWidget {
    Q_OBJECT

public:
    CompanionArticleTitle(const CompanionViewEnvironment& environment, QWidget* parent = nullptr);

    void setTitle(const std::optional<QString>& title);
    // Lines before the text is cut (a callout line for rows, two for the running row).
    void setMaximumLines(int lines);
    QString shownText() const;

private:
    const CompanionViewEnvironment& environment_;
    QProgressBar* spinner_;
    QLabel* text_;
    int maximumLines_ = 1;
};

}  // namespace pellora
