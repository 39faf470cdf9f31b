/*
 * Looks for hard-to-read text in the menu and in each page of the settings, over two font scales,
 * two palettes and five languages. flaws walks the visible labels under a widget and returns an
 * entry for each clipped or too faint text, so an empty list means a pass. The fixture sets font
 * and palette on the whole application and swaps the texts in view, and the test does this before
 * it builds each window. The fixture's destructor puts font and palette back.
 */
#include "ContrastRatio.h"
#include "PelloraMac/Shell/AppLocalization.h"
#include "PelloraMac/UI/CompanionElidedLabel.h"
#include "PelloraMac/UI/CompanionMenuBarView.h"
#include "PelloraMac/UI/CompanionPreferencesView.h"
#include "PelloraMac/UI/CompanionTestingPalette.h"
#include "tests/fixtures/PelloraMac/CompanionSettingsTestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QTabWidget>

namespace pellora::test {
namespace {

// What a picky reader would see wrong in the texts `root` shows: a label drawn past its box
// (unless shortened with "…"), or text under 4.5:1 against what it is drawn on.
QStringList flaws(const QWidget* root)
{
    QStringList found;
    for (const QLabel* label : root->findChildren<QLabel*>()) {
        // A label on a hidden page or without a width has no box worth measuring.
        if (!label->isVisibleTo(root) || label->text().isEmpty() || label->width() <= 0)
            continue;
        const QString where = label->objectName() + QStringLiteral(" \"") + label->text() + QLatin1Char('"');
        const QFontMetrics metrics(label->font());
        // contentsRect leaves the label's own margin in, but the text is drawn inside that margin.
        const QRect box = label->contentsRect().marginsRemoved(
            QMargins(label->margin(), label->margin(), label->margin(), label->margin()));
        QRect needed;
        // An elided label already holds its line breaks in its text, so it is measured line by
        // line like one that does not wrap. With a height of 16 and a line spacing of 18, three
        // lines need 16 + 2 * 18 = 52.
        if (qobject_cast<const CompanionElidedLabel*>(label) || !label->wordWrap()) {
            const QStringList lines = label->text().split(QLatin1Char('\n'));
            int widest = 0;
            for (const QString& line : lines)
                widest = std::max(widest, metrics.horizontalAdvance(line));
            needed = QRect(0, 0, widest, metrics.height() + metrics.lineSpacing() * int(lines.size() - 1));
        } else {
            // The height of 100000 sets no limit in practice, so the result is the height the text
            // needs at this width. A word wider than the box still makes the result wider and is
            // found.
            needed = metrics.boundingRect(QRect(0, 0, box.width(), 100000), Qt::TextWordWrap, label->text());
        }
        // A difference of one pixel is let through.
        if (needed.width() > box.width() + 1 || needed.height() > box.height() + 1)
            found << QStringLiteral("clipped: %1 needs %2x%3 in %4x%5")
                         .arg(where)
                         .arg(needed.width())
                         .arg(needed.height())
                         .arg(box.width())
                         .arg(box.height());
        const QColor background = label->palette().color(label->backgroundRole());
        const QColor ink = drawnOver(label->palette().color(label->foregroundRole()), background);
        if (const double ratio = contrastRatio(ink, background); ratio < 4.5)
            found << QStringLiteral("contrast %1:1: %2").arg(ratio, 0, 'f', 2).arg(where);
    }
    return found;
}

class CompanionLegibilityTest : public SettingsFixture {
public:
    // Runs also when an assertion ends the test early, so later tests start with the font and
    // palette found at the beginning.
    ~CompanionLegibilityTest() override
    {
        QApplication::setPalette(before_);
        QApplication::setFont(fontBefore_);
    }

    // The locale is captured by value because the functions stay in view after this call returns.
    void speak(const char* identifier)
    {
        const Locale chosen = Locale::fromIdentifier(QString::fromLatin1(identifier));
        view.localized
            = [chosen](const QString& key) { return AppLocalization::localized(LocalizationValue{key}, chosen); };
        view.localizedCount = [chosen](const QString& key, qint64 count) {
            return AppLocalization::localized(LocalizationValue{key, {count}}, chosen);
        };
    }
    // The desktop's font at `scale` times the default size.
    void scaleFont(double scale)
    {
        // Scaled from the saved font, not the current one, so that a second call does not multiply
        // with the first.
        QFont font = fontBefore_;
        font.setPointSizeF(fontBefore_.pointSizeF() * scale);
        QApplication::setFont(font);
    }

private:
    QPalette before_ = QApplication::palette();
    QFont fontBefore_ = QApplication::font();
};

// On the smallest screen the app is made for, at the default font size and half as large again.
TEST_F(CompanionLegibilityTest, EveryTextFitsAndStandsOutInEachLanguageAndPalette)
{
    const QRect smallScreen(0, 0, 1280, 720);
    view.screenArea = [&](const QWidget*) { return smallScreen; };
    const auto fresh = settingsController();
    const auto busy = previewController();
    ASSERT_TRUE(busy->isModelReady() && busy->isSelectedMac());
    // Ready, but no phone has chosen this computer yet: the checklist.
    const auto choosing = previewController();
    // Taking the control record out of the cached page makes the controller count as not selected,
    // which the assertion confirms.
    CompanionCachedPage page = choosing->session().cache();
    page.control = std::nullopt;
    choosing->session().setCache(page);
    ASSERT_FALSE(choosing->isSelectedMac());
    // Started, no model yet: the checklist at its tallest, with the default model's offer.
    const auto starting = settingsController();
    started(*starting);
    for (const double scale : {1.0, 1.5}) {
        scaleFont(scale);
        for (const bool dark : {false, true}) {
            QApplication::setPalette(dark ? CompanionTestingPalette::dark() : QApplication::style()->standardPalette());
            for (const char* identifier : {"en_US", "ja_JP", "zh_CN", "zh_TW", "ko_KR"}) {
                SCOPED_TRACE(std::string(identifier) + (dark ? " dark" : " light") + (scale > 1 ? " large" : ""));
                speak(identifier);
                // The pipeline, and the set-up checklist with and without a model.
                for (const auto& shownFor : {busy, choosing, starting}) {
                    CompanionMenuBarView menu(shownFor, {}, view);
                    shown(&menu);
                    const char* middle = menu.middle() == CompanionMenuBarView::Middle::setup ? "set-up" : "pipeline";
                    // Comparing with an empty list prints the flaws themselves on failure, not
                    // just their number.
                    EXPECT_EQ(flaws(&menu), QStringList()) << middle;
                    EXPECT_LE(menu.height(), smallScreen.height() - CompanionMenuBarView::screenReserve) << middle;
                }
                CompanionPreferencesView settings(fresh, nullptr, telemetry, view);
                shown(&settings);
                for (int page = 0; page < settings.tabs()->count(); ++page) {
                    settings.tabs()->setCurrentIndex(page);
                    spinTurns(4);
                    EXPECT_EQ(flaws(settings.tabs()->currentWidget()), QStringList()) << "page " << page;
                }
            }
        }
    }
}

}  // namespace
}  // namespace pellora::test
