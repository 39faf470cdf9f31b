/*
 * Estimates the time left from two samples, the first and the latest of a run, and turns it into a
 * line of text. Each sample() call replaces the latest one, so the rate is an average over the
 * run, not the momentary speed.
 */
#include "PelloraMac/UI/CompanionDownloadEstimate.h"

#include "PelloraKit/Library/KitLocalization.h"

#include <cmath>

namespace pellora {

void CompanionDownloadEstimate::sample(qint64 receivedBytes, qint64 totalBytes, Date now)
{
    total_ = totalBytes;
    // first_ and last_ are set and cleared together, so last_ holds a value whenever first_ does.
    if (!first_ || receivedBytes < last_->bytes)
        first_ = Sample{.bytes = receivedBytes, .at = now};
    last_ = Sample{.bytes = receivedBytes, .at = now};
}

void CompanionDownloadEstimate::reset()
{
    first_.reset();
    last_.reset();
    total_ = 0;
}

std::optional<double> CompanionDownloadEstimate::secondsLeft() const
{
    if (!first_ || !last_)
        return std::nullopt;
    const double elapsed = last_->at.secondsSince(first_->at);
    const qint64 received = last_->bytes - first_->bytes;
    if (elapsed < settlingSeconds || received <= 0)
        return std::nullopt;
    // With 100 bytes at 0 s and 300 at 4 s the rate is 50 per second; of 1000 in total 700 remain,
    // which gives 14 s.
    const double rate = double(received) / elapsed;
    return double(std::max<qint64>(total_ - last_->bytes, 0)) / rate;
}

QString CompanionDownloadEstimate::text(const CompanionViewEnvironment& environment) const
{
    if (!last_)
        return {};
    const LocaleFormatter formatter = environment.formatter();
    const Locale locale = environment.locale.currentLocale();
    QString line = KitLocalization::formatted(environment.text(QStringLiteral("mac.companion.downloadBytes")),
                                              {formatter.byteCount(last_->bytes), formatter.byteCount(total_)}, locale);
    if (const std::optional<double> left = secondsLeft()) {
        // Rounding up keeps a remaining fraction of a second from reading as zero.
        const QString time = LocaleFormatter::minutesAndSeconds(std::ceil(*left));
        line += QStringLiteral(" \u00B7 ")
            + KitLocalization::formatted(environment.text(QStringLiteral("mac.companion.downloadTimeLeft")), {time},
                                         locale);
    }
    return line;
}

}  // namespace pellora
