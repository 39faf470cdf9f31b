#include "PelloraMac/UI/CompanionSymbols.h"

#include <QApplication>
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
        EXPECT_FALSE(icon.pixmap(16, 16).isNull()) << name;
    }
    EXPECT_TRUE(CompanionSymbols::icon(QStringLiteral("no.such.symbol")).isNull());
    EXPECT_EQ(CompanionSymbols::themeName(QStringLiteral("play.fill")), QStringLiteral("media-playback-start"));
    EXPECT_TRUE(CompanionSymbols::themeName(QStringLiteral("2.circle")).isEmpty());
}

TEST(CompanionSymbolsTest, StatusColoursAreMadeOnce)
{
    EXPECT_EQ(&CompanionSymbols::warningColor(), &CompanionSymbols::warningColor());
    EXPECT_GT(CompanionSymbols::warningColor().red(), CompanionSymbols::warningColor().blue());
    EXPECT_GT(CompanionSymbols::successColor().green(), CompanionSymbols::successColor().red());
}

}  // namespace
}  // namespace pellora::test
