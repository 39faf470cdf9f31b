/*
 * Lays out a fixed-width column of a bold title, a smaller muted hint and a flat quit button. The
 * button's click is only passed on as quitRequested; the view itself ends nothing, so it needs a
 * listener for the button to have an effect.
 */
#include "PelloraMac/Shell/CompanionUnavailableView.h"

#include "PelloraMac/Shell/AppLocalization.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace pellora {

CompanionUnavailableView::CompanionUnavailableView(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("companion-unavailable"));
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(8);
    layout->setContentsMargins(16, 16, 16, 16);

    auto* title = new QLabel(AppLocalization::localized("mac.companion.cloudUnavailable"), this);
    title->setTextFormat(Qt::PlainText);
    QFont headline = title->font();
    headline.setBold(true);
    title->setFont(headline);

    auto* hint = new QLabel(AppLocalization::localized("mac.companion.accountHint"), this);
    hint->setTextFormat(Qt::PlainText);
    hint->setWordWrap(true);
    QFont caption = hint->font();
    // Scaled from the label's own font, so 13 points become 11.05. This needs a font sized in
    // points: pointSizeF() is -1 for one sized in pixels.
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    hint->setFont(caption);
    hint->setForegroundRole(QPalette::PlaceholderText);

    auto* quit = new QPushButton(AppLocalization::localized("mac.companion.quit"), this);
    quit->setObjectName(QStringLiteral("companion-quit"));
    quit->setFlat(true);
    connect(quit, &QPushButton::clicked, this, &CompanionUnavailableView::quitRequested);

    layout->addWidget(title);
    layout->addWidget(hint);
    layout->addWidget(quit, 0, Qt::AlignLeft);
    setFixedWidth(348);
}

}  // namespace pellora
