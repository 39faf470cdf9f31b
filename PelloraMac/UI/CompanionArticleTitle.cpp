#include "PelloraMac/UI/CompanionArticleTitle.h"

#include "PelloraMac/UI/CompanionWidgets.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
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
    spinner_->setRange(0, 0);
    spinner_->setTextVisible(false);
    spinner_->setFixedSize(16, 8);
    spinner_->setAccessibleName(environment_.text(QStringLiteral("mac.companion.loadingArticle")));
    text_ = CompanionWidgets::label(this, QStringLiteral("companion-article-title-text"),
                                    CompanionWidgets::Font::callout);
    layout->addWidget(spinner_);
    layout->addWidget(text_, 1);
    setTitle(std::nullopt);
}

void CompanionArticleTitle::setTitle(const std::optional<QString>& title)
{
    spinner_->setVisible(!title);
    CompanionWidgets::setTone(text_, title ? CompanionWidgets::Tone::primary : CompanionWidgets::Tone::secondary);
    if (!title)
        text_->setText(environment_.text(QStringLiteral("mac.companion.loadingArticle")));
    else if (title->isEmpty())
        text_->setText(environment_.text(QStringLiteral("mac.companion.untitled")));
    else
        text_->setText(*title);
    text_->setMaximumHeight(QFontMetrics(text_->font()).lineSpacing() * maximumLines_ + 2);
}

void CompanionArticleTitle::setMaximumLines(int lines)
{
    maximumLines_ = std::max(1, lines);
    text_->setMaximumHeight(QFontMetrics(text_->font()).lineSpacing() * maximumLines_ + 2);
}

QString CompanionArticleTitle::shownText() const
{
    return text_->text();
}

}  // namespace pellora
