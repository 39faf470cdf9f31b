/*
 * Shows one running request as a tinted frame, fed from two sides. setContent() copies the
 * pipeline item and the cancel action into the row and fills the title, device and status, while
 * updateLiveLine() reads the start time and character count straight from the worker. That live
 * line is refreshed by setContent(), by two worker signals and by the shared ticker. The worker
 * and the environment are held by reference, so both must outlive the row.
 */
#include "PelloraMac/UI/CompanionRunningRow.h"

#include "PelloraMac/UI/CompanionArticleTitle.h"
#include "PelloraMac/UI/CompanionWidgets.h"
#include "PelloraMac/Worker/CompanionMacWorker.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace pellora {

using CompanionWidgets::Font;
using CompanionWidgets::Tone;

CompanionRunningRow::CompanionRunningRow(const CompanionMacWorker& worker, const CompanionViewEnvironment& environment,
                                         QWidget* parent)
    : QFrame(parent), worker_(worker), environment_(environment)
{
    setObjectName(QStringLiteral("companion-running"));
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    QPalette tinted = palette();
    // Auto-fill paints the background role, Window by default, so the alternate base colour has to
    // be put in that role for the tint to show.
    tinted.setColor(QPalette::Window, tinted.color(QPalette::AlternateBase));
    setPalette(tinted);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(6);
    auto* top = new QHBoxLayout;
    top->setSpacing(8);
    title_ = new CompanionArticleTitle(environment_, this);
    title_->setMaximumLines(2);
    CompanionWidgets::setFont(title_, Font::callout, true);
    cancelButton_ = CompanionWidgets::button(this, QStringLiteral("companion-cancel"),
                                             environment_.text(QStringLiteral("mac.companion.cancel")), Font::caption);
    cancelButton_->setFlat(true);
    CompanionWidgets::setTone(cancelButton_, Tone::secondary);
    top->addWidget(title_, 1);
    top->addWidget(cancelButton_, 0, Qt::AlignTop);
    layout->addLayout(top);

    device_ = CompanionWidgets::label(this, QStringLiteral("companion-request-device"), Font::caption, Tone::secondary);
    layout->addWidget(device_);
    progress_ = new QProgressBar(this);
    progress_->setObjectName(QStringLiteral("companion-running-progress"));
    // An equal minimum and maximum of zero puts a Qt progress bar in its busy state, as there is
    // no known total to measure against.
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
    progress_->setMaximumHeight(6);
    layout->addWidget(progress_);

    auto* live = new QHBoxLayout;
    live->setSpacing(10);
    status_ = CompanionWidgets::label(this, QStringLiteral("companion-running-status"), Font::caption, Tone::secondary);
    elapsed_
        = CompanionWidgets::label(this, QStringLiteral("companion-running-elapsed"), Font::caption, Tone::secondary);
    characters_
        = CompanionWidgets::label(this, QStringLiteral("companion-running-characters"), Font::caption, Tone::secondary);
    for (QLabel* part : {status_, elapsed_, characters_}) {
        part->setWordWrap(false);
        live->addWidget(part);
    }
    live->addStretch(1);
    layout->addLayout(live);

    // Both values are tested at click time: item_ is empty until the first setContent(), and the
    // action may be null.
    connect(cancelButton_, &QPushButton::clicked, this, [this] {
        if (cancel_ && item_ && item_->canCancel)
            cancel_();
    });
    // Ticks are ignored while the row is hidden, so the elapsed time can be old when it reappears,
    // until the next tick or setContent().
    connect(&environment_.ticker, &CompanionTicker::ticked, this, [this] {
        if (isVisible())
            updateLiveLine();
    });
    // Worker changes are applied without the visibility test, so a new start time or count reaches
    // the labels at once.
    connect(&worker_, &CompanionMacWorker::runningSinceChanged, this, &CompanionRunningRow::updateLiveLine);
    connect(&worker_, &CompanionMacWorker::generatedCharactersChanged, this, &CompanionRunningRow::updateLiveLine);
}

void CompanionRunningRow::setContent(const CompanionPipelineItem& item, Action cancel, bool busy)
{
    // The row keeps its own copy; the pointer from item() refers to it, and the next call here
    // overwrites what it points to.
    item_ = item;
    cancel_ = std::move(cancel);
    title_->setTitle(item.title());
    // A missing action or an item that cannot be cancelled removes the button; busy only disables
    // it, so it keeps its place.
    cancelButton_->setVisible(bool(cancel_) && item.canCancel);
    cancelButton_->setEnabled(!busy);
    device_->setText(item.clientDisplayName.value_or(QString()));
    device_->setVisible(item.clientDisplayName.has_value());
    const QString status = environment_.text(item.statusKey());
    progress_->setAccessibleName(status);
    status_->setText(status);
    updateLiveLine();
}

void CompanionRunningRow::updateLiveLine()
{
    // Without a start time the label is hidden and its old text left alone, which is harmless
    // because the text is set again whenever a time exists.
    const std::optional<Date>& since = worker_.runningSince();
    elapsed_->setVisible(since.has_value());
    if (since)
        elapsed_->setText(environment_.text(QStringLiteral("mac.companion.elapsed")) + QLatin1Char(' ')
                          + elapsedText(*since, environment_.clock.now()));
    const int generated = worker_.generatedCharacters();
    // The count stays hidden at 0 and first appears with the value 1.
    characters_->setVisible(generated >= 1);
    if (generated >= 1)
        characters_->setText(environment_.text(QStringLiteral("mac.companion.generatedCharacters"), generated));
}

QString CompanionRunningRow::elapsedText(Date since, Date now)
{
    // The minutes run past 59: 3725 seconds reads as 62:05.
    return LocaleFormatter::minutesAndSeconds(now.secondsSince(since));
}

}  // namespace pellora
