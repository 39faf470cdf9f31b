/*
 * Covers the JSON form of the shared input context and the set arithmetic of its feature mask.
 * Decoding is strict about the outer object and lenient about the members inside it, so one bad
 * member does not cost the others. Encoding is compared byte by byte.
 */
#include "PelloraShareCore/SharedItems/SharedInputContext.h"

#include "platform/foundation/DecodingError.h"
#include "platform/foundation/JsonCoding.h"

#include <gtest/gtest.h>

namespace pellora {
namespace {

TEST(SharedInputContext, DecodesMemberByMember)
{
    EXPECT_EQ(Json::decode<SharedInputContext>("{}"), SharedInputContext::unknown);
    EXPECT_THROW(Json::decode<SharedInputContext>("[]"), DecodingError);
    EXPECT_THROW(Json::decode<SharedInputContext>(R"("x")", true), DecodingError);
    const auto context = Json::decode<SharedInputContext>(
        R"({"origin":"WebURL","captureLoadState":"decoded","captureTextSize":"long","captureBlockCount":7,"captureFeatures":5})");
    // "WebURL" is not a known origin text, so this member alone falls back to unknown while its
    // neighbours keep their decoded values.
    EXPECT_EQ(context.origin, SharedInputOrigin::unknown);
    EXPECT_EQ(context.captureLoadState, PageCaptureLoadState::decoded);
    EXPECT_EQ(context.captureTextSize, DiagnosticSizeBucket::long_);
    // The member expects a bucket text; the number 7 is not sorted into a bucket but read as none.
    EXPECT_EQ(context.captureBlockCount, DiagnosticCountBucket::none);
    EXPECT_EQ(context.captureFeatures.rawValue, 5);
    EXPECT_EQ(Json::decode<SharedInputContext>(R"({"captureFeatures":{"rawValue":64}})").captureFeatures.rawValue, 0);
}

TEST(SharedInputContext, EncodesTheUnknownContext)
{
    // Sorted keys make the byte comparison stable. Members that hold their defaults are written
    // too.
    EXPECT_EQ(Json::encode(SharedInputContext::unknown, {.sortedKeys = true}),
              QByteArray(R"({"captureBlockCount":"none","captureFeatures":{"rawValue":0},"captureLoadState":"absent",)"
                         R"("captureTextSize":"none","origin":"unknown"})"));
}

TEST(SharedCaptureFeatures, RawValueRulesAndSetOperations)
{
    EXPECT_TRUE(SharedCaptureFeatures::isValidRawValue(0));
    EXPECT_TRUE(SharedCaptureFeatures::isValidRawValue(31));
    EXPECT_FALSE(SharedCaptureFeatures::isValidRawValue(32));
    EXPECT_FALSE(SharedCaptureFeatures::isValidRawValue(-1));
    // 33 is 0b100001. The result is 0 and not 1, so a stray high bit clears the valid low bit as
    // well.
    EXPECT_EQ(SharedCaptureFeatures::sanitizedRawValue(33), 0);
    SharedCaptureFeatures features;
    // insert and remove both return whether the feature was present before the call: false for the
    // first insert, true for the second.
    EXPECT_FALSE(features.insert(SharedCaptureFeatures::title));
    EXPECT_TRUE(features.insert(SharedCaptureFeatures::title));
    EXPECT_TRUE(features.remove(SharedCaptureFeatures::title));
    // a holds bits 1 and 2, b holds bits 0 and 1. They share only bit 1, which gives each result
    // below.
    const auto a = SharedCaptureFeatures::withRawValue(0b0110), b = SharedCaptureFeatures::withRawValue(0b0011);
    EXPECT_EQ(a.united(b).rawValue, 0b0111);
    EXPECT_EQ(a.intersection(b).rawValue, 0b0010);
    EXPECT_EQ(a.symmetricDifference(b).rawValue, 0b0101);
    EXPECT_EQ(a.subtracting(b).rawValue, 0b0100);
    EXPECT_TRUE(a.intersection(b).isSubset(a));
    EXPECT_FALSE(a.isDisjoint(b));
}

}  // namespace
}  // namespace pellora
