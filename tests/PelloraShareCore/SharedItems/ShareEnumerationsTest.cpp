/*
 * Pins down the text forms and cut-offs of the share enumerations and the tolerant JSON reading of
 * the capture feature mask. Raw texts go through toRaw and fromRaw, amounts through sizeBucket and
 * countBucket, and the mask through read and toJson. The tests share no state, so they can run in
 * any order.
 */
#include "PelloraShareCore/SharedItems/DiagnosticCountBucket.h"
#include "PelloraShareCore/SharedItems/DiagnosticSizeBucket.h"
#include "PelloraShareCore/SharedItems/PageCaptureDisposition.h"
#include "PelloraShareCore/SharedItems/SharedCaptureFeatures.h"
#include "PelloraShareCore/SharedItems/SharedInputOrigin.h"

#include "tests/support/CompanionJsonTestSupport.h"

#include <gtest/gtest.h>

namespace pellora {
namespace {

using namespace test;

TEST(ShareEnumerationsTest, RawTextsRoundTrip)
{
    for (auto value : {SharedInputOrigin::webPageCapture, SharedInputOrigin::webURL, SharedInputOrigin::textWithURL,
                       SharedInputOrigin::unknown})
        EXPECT_EQ(fromRaw<SharedInputOrigin>(toRaw(value)), value);
    EXPECT_EQ(toRaw(PageCaptureDisposition::insufficientThenFetched), QStringLiteral("insufficientThenFetched"));
    EXPECT_EQ(fromRaw<PageCaptureDisposition>(QStringLiteral("decodeFailed")), PageCaptureDisposition::decodeFailed);
    // The enumerator ends in an underscore because short is a C++ keyword; the raw text does not
    // carry it.
    EXPECT_EQ(toRaw(DiagnosticSizeBucket::short_), QStringLiteral("short"));
    EXPECT_EQ(fromRaw<DiagnosticSizeBucket>(QStringLiteral("long")), DiagnosticSizeBucket::long_);
    // Matching is case-sensitive: the capital F gives no value instead of few.
    EXPECT_FALSE(fromRaw<DiagnosticCountBucket>(QStringLiteral("Few")));
}

TEST(ShareEnumerationsTest, BucketBoundaries)
{
    EXPECT_EQ(sizeBucket(0), DiagnosticSizeBucket::none);
    // A negative size counts as nothing rather than as an error.
    EXPECT_EQ(sizeBucket(-3), DiagnosticSizeBucket::none);
    EXPECT_EQ(sizeBucket(1), DiagnosticSizeBucket::short_);
    // 399 is the last short size and 400 the first medium one; 3999 and 4000 part medium from long
    // in the same way.
    EXPECT_EQ(sizeBucket(399), DiagnosticSizeBucket::short_);
    EXPECT_EQ(sizeBucket(400), DiagnosticSizeBucket::medium);
    EXPECT_EQ(sizeBucket(3999), DiagnosticSizeBucket::medium);
    EXPECT_EQ(sizeBucket(4000), DiagnosticSizeBucket::long_);
    EXPECT_EQ(countBucket(0), DiagnosticCountBucket::none);
    EXPECT_EQ(countBucket(9), DiagnosticCountBucket::few);
    EXPECT_EQ(countBucket(10), DiagnosticCountBucket::many);
}

TEST(ShareEnumerationsTest, CaptureFeaturesReadForgivingly)
{
    // 31 is 0b11111, the largest mask accepted.
    EXPECT_EQ(read<SharedCaptureFeatures>(JsonValue::parse(R"({"rawValue":31})")).rawValue, 31);
    EXPECT_EQ(read<SharedCaptureFeatures>(JsonValue(5)).rawValue, 5);
    EXPECT_EQ(read<SharedCaptureFeatures>(JsonValue(32)).rawValue, 0);
    // A mask out of range is dropped whole. Keeping the low five bits of -1 would give 31, not 0.
    EXPECT_EQ(read<SharedCaptureFeatures>(JsonValue(-1)).rawValue, 0);
    EXPECT_EQ(read<SharedCaptureFeatures>(JsonValue("7")).rawValue, 0);
    EXPECT_EQ(read<SharedCaptureFeatures>(JsonValue::parse(R"({"other":3})")).rawValue, 0);
    // Reading takes a bare number or an object, but writing gives the object form.
    EXPECT_EQ(SharedCaptureFeatures::fromRawValue(12).toJson(), JsonValue::parse(R"({"rawValue":12})"));
}

}  // namespace
}  // namespace pellora
