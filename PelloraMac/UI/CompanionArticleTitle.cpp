/*
 * Pairs a busy bar with an eliding label, and setTitle() switches both from one optional string.
 * The label holds the full text beside the shortened one it draws, so both getters read from it
 * and no copy is kept here.
 */
#include "PelloraMac/UI/CompanionArticleTitle.h"

#include "PelloraMac/UI/CompanionElidedLabel.h"
#include "PelloraMac/UI/CompanionWidgets.h"

#include <QHBoxLayout>
#include <QProgressBar>

namespace pellora {

CompanionArticleTitle::CompanionArticleTitle(const CompanionViewEnvironment& environment, QWidget* parent)
    : QWidget(parent), environment_(environment)
{
    setObjectName(QStringLiteral("companion-article-title"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    spinner_ = new QProgressBar(this);
    spinner_->setObjectName(QStringLiteral("companion-article-title-loading"));
    // A range of 0 to 0 makes Qt draw a moving busy bar instead of a percentage.
    spinner_->setRange(0, 0);
    spinner_->setTextVisible(false);
    spinner_->setFixedSize(16, 8);
    spinner_->setAccessibleName(environment_.text(QStringLiteral("mac.companion.loadingArticle")));
    text_ = CompanionWidgets::elidedLabel(this, QStringLiteral("companion-article-title-text"), 1,
                                          CompanionWidgets::Font::callout);
    layout->addWidget(spinner_);
    layout->addWidget(text_, 1);
    // Starts as loading, so the widget is in a defined state before its owner knows a title.
    setTitle(std::nullopt);
}

void CompanionArticleTitle::setTitle(const std::optional<QString>& title)
{
    spinner_->setVisible(!title);
    // The tone follows whether a title is known, not whether it has text: an empty title shows the
    // untitled text in the primary tone.
    CompanionWidgets::setTone(text_, title ? CompanionWidgets::Tone::primary : CompanionWidgets::Tone::secondary);
    if (!title)
        text_->setFullText(environment_.text(QStringLiteral("mac.companion.loadingArticle")));
    else if (title->isEmpty())
        text_->setFullText(environment_.text(QStringLiteral("mac.companion.untitled")));
    else
        text_->setFullText(*title);
}

void CompanionArticleTitle::setMaximumLines(int lines)
{
    text_->setMaximumLines(lines);
}

QString CompanionArticleTitle::shownText() const
{
    return text_->text();
}

QString CompanionArticleTitle::fullText() const
{
    return text_->fullText();
}

}  // namespace pellora
