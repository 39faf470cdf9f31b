#include "tools/ui-capture/ShownWindows.h"

#include "tools/ui-capture/CaptureError.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <optional>

namespace pellora::capture {

namespace {

// Top-level windows and, under a window manager, the ones its frames hold.
constexpr int searchedDepth = 2;

// A window can go between the listing of its parent and the questions about it (a tooltip, a
// menu, the app's own windows as it starts). Xlib's default handler ends the process on the
// BadWindow that follows; while a look runs, such errors only leave that window out.
int ignoreError(Display*, XErrorEvent*)
{
    return 0;
}

std::optional<long> windowPid(Display* display, Window window, Atom pidAtom)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data)
            != Success
        || !data)
        return std::nullopt;
    std::optional<long> pid;
    if (type == XA_CARDINAL && format == 32 && count == 1)
        pid = *reinterpret_cast<const long*>(data);
    XFree(data);
    return pid;
}

void collect(Display* display, Window parent, Atom pidAtom, pid_t pid, int depth, std::vector<QRect>& found)
{
    Window root = None;
    Window parentOfParent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, parent, &root, &parentOfParent, &children, &count))
        return;
    for (unsigned int index = 0; index < count; ++index) {
        const Window window = children[index];
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable)
            continue;
        if (windowPid(display, window, pidAtom) == long(pid)) {
            int x = 0;
            int y = 0;
            Window child = None;
            if (XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child))
                found.emplace_back(x, y, attributes.width, attributes.height);
        } else if (depth + 1 < searchedDepth) {
            collect(display, window, pidAtom, pid, depth + 1, found);
        }
    }
    if (children)
        XFree(children);
}

}  // namespace

ShownWindows::ShownWindows(const QString& display)
    : connection_(XOpenDisplay(display.toLocal8Bit().constData())), pidAtom_(None)
{
    if (!connection_)
        throw CaptureError(QStringLiteral("the display %1 could not be opened").arg(display));
    pidAtom_ = XInternAtom(connection_, "_NET_WM_PID", False);
}

ShownWindows::~ShownWindows()
{
    XCloseDisplay(connection_);
}

std::vector<QRect> ShownWindows::of(pid_t pid) const
{
    std::vector<QRect> found;
    const auto previous = XSetErrorHandler(ignoreError);
    collect(connection_, DefaultRootWindow(connection_), Atom(pidAtom_), pid, 0, found);
    XSync(connection_, False);  // errors of this look arrive while it is still ignoring them
    XSetErrorHandler(previous);
    return found;
}

}  // namespace pellora::capture
