/*
 * Builds a scrolling page whose content is one column closed by a stretch. addSection() puts each
 * new group box just above that stretch, and rowsOf() hands back the layout in which its rows
 * belong.
 */
#include "PelloraMac/UI/CompanionSettingsPage.h"

#include "PelloraMac/UI/CompanionWidgets.h"

#include <QGroupBox>
#include <QVBoxLayout>

namespace pellora {

CompanionSettingsPage::CompanionSettingsPage(const QString& identifier, QWidget* parent) : QScrollArea(parent)
{
    setObjectName(identifier);
    // The content follows the width of the view, so rows reflow on resizing.
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget(this);
    content->setObjectName(identifier + QStringLiteral("-content"));
    column_ = new QVBoxLayout(content);
    column_->setContentsMargins(16, 16, 16, 16);
    column_->setSpacing(12);
    column_->addStretch(1);
    setWidget(content);
}

CompanionSettingsPage::~CompanionSettingsPage() = default;

QGroupBox* CompanionSettingsPage::addSection(const QString& objectName, const QString& title)
{
    QGroupBox* section = CompanionWidgets::groupBox(widget(), objectName, title);
    auto* rows = new QVBoxLayout(section);
    rows->setSpacing(8);
    column_->insertWidget(column_->count() - 1, section);  // above the closing stretch
    return section;
}

QVBoxLayout* CompanionSettingsPage::rowsOf(QGroupBox* section)
{
    // The unchecked cast holds only for a box made by addSection(), which installs a QVBoxLayout.
    return static_cast<QVBoxLayout*>(section->layout());
}

}  // namespace pellora
