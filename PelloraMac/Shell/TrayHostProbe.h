#pragma once

#include <QDBusConnection>

namespace pellora {

// Whether the desktop has somewhere to show a tray item, asked of the session bus once (a reply
// within `timeoutMs`, else taken as no host).
enum class TrayHost {
    available,  // a StatusNotifier host is registered (or an X11 tray is there)
    starting,   // the watcher runs but no host has registered yet: a panel still starting at login
    none,       // no watcher on the bus, or no session bus: nothing will show a tray item
};

// Only the StatusNotifier watcher on `bus`; the X11 tray is the caller's to check.
TrayHost probeStatusNotifierHost(const QDBusConnection& bus, int timeoutMs = 500);

}  // namespace pellora
