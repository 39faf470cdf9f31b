/*
 * Builds a fixed column of a symbol beside a heading, a hint below and a flat quit button.
 * Everything happens in the constructor, which looks each text up once. The button doesn't quit by
 * itself: its click goes out as quitRequested, for the view's user to act on.
 */
#include "PelloraMac/UI/CompanionUnavailableView.h"

#include "PelloraMac/Shell/AppLocalization.h"
#include "PelloraMac/UI/CompanionSymbolMark.h"
#include "PelloraMac/UI/CompanionWidgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace pellora {

using CompanionWidgets::Font;
using CompanionWidgets::Tone;

CompanionUnavailableView::CompanionUnavailableView(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("companion-unavailable"));
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(8);
    layout->setContentsMargins(16, 16, 16, 16);

    auto* heading = new QHBoxLayout;
    heading->setSpacing(6);
    auto* symbol = new CompanionSymbolMark(this, QStringLiteral("companion-unavailable-symbol"), 18);
    symbol->setSymbol(QStringLiteral("icloud.slash"));
    QLabel* title = CompanionWidgets::label(this, QStringLiteral("companion-unavailable-title"), Font::headline);
    title->setText(AppLocalization::localized("mac.companion.cloudUnavailable"));
    heading->addWidget(symbol, 0, Qt::AlignVCenter);
    // The stretch gives the title the spare width, so the symbol keeps its own size beside it.
    heading->addWidget(title, 1);

    QLabel* hint
        = CompanionWidgets::label(this, QStringLiteral("companion-unavailable-hint"), Font::caption, Tone::secondary);
    // The hint wraps, and without the joiners a hyphenated command in it could be split over two
    // lines.
    hint->setText(CompanionWidgets::unbrokenWords(AppLocalization::localized("mac.companion.accountHint")));

    QPushButton* quit = CompanionWidgets::button(this, QStringLiteral("companion-quit"),
                                                 AppLocalization::localized("mac.companion.quit"));
    quit->setFlat(true);
    connect(quit, &QPushButton::clicked, this, &CompanionUnavailableView::quitRequested);

    layout->addLayout(heading);
    layout->addWidget(hint);
    layout->addWidget(quit, 0, Qt::AlignLeft);
    // A fixed width gives the wrapping labels a set line length, from which their height follows.
    setFixedWidth(348);
}

}  // namespace pellora
