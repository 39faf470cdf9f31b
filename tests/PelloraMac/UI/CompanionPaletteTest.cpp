/*
 * Checks that widgets already on screen take new colours when the application's palette turns
 * dark. Each test shows its widgets under the starting palette, swaps the application palette,
 * lets the event loop turn a few times, and then reads label palettes or painted pixels. The swap
 * is global to the process, so a guard object restores the earlier palette when the test ends.
 */
#include "PelloraMac/UI/CompanionSymbolMark.h"
#include "PelloraMac/UI/CompanionSymbols.h"
#include "PelloraMac/UI/CompanionTestingPalette.h"
#include "PelloraMac/UI/CompanionWidgets.h"
#include "tests/fixtures/PelloraMac/CompanionUITestSupport.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPalette>
#include <QPixmap>
#include <QVBoxLayout>

namespace pellora::test {
namespace {

// The desktop turning dark while the windows are open, and back when the test ends.
class DarkDesktop {
public:
    // Construction just saves the palette. The switch is a separate call so that windows can first
    // be shown in the light one.
    DarkDesktop() : before_(QApplication::palette()) {}
    ~DarkDesktop() { QApplication::setPalette(before_); }
    static void turnDark() { QApplication::setPalette(CompanionTestingPalette::dark()); }

private:
    QPalette before_;
};

// The lightness of a mark's ink: its opaque pixel farthest from the background's lightness.
int inkLightness(QWidget& widget)
{
    const int background = widget.palette().color(QPalette::Window).lightness();
    const QImage image = widget.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    // Starting from the background lets one loop serve dark ink on light and light ink on dark.
    // With a background of 255 and pixels of 255, 128 and 20, the distances are 0, 127 and 235, so
    // 20 wins over the smoothed edge. A blank mark returns the background's own lightness.
    int ink = background;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const int lightness = image.pixelColor(x, y).lightness();
            if (std::abs(lightness - background) > std::abs(ink - background))
                ink = lightness;
        }
    }
    return ink;
}

using CompanionPaletteTest = CompanionViewFixture;

TEST_F(CompanionPaletteTest, TonedTextsFollowTheDesktopIntoTheDark)
{
    // Declared before the window and so destroyed after it: the palette is restored once the
    // window is gone.
    DarkDesktop desktop;
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    using CompanionWidgets::Tone;
    struct Case {
        Tone tone;
        QLabel* label = nullptr;
    };
    Case cases[] = {{Tone::primary}, {Tone::secondary}, {Tone::tertiary}};
    for (Case& c : cases) {
        c.label = CompanionWidgets::label(&window, QStringLiteral("toned"), CompanionWidgets::Font::body, c.tone);
        c.label->setText(QStringLiteral("Pair your phone"));
        column->addWidget(c.label);
    }
    QLabel* warning = CompanionWidgets::label(&window, QStringLiteral("warning"));
    CompanionWidgets::setTone(warning, Tone::secondary);
    // Set after a tone, the fixed colour must win, and the change of palette must not bring the
    // tone back.
    CompanionWidgets::setColor(warning, CompanionSymbols::warningColor());
    shown(&window);

    DarkDesktop::turnDark();
    spinTurns(3);
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.tone));
        const QColor ink = c.label->palette().color(QPalette::WindowText);
        // lightness() ignores alpha, so the fainter tones must pass the same limit as the primary
        // one. The next check tells them apart by their translucency.
        EXPECT_GT(ink.lightness(), 200) << qPrintable(ink.name(QColor::HexArgb));
        EXPECT_EQ(ink.alpha() == 255, c.tone == Tone::primary);
    }
    // A fixed colour stays what it was set to.
    EXPECT_EQ(warning->palette().color(QPalette::WindowText),
              CompanionWidgets::legible(CompanionSymbols::warningColor(), warning->palette().color(QPalette::Window)));

    // A tone set anew after the change is in the dark palette too.
    CompanionWidgets::setTone(warning, Tone::primary);
    EXPECT_EQ(warning->palette().color(QPalette::WindowText),
              CompanionTestingPalette::dark().color(QPalette::WindowText));
}

TEST_F(CompanionPaletteTest, StepMarksAreInkedInTheCurrentPaletteAndRedrawnOnChange)
{
    DarkDesktop desktop;
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* mark = new CompanionSymbolMark(&window, QStringLiteral("step"), 32);
    mark->setSymbol(QStringLiteral("1.circle"));
    column->addWidget(mark);
    shown(&window);
    EXPECT_LT(inkLightness(*mark), 100) << "dark on the light desktop";

    DarkDesktop::turnDark();
    spinTurns(3);
    EXPECT_GT(inkLightness(*mark), 180) << "light on the dark desktop";
    // Drawn anew, a mark takes the current palette without being told.
    const QImage drawn
        = CompanionSymbols::icon(QStringLiteral("2.circle"), QApplication::style()).pixmap(32, 32).toImage();
    int lightest = 0;
    for (int y = 0; y < drawn.height(); ++y) {
        for (int x = 0; x < drawn.width(); ++x) {
            // Nearly transparent edge pixels are left out. An icon with no solid pixel leaves
            // lightest at 0 and fails the check below.
            if (drawn.pixelColor(x, y).alpha() > 200)
                lightest = std::max(lightest, drawn.pixelColor(x, y).lightness());
        }
    }
    EXPECT_GT(lightest, 180);
}

}  // namespace
}  // namespace pellora::test
