#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <vector>

namespace pellora::capture {

// A control or other object to find over AT-SPI: by its role and the text it is named by, the
// localisation key's text in the run's language (followed by `suffix`), or a literal `name`.
struct ControlMatch {
    QString role;  // empty: any role
    QString key;
    QString suffix;
    QString name;
};

// One thing a run does, in order.
struct CaptureStep {
    enum class Kind {
        openPopup,   // activates the app's tray item and waits for a window to show
        openWindow,  // waits for the app to show a window by itself, and says how long after its launch
        press,       // presses the showing, enabled control that matches
        waitFor,     // waits for a showing object that matches
        capture,     // grabs the screen once it is still, and lists the showing objects
        palette,     // turns the desktop light or dark while the windows are open
    };
    Kind kind = Kind::capture;
    ControlMatch match;  // press, waitFor
    QString name;        // capture: the file name, without extension; palette: "light" or "dark"
};

// What a capture tool run does: the app's arguments, whether the desktop has a tray host (it has
// unless "trayHost" is false), and the steps. Read from a JSON file:
//   {"arguments": ["-uiTesting"],
//    "steps": [{"open": "popup"},
//              {"press": {"role": "push button", "key": "mac.companion.settings", "suffix": "…"}},
//              {"waitFor": {"key": "mac.companion.pairing.scan"}},
//              {"capture": "settings-general"},
//              {"palette": "dark"}, {"capture": "settings-general-dark"}]}
struct CaptureRun {
    QStringList arguments;
    bool trayHost = true;
    std::vector<CaptureStep> steps;

    // Throws CaptureError naming the step at fault: malformed JSON, an unknown step, a match with
    // neither key nor name, a capture name that is not a plain file name ([A-Za-z0-9_-], at most
    // 64), a capture name used twice, opening the popup without a tray host or waiting for the
    // window with one (the app would not show it by itself).
    static CaptureRun fromJson(const QByteArray& text);
};

}  // namespace pellora::capture
