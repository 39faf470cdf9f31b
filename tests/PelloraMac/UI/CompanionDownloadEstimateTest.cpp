/*
 * Feeds one download estimate a scripted run of byte counts and times, and checks after each
 * sample how many seconds it gives as left and what text it shows. The samples build on each
 * other, so the order of the table is part of the test. The run covers the wait for a first rate,
 * a stall, a restart and the end, and a reset then clears the estimate.
 */
#include "PelloraMac/UI/CompanionDownloadEstimate.h"

#include "platform/foundation/ManualClock.h"

#include <gtest/gtest.h>

namespace pellora {
namespace {

class CompanionDownloadEstimateTest : public testing::Test {
protected:
    FixedLocaleProvider locale{Locale::fromIdentifier(QStringLiteral("en_US")), {QStringLiteral("en")}};
    ManualClock clock{Date(1000)};
    CompanionTicker ticker;
    // Only two patterns are given; another key comes back as itself, so a wrong key would show in
    // the compared text.
    CompanionViewEnvironment view{[](const QString& key) {
                                      if (key == QLatin1String("mac.companion.downloadBytes"))
                                          return QStringLiteral("%1$@ of %2$@");
                                      if (key == QLatin1String("mac.companion.downloadTimeLeft"))
                                          return QStringLiteral("%1$@ left");
                                      return key;
                                  },
                                  locale, clock, ticker};
};

TEST_F(CompanionDownloadEstimateTest, TimeLeftFollowsTheRateOfTheCurrentRun)
{
    // The rate is the average of the run, not of the last step: in the stall 20 MB have come in 4
    // s, so 5 MB/s, and the same 880 MB take 176 s instead of 88.
    const qint64 total = 984'000'000;
    const struct {
        const char* name;
        qint64 bytes;
        double at;
        std::optional<double> left;
        const char* text;
    } steps[] = {
        {.name = "first sample", .bytes = 84'000'000, .at = 0, .left = std::nullopt, .text = "84 MB of 984 MB"},
        {.name = "too soon to tell", .bytes = 94'000'000, .at = 1, .left = std::nullopt, .text = "94 MB of 984 MB"},
        // 10 MB/s since the first sample: 880 MB to go.
        {.name = "settled", .bytes = 104'000'000, .at = 2, .left = 88.0, .text = "104 MB of 984 MB · 1:28 left"},
        {.name = "no bytes since then", .bytes = 104'000'000, .at = 4, .left = 176.0, .text = nullptr},
        // The file started again: the rate is measured anew.
        {.name = "restarted", .bytes = 1'000'000, .at = 5, .left = std::nullopt, .text = "1 MB of 984 MB"},
        {.name = "finished", .bytes = total, .at = 10, .left = 0.0, .text = "984 MB of 984 MB · 0:00 left"},
    };
    CompanionDownloadEstimate estimate;
    EXPECT_EQ(estimate.text(view), QString());
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        estimate.sample(step.bytes, total, Date(1000 + step.at));
        ASSERT_EQ(estimate.secondsLeft().has_value(), step.left.has_value());
        if (step.left) {
            EXPECT_NEAR(*estimate.secondsLeft(), *step.left, 0.01);
        }
        if (step.text) {
            EXPECT_EQ(estimate.text(view), QString::fromUtf8(step.text));
        }
    }
    // A finished run has 0.0 seconds left, which is a value; after a reset there is none.
    estimate.reset();
    EXPECT_FALSE(estimate.secondsLeft());
}

}  // namespace
}  // namespace pellora
