#include "PelloraMac/UI/CompanionTrayIcon.h"

#include "ContrastRatio.h"

#include <QColor>
#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

namespace pellora::test {
namespace {

using Ink = CompanionTrayIcon::Ink;

// The picture as a panel of `panel` colour shows it.
QImage onPanel(const QPixmap& picture, const QColor& panel)
{
    QImage shown(picture.size(), QImage::Format_ARGB32);
    shown.fill(panel);
    QPainter painter(&shown);
    painter.drawPixmap(0, 0, picture);
    painter.end();
    return shown;
}

// The strongest contrast between any drawn pixel of `area` and `against`.
double strongest(const QImage& image, const QRect& area, const QColor& against)
{
    double best = 1;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x)
            best = std::max(best, contrastRatio(image.pixelColor(x, y), against));
    }
    return best;
}

TEST(CompanionTrayIconTest, TheIconAndItsCountAreLegibleOnLightAndDarkPanels)
{
    struct Case {
        const char* name;
        QColor panel;
        Ink ink;
    };
    const Case cases[] = {
        {.name = "dark panel", .panel = QColor(0x2a, 0x2a, 0x2a), .ink = Ink::light},
        {.name = "black panel", .panel = Qt::black, .ink = Ink::light},
        {.name = "light panel", .panel = QColor(0xf0, 0xf0, 0xf0), .ink = Ink::dark},
        {.name = "white panel", .panel = Qt::white, .ink = Ink::dark},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QPalette palette;
        palette.setColor(QPalette::Window, c.panel);
        ASSERT_EQ(CompanionTrayIcon::inkFor(palette), c.ink);

        const QImage plain = onPanel(CompanionTrayIcon::picture(c.ink, QString()), c.panel);
        ASSERT_FALSE(plain.isNull());
        EXPECT_GE(strongest(plain, plain.rect(), c.panel), 4.5) << "the outline stands out from the panel";

        // The count: its disc stands out from the panel, and its figures from the disc.
        const QImage badged = onPanel(CompanionTrayIcon::picture(c.ink, QStringLiteral("3")), c.panel);
        const QRect disc(16, 0, 16, 16);
        EXPECT_GE(strongest(badged, disc, c.panel), 3.0);
        const QColor fill = badged.pixelColor(disc.left() + 3, disc.center().y());
        EXPECT_GE(contrastRatio(fill, Qt::white), 4.5) << qPrintable(fill.name());
        EXPECT_GE(strongest(badged, disc.adjusted(4, 4, -4, -4), fill), 4.5) << "the figure on the disc";
        EXPECT_NE(badged, plain);
    }
    // With a count the icon is the picture; without, the theme's symbolic icon where installed.
    EXPECT_FALSE(CompanionTrayIcon::icon(QStringLiteral("12"), QPalette()).pixmap(22, 22).isNull());
    EXPECT_FALSE(CompanionTrayIcon::icon(QString(), QPalette()).pixmap(22, 22).isNull());
}

}  // namespace
}  // namespace pellora::test
