#pragma once

#include "PelloraMac/UI/CompanionViewEnvironment.h"

#include <QWidget>
#include <optional>

class QProgressBar;

namespace pellora {

class CompanionElidedLabel;

// A request's title: a spinner and the loading text while it is unknown, the untitled text for an
// empty one, else the title as plain text.
class CompanionArticleTitle final : public QWidget {
    Q_OBJECT

public:
    CompanionArticleTitle(const CompanionViewEnvironment& environment, QWidget* parent = nullptr);

    void setTitle(const std::optional<QString>& title);
    // Lines before the text ends in "…" (a callout line for rows, two for the running row).
    void setMaximumLines(int lines);
    // The text as drawn (shortened to the lines allowed) and as given.
    QString shownText() const;
    QString fullText() const;

private:
    const CompanionViewEnvironment& environment_;
    QProgressBar* spinner_;
    CompanionElidedLabel* text_;
};

}  // namespace pellora
