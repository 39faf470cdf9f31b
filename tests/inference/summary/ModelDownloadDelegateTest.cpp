/*
 * Feeds byte counts to a download delegate and checks which of them reach the progress callback
 * and when the transfer is refused. The recorder keeps the reported counts in order, and the
 * delegate's return value says whether the download may go on.
 */
#include "inference/summary/ModelDownloadDelegate.h"

#include <gtest/gtest.h>
#include <vector>

using namespace pellora;

namespace {

struct Recorder {
    std::vector<qint64> reports;
    CompanionModelDownloading::Progress callback()
    {
        // The callback keeps a pointer to this recorder, so the recorder must stay in place and
        // outlive the delegate.
        return [this](qint64 bytes) { reports.push_back(bytes); };
    }
};

}  // namespace

TEST(ModelDownloadDelegateTest, ReportsEachMebibyteAndTheEnd)
{
    Recorder recorder;
    ModelDownloadDelegate delegate(5'000'000, recorder.callback());
    for (qint64 written = 16384; written < 5'000'000; written += 16384)
        EXPECT_TRUE(delegate.didWriteData(written, 5'000'000));
    EXPECT_TRUE(delegate.didWriteData(5'000'000, 5'000'000));
    // 5,000,000 bytes hold four whole mebibytes (4,194,304), which gives four reports, and the end
    // of the file gives the fifth.
    ASSERT_EQ(recorder.reports.size(), 5u);
    for (size_t i = 0; i + 1 < recorder.reports.size(); ++i) {
        EXPECT_GE(recorder.reports[i], qint64(i + 1) * 1048576);
        // 16384 * 64 is one mebibyte, so report i must fall within the mebibyte that follows its
        // mark.
        EXPECT_LT(recorder.reports[i], qint64(i + 1) * 1048576 + 16384 * 64);
        EXPECT_LT(recorder.reports[i], recorder.reports[i + 1]);
    }
    EXPECT_EQ(recorder.reports.back(), 5'000'000);
    EXPECT_FALSE(delegate.rejectedSize());
}

TEST(ModelDownloadDelegateTest, SmallFileReportsOnceAtItsEnd)
{
    Recorder recorder;
    ModelDownloadDelegate delegate(1000, recorder.callback());
    EXPECT_TRUE(delegate.didWriteData(400, -1));
    EXPECT_TRUE(delegate.didWriteData(1000, -1));
    EXPECT_EQ(recorder.reports, std::vector<qint64>{1000});
}

TEST(ModelDownloadDelegateTest, LargerThanExpectedIsRejected)
{
    Recorder announced;
    ModelDownloadDelegate byLength(1000, announced.callback());
    // Ten bytes are harmless, but the announced total of 1001 exceeds the expected 1000, so the
    // refusal comes before any report.
    EXPECT_FALSE(byLength.didWriteData(10, 1001));
    EXPECT_TRUE(byLength.rejectedSize());
    EXPECT_TRUE(announced.reports.empty());

    Recorder written;
    ModelDownloadDelegate byBody(1000, written.callback());
    EXPECT_TRUE(byBody.didWriteData(1000, -1));
    EXPECT_FALSE(byBody.didWriteData(1001, -1));
    EXPECT_TRUE(byBody.rejectedSize());
    EXPECT_EQ(written.reports, std::vector<qint64>{1000});
}
