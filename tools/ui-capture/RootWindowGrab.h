#pragma once

#include <QImage>
#include <QString>

namespace pellora::capture {

// What the X display `display` (":N") shows, as its root window holds it: one RGB32 image of the
// whole screen. A null image when the display cannot be opened or read.
QImage grabRootWindow(const QString& display);

}  // namespace pellora::capture
