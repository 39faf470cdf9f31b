#pragma once

#include <QRect>
#include <QString>
#include <sys/types.h>
#include <vector>

typedef struct _XDisplay Display;

namespace pellora::capture {

// The windows an X display shows for a process: mapped and viewable, found by the _NET_WM_PID
// property toolkits set on their windows. Holds one connection to the display for repeated looks.
class ShownWindows {
public:
    // Throws CaptureError when the display cannot be opened.
    explicit ShownWindows(const QString& display);
    ~ShownWindows();
    ShownWindows(const ShownWindows&) = delete;
    ShownWindows& operator=(const ShownWindows&) = delete;

    // The screen rectangles of the windows of `pid` that show now, top-level ones and those a
    // window manager framed.
    std::vector<QRect> of(pid_t pid) const;

private:
    Display* connection_;
    unsigned long pidAtom_;
};

}  // namespace pellora::capture
