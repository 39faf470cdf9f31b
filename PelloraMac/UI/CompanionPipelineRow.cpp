/*
 * Lays out one request as a column of text lines beside its retry and cancel buttons. All labels
 * exist from the start, and each call to setContent sets every changing line again, hiding those
 * with nothing to say, so one row can follow its request through different stages. The actions
 * come from the caller and are stored with the item, and the click handlers read whatever the
 * latest call left there. Until the first call there is no item and both actions are empty.
 */
#include "PelloraMac/UI/CompanionPipelineRow.h"

#include "PelloraMac/UI/CompanionArticleTitle.h"
#include "PelloraMac/UI/CompanionWidgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace pellora {

using CompanionWidgets::Font;
using CompanionWidgets::Tone;
using Reason = CompanionFailureRecord::Reason;

CompanionPipelineRow::CompanionPipelineRow(const CompanionViewEnvironment& environment, QWidget* parent)
    : QWidget(parent), environment_(environment)
{
    setObjectName(QStringLiteral("companion-request"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 2, 0, 2);
    row->setSpacing(8);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    title_ = new CompanionArticleTitle(environment_, this);
    device_ = CompanionWidgets::label(this, QStringLiteral("companion-request-device"), Font::caption, Tone::secondary);
    status_ = CompanionWidgets::label(this, QStringLiteral("companion-request-status"), Font::caption, Tone::secondary);
    reason_ = CompanionWidgets::label(this, QStringLiteral("companion-failure-reason"), Font::caption);
    guidance_
        = CompanionWidgets::label(this, QStringLiteral("companion-failure-guidance"), Font::caption, Tone::secondary);
    model_ = CompanionWidgets::label(this, QStringLiteral("companion-failure-model"), Font::caption, Tone::secondary);
    notRecorded_ = CompanionWidgets::label(this, QStringLiteral("companion-failure-not-recorded"), Font::caption,
                                           Tone::secondary);
    notRecorded_->setText(environment_.text(QStringLiteral("mac.companion.failure.notRecorded")));
    // The order here is the order on screen; the title and the status lines come before the
    // failure details.
    for (QWidget* part :
         std::initializer_list<QWidget*>{title_, device_, status_, reason_, guidance_, model_, notRecorded_})
        texts->addWidget(part);
    // The stretch gives the texts all the spare width and keeps the buttons at the right edge.
    row->addLayout(texts, 1);

    retryButton_ = CompanionWidgets::button(this, QStringLiteral("companion-retry"),
                                            environment_.text(QStringLiteral("mac.companion.retry")), Font::caption);
    cancelButton_ = CompanionWidgets::button(this, QStringLiteral("companion-cancel"),
                                             environment_.text(QStringLiteral("mac.companion.cancel")), Font::caption);
    // One button style for the row's two actions; the tone tells the main one apart.
    retryButton_->setFlat(true);
    cancelButton_->setFlat(true);
    CompanionWidgets::setTone(cancelButton_, Tone::secondary);
    row->addWidget(retryButton_, 0, Qt::AlignTop);
    row->addWidget(cancelButton_, 0, Qt::AlignTop);
    connect(retryButton_, &QPushButton::clicked, this, [this] {
        if (retry_)
            retry_();
    });
    // The item is checked again at the click, so the action runs only if the content last set
    // still allows cancelling.
    connect(cancelButton_, &QPushButton::clicked, this, [this] {
        if (cancel_ && item_ && item_->canCancel)
            cancel_();
    });
}

// A hidden label takes no space in the layout, so an empty value leaves no blank line.
void CompanionPipelineRow::setLine(QLabel* line, const QString& text)
{
    line->setText(text);
    line->setVisible(!text.isEmpty());
}

// Replaces the whole state, including the actions: an empty action removes one left by an earlier
// call. Being busy only disables the buttons and does not hide them, so the row keeps its shape
// while work is under way.
void CompanionPipelineRow::setContent(const CompanionPipelineItem& item, Action cancel, Action retry, bool busy)
{
    item_ = item;
    cancel_ = std::move(cancel);
    retry_ = std::move(retry);
    title_->setTitle(item.title());
    setLine(device_, item.clientDisplayName.value_or(QString()));

    QString status = environment_.text(item.statusKey());
    if (item.completedAt)
        status += QStringLiteral("  ") + environment_.formatter().shortTime(*item.completedAt);
    setLine(status_, status);

    const bool attention = item.stage() == CompanionPipelineItem::Stage::attention;
    const std::optional<CompanionFailureRecord>& failure = item.failure;
    // A failure record appears only in the attention stage; an item in another stage may still
    // carry one, and it stays hidden.
    const bool showsFailure = attention && failure;
    setLine(reason_,
            showsFailure ? environment_.text(CompanionFailureRecord::localizationKey(failure->reason)) : QString());
    setLine(guidance_, showsFailure ? environment_.text(guidanceKey(failure->reason)) : QString());
    // The condition covers the whole joined text, so without a failure the line is empty and
    // hidden instead of showing the bare caption.
    setLine(model_,
            showsFailure ? environment_.text(QStringLiteral("mac.companion.failure.model")) + QLatin1Char(' ')
                    + failure->modelName
                         : QString());
    // Stands in for the reason lines when the job failed but no record exists, so the two are not
    // shown together. An attention item whose job is in another state gets neither.
    notRecorded_->setVisible(attention && !failure && item.job && item.job->state == CompanionJobState::failed);

    retryButton_->setVisible(bool(retry_));
    retryButton_->setEnabled(!busy);
    cancelButton_->setVisible(bool(cancel_) && item.canCancel);
    cancelButton_->setEnabled(!busy);
}

// Maps a reason to the text key of the advice shown below it; several reasons may share one piece
// of advice.
QString CompanionPipelineRow::guidanceKey(Reason reason)
{
    switch (reason) {
    case Reason::invalidOutput:
    case Reason::generationFailed: return QStringLiteral("mac.companion.failure.tryModel");
    case Reason::modelUnavailable: return QStringLiteral("mac.companion.failure.checkModel");
    case Reason::emptyInput: return QStringLiteral("mac.companion.failure.checkSource");
    case Reason::busy: return QStringLiteral("mac.companion.failure.waitRetry");
    case Reason::cloudAccount: return QStringLiteral("mac.companion.failure.checkAccount");
    case Reason::cloudQuota: return QStringLiteral("mac.companion.failure.checkStorage");
    case Reason::cloudSave: return QStringLiteral("mac.companion.failure.checkConnection");
    // There is no default case, so compilers that check enum switches can point out a reason added
    // later. Until it has a case, it falls through to the general advice below.
    case Reason::unknown: break;
    }
    return QStringLiteral("mac.companion.failure.unknownGuidance");
}

}  // namespace pellora
