/*
 * Checks when an image gets a smaller JPEG copy and what size the copy has. An empty result covers
 * two situations, an image already within the limit and bytes that cannot or must not be decoded.
 * The sizes are checked on encoded images and also directly on the scaling arithmetic.
 */
#include "PelloraShareCore/ShareSupport/BookmarkImageThumbnailer.h"

#include "ImageTestFixtures.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>

namespace pellora {
namespace {

// Bounds the longer side, whichever that is; an image of exactly this size still needs no
// thumbnail.
constexpr int maxPixelSize = 1280;

// The reader is given no format, so it detects one from the content, and the size is asked for
// without decoding the picture. A wrong format marks the test as failed but still returns a size.
QSize jpegSize(const QByteArray& bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    EXPECT_EQ(reader.format(), QByteArray("jpeg"));
    return reader.size();
}

TEST(BookmarkImageThumbnailerTest, ImagesWithinTheLimitNeedNoThumbnail)
{
    for (const QSize size : {QSize(1280, 800), QSize(800, 1280), QSize(1, 1)}) {
        EXPECT_EQ(
            BookmarkImageThumbnailer::thumbnailData(test::encodedImage(size.width(), size.height()), maxPixelSize),
            std::nullopt)
            << size.width() << "x" << size.height();
    }
}

TEST(BookmarkImageThumbnailerTest, LargerImagesBecomeJpegsWithTheLongerSideAtTheLimit)
{
    struct Case {
        QSize source;
        const char* format;
        QSize expected;
    };
    // The shorter side is scaled and rounded: 1001 × 1280 / 3000 is 427.09, giving 427, and 10 ×
    // 1280 / 1281 is 9.99, giving 10.
    const Case cases[] = {
        {{1281, 10}, "png", {1280, 10}},     {{1281, 1}, "png", {1280, 1}},       {{10, 1281}, "png", {10, 1280}},
        {{2560, 1440}, "jpeg", {1280, 720}}, {{3000, 1001}, "webp", {1280, 427}},
    };
    for (const Case& c : cases) {
        const QByteArray source = test::encodedImage(c.source.width(), c.source.height(), c.format);
        ASSERT_FALSE(source.isEmpty()) << c.format;
        const auto thumbnail = BookmarkImageThumbnailer::thumbnailData(source, maxPixelSize);
        ASSERT_TRUE(thumbnail) << c.source.width() << "x" << c.source.height() << " " << c.format;
        EXPECT_EQ(jpegSize(*thumbnail), c.expected) << c.source.width() << "x" << c.source.height();
    }
}

TEST(BookmarkImageThumbnailerTest, TheOrientationIsApplied)
{
    // A JPEG stored 1600 wide and 900 high, tagged "rotate 90°": upright it is 900 × 1600.
    QImage image(1600, 900, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    // This writes an orientation tag and leaves the stored pixels unturned. If the tag were
    // ignored, the result would be 1280 × 720 instead of 720 × 1280.
    writer.setTransformation(QImageIOHandler::TransformationRotate90);
    ASSERT_TRUE(writer.write(image));
    const auto thumbnail = BookmarkImageThumbnailer::thumbnailData(bytes, maxPixelSize);
    ASSERT_TRUE(thumbnail);
    EXPECT_EQ(QImage::fromData(*thumbnail).size(), QSize(720, 1280));
}

TEST(BookmarkImageThumbnailerTest, WhatCannotBeDecodedSafelyIsLeftAlone)
{
    EXPECT_EQ(BookmarkImageThumbnailer::thumbnailData("<html><body>a page</body></html>", maxPixelSize), std::nullopt);
    EXPECT_EQ(BookmarkImageThumbnailer::thumbnailData({}, maxPixelSize), std::nullopt);
    const QByteArray truncated = test::encodedImage(2000, 2000).left(200);
    EXPECT_EQ(BookmarkImageThumbnailer::thumbnailData(truncated, maxPixelSize), std::nullopt);

    // 30000 × 30000 RGBA would take 3.6 GB once decoded.
    const QByteArray bomb = test::decompressionBombPng(30000);
    // The file itself is small, so a limit on its byte count would not stop it; the declared
    // dimensions have to.
    EXPECT_LT(bomb.size(), 10 * 1024 * 1024);
    EXPECT_EQ(BookmarkImageThumbnailer::thumbnailData(bomb, maxPixelSize), std::nullopt);
}

TEST(BookmarkImageThumbnailerTest, ScaledSizeRoundsAndKeepsOnePixel)
{
    EXPECT_EQ(BookmarkImageThumbnailer::scaledSize(QSize(1281, 1), 1280), QSize(1280, 1));
    // 1 × 1280 / 100000 rounds to 0, and an image without height cannot be encoded, so the side is
    // raised to 1.
    EXPECT_EQ(BookmarkImageThumbnailer::scaledSize(QSize(100000, 1), 1280), QSize(1280, 1));
    EXPECT_EQ(BookmarkImageThumbnailer::scaledSize(QSize(3000, 1001), 1280), QSize(1280, 427));
    EXPECT_EQ(BookmarkImageThumbnailer::scaledSize(QSize(2000, 2000), 1280), QSize(1280, 1280));
}

}  // namespace
}  // namespace pellora
