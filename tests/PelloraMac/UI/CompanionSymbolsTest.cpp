/*
 * Exercises the lookup that turns a symbol name into an icon, first with whatever icon theme is
 * active and then with theme lookup disabled. The second case renders each icon to pixels, since
 * that is the only way to see that the glyphs differ and take the palette's colour. Theme names
 * are process-wide state in QIcon, so that test saves them first and puts them back at the end.
 * The last test covers the shared status colours.
 */
#include "PelloraMac/UI/CompanionSymbols.h"

#include <QApplication>
#include <QImage>
#include <QPalette>
#include <QStyle>
#include <gtest/gtest.h>

namespace pellora::test {
namespace {

TEST(CompanionSymbolsTest, EverySymbolTheViewsNameHasAnIcon)
{
    const char* names[] = {"sparkles",
                           "person.crop.circle.badge.exclamationmark",
                           "icloud.slash",
                           "checkmark.icloud",
                           "gearshape",
                           "pause.circle",
                           "powerplug",
                           "thermometer.medium",
                           "clock",
                           "tray",
                           "play.fill",
                           "pause.fill",
                           "cpu",
                           "checkmark.circle.fill",
                           "lock",
                           "arrow.down.doc",
                           "exclamationmark.circle",
                           "1.circle",
                           "2.circle",
                           "3.circle"};
    for (const char* name : names) {
        const QIcon icon = CompanionSymbols::icon(QString::fromLatin1(name), QApplication::style());
        EXPECT_FALSE(icon.isNull()) << name;
        // A QIcon can be non-null and still have nothing to draw at a given size, so the pixmap is
        // checked as well.
        EXPECT_FALSE(icon.pixmap(16, 16).isNull()) << name;
    }
    EXPECT_TRUE(CompanionSymbols::icon(QStringLiteral("no.such.symbol")).isNull());
    EXPECT_EQ(CompanionSymbols::themeName(QStringLiteral("play.fill")), QStringLiteral("media-playback-start"));
    // "2.circle" has no theme name, yet the loop above requires an icon for it, so its icon cannot
    // depend on a theme lookup.
    EXPECT_TRUE(CompanionSymbols::themeName(QStringLiteral("2.circle")).isEmpty());
}

// Without an icon theme (a bare desktop, or one that lacks these names) the settings tabs still
// tell apart: each symbol is its own glyph in the palette's text colour, not the style's "i".
TEST(CompanionSymbolsTest, WithoutAThemeTheTabSymbolsAreDistinctGlyphsInTheTextColour)
{
    const QString theme = QIcon::themeName();
    const QString fallback = QIcon::fallbackThemeName();
    // Both names must point at a missing theme, because Qt tries the fallback theme when the main
    // one lacks an icon.
    QIcon::setThemeName(QStringLiteral("pellora-no-such-theme"));
    QIcon::setFallbackThemeName(QStringLiteral("pellora-no-such-theme"));
    QPalette dark;
    // A light grey set only on this palette shows that the glyph takes its colour from the palette
    // passed in.
    dark.setColor(QPalette::WindowText, QColor(240, 240, 240));
    const QImage information
        = QApplication::style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(32, 32).toImage();
    std::vector<QImage> images;
    for (const char* name : {"gearshape", "sparkles", "icloud", "hand.raised", "cpu", "lock"}) {
        SCOPED_TRACE(name);
        const QImage image = CompanionSymbols::icon(QString::fromLatin1(name), QApplication::style(), &dark)
                                 .pixmap(32, 32)
                                 .toImage()
                                 .convertToFormat(QImage::Format_ARGB32);
        ASSERT_FALSE(image.isNull());
        // QImage equality also compares the pixel format, so both sides are converted to ARGB32.
        // Otherwise a format difference alone would make this pass.
        EXPECT_NE(image, information.convertToFormat(QImage::Format_ARGB32));
        int inked = 0;
        // Only fully opaque pixels are checked for colour, as smoothed edges have partial alpha
        // and may round to slightly different values.
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (const QColor pixel = image.pixelColor(x, y); pixel.alpha() == 255) {
                    ++inked;
                    EXPECT_EQ(pixel.rgb(), QColor(240, 240, 240).rgb());
                }
        // Guards against an empty glyph, for which the colour check above would never run. A full
        // 32 by 32 image has 1024 pixels.
        EXPECT_GT(inked, 40);
        for (const QImage& other : images)
            EXPECT_NE(image, other);
        images.push_back(image);
    }
    QIcon::setThemeName(theme);
    QIcon::setFallbackThemeName(fallback);
}

TEST(CompanionSymbolsTest, StatusColoursAreMadeOnce)
{
    // Compares addresses rather than values: two calls must return a reference to the same object.
    EXPECT_EQ(&CompanionSymbols::warningColor(), &CompanionSymbols::warningColor());
    EXPECT_GT(CompanionSymbols::warningColor().red(), CompanionSymbols::warningColor().blue());
    EXPECT_GT(CompanionSymbols::successColor().green(), CompanionSymbols::successColor().red());
}

}  // namespace
}  // namespace pellora::test
