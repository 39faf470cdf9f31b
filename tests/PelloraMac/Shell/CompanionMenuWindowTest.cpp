#include "PelloraMac/Shell/CompanionMenuWindow.h"

#include "platform/foundation/ManualMonotonicClock.h"
#include "tests/support/AsyncTestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QTest>

namespace pellora {
namespace {

class CompanionMenuWindowTest : public ::testing::Test {
public:
    CompanionMenuWindowTest() : window(new QLabel(QStringLiteral("content")), clock) {}

    // What the window system sends when another window takes the focus.
    void loseFocus()
    {
        QEvent deactivate(QEvent::WindowDeactivate);
        QApplication::sendEvent(&window, &deactivate);
    }

    ManualMonotonicClock clock;
    CompanionMenuWindow window;
};

TEST_F(CompanionMenuWindowTest, APopupHidesOnLosingFocusAndTheClickThatTookItDoesNotReopenIt)
{
    window.setMode(CompanionMenuWindow::Mode::popup);
    EXPECT_TRUE(window.windowFlags().testFlag(Qt::FramelessWindowHint));
    window.toggle();
    EXPECT_TRUE(window.isVisible());
    window.toggle();  // a second click on the icon
    EXPECT_FALSE(window.isVisible());

    window.toggle();
    ASSERT_TRUE(window.isVisible());
    loseFocus();  // the icon's click takes the focus first
    EXPECT_FALSE(window.isVisible());
    window.toggle();  // and then arrives
    EXPECT_FALSE(window.isVisible());

    window.toggle();
    ASSERT_TRUE(window.isVisible());
    loseFocus();
    clock.advance(CompanionMenuWindow::reopenGuard);
    window.toggle();  // a later click opens it again
    EXPECT_TRUE(window.isVisible());
}

TEST_F(CompanionMenuWindowTest, AsAWindowItIsTitledAndKeptOpenAcrossFocusChanges)
{
    window.present();
    EXPECT_EQ(window.windowTitle(), "Pellora");
    EXPECT_FALSE(window.windowFlags().testFlag(Qt::FramelessWindowHint));
    loseFocus();
    window.toggle();
    EXPECT_TRUE(window.isVisible());
    window.close();
    EXPECT_FALSE(window.isVisible());
    EXPECT_FALSE(window.testAttribute(Qt::WA_QuitOnClose));
}

TEST_F(CompanionMenuWindowTest, APopupOpensAtTheTopRightOfTheScreen)
{
    struct Case {
        QRect area;
        QSize size;
        QPoint expected;
    };
    const int margin = CompanionMenuWindow::screenMargin;
    const Case cases[] = {
        {QRect(0, 0, 1920, 1080), QSize(348, 500), QPoint(1920 - margin - 348, margin)},
        {QRect(1920, 32, 1280, 1024), QSize(348, 500), QPoint(1920 + 1280 - margin - 348, 32 + margin)},
        // Taller than the screen: its top stays on the screen.
        {QRect(0, 0, 800, 400), QSize(348, 500), QPoint(800 - margin - 348, 0)},
        // Wider than the screen: its left edge stays on it.
        {QRect(0, 0, 300, 600), QSize(348, 500), QPoint(0, margin)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CompanionMenuWindow::popupPosition(c.area, c.size), c.expected) << c.area.x() << "," << c.area.y();
}

}  // namespace
}  // namespace pellora
