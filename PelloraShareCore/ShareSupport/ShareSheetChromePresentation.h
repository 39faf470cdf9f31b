#pragma once

#include <QString>

namespace pellora {

// The share sheet's close button: refused, with a hint saying why, while the sheet is busy.
struct ShareSheetChromePresentation {
    explicit ShareSheetChromePresentation(bool isBusy);

    bool isCloseEnabled;
    QString closeHint;

    friend bool operator==(const ShareSheetChromePresentation&, const ShareSheetChromePresentation&) = default;
};

}  // namespace pellora
