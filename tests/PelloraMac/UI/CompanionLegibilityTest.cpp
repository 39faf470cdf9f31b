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
        if (!label->isVisibleTo(root) || label->text().isEmpty() || label->width() <= 0)
            continue;
        const QString where = label->objectName() + QStringLiteral(" \"") + label->text() + QLatin1Char('"');
        const QFontMetrics metrics(label->font());
        const QRect box = label->contentsRect().marginsRemoved(
            QMargins(label->margin(), label->margin(), label->margin(), label->margin()));
        QRect needed;
        if (qobject_cast<const CompanionElidedLabel*>(label) || !label->wordWrap()) {
            const QStringList lines = label->text().split(QLatin1Char('\n'));
            int widest = 0;
            for (const QString& line : lines)
                widest = std::max(widest, metrics.horizontalAdvance(line));
            needed = QRect(0, 0, widest, metrics.height() + metrics.lineSpacing() * int(lines.size() - 1));
        } else {
            needed = metrics.boundingRect(QRect(0, 0, box.width(), 100000), Qt::TextWordWrap, label->text());
        }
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
    ~CompanionLegibilityTest() override { QApplication::setPalette(before_); }

    void speak(const char* identifier)
    {
        const Locale chosen = Locale::fromIdentifier(QString::fromLatin1(identifier));
        view.localized
            = [chosen](const QString& key) { return AppLocalization::localized(LocalizationValue{key}, chosen); };
        view.localizedCount = [chosen](const QString& key, qint64 count) {
            return AppLocalization::localized(LocalizationValue{key, {count}}, chosen);
        };
    }

private:
    QPalette before_ = QApplication::palette();
};

TEST_F(CompanionLegibilityTest, EveryTextFitsAndStandsOutInEachLanguageAndPalette)
{
    const auto fresh = settingsController();
    const auto busy = previewController();
    ASSERT_TRUE(busy->isModelReady() && busy->isSelectedMac());
    for (const bool dark : {false, true}) {
        QApplication::setPalette(dark ? CompanionTestingPalette::dark() : QApplication::style()->standardPalette());
        for (const char* identifier : {"en_US", "ja_JP", "zh_CN", "zh_TW", "ko_KR"}) {
            SCOPED_TRACE(std::string(identifier) + (dark ? " dark" : " light"));
            speak(identifier);
            // The pipeline; the set-up checklist is taller than the test's 600-pixel screen.
            CompanionMenuBarView menu(busy, {}, view);
            shown(&menu);
            EXPECT_EQ(flaws(&menu), QStringList()) << "menu";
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

}  // namespace
}  // namespace pellora::test
