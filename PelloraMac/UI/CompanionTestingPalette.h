#pragma once

#include <QObject>
#include <QPalette>
#include <QProcessEnvironment>
#include <QString>

namespace pellora {

// The desktop palette the capture tool sets, for captures of light and dark desktops on a virtual
// screen that has no desktop theme: the file named by PELLORA_UI_PALETTE_FILE holds "dark" or
// "light", read at launch and again whenever it changes, so that a run can turn the desktop dark
// while the windows are open. Without that variable nothing changes.
class CompanionTestingPalette final : public QObject {
    Q_OBJECT

public:
    static constexpr const char* fileVariable = "PELLORA_UI_PALETTE_FILE";

    // The Fusion style's dark palette.
    static QPalette dark();

    // Starts following the file; null when the variable is unset.
    static CompanionTestingPalette* follow(const QProcessEnvironment& environment, QObject* parent);

private:
    CompanionTestingPalette(QString file, QObject* parent);
    void apply();

    QString file_;
    QString applied_;
    QPalette light_;
};

}  // namespace pellora
