#pragma once

#include <QString>
#include <memory>
#include <optional>
#include <sys/types.h>
#include <vector>

namespace pellora::capture {

// One accessible object as assistive technology sees it over AT-SPI.
struct AccessibleNode {
    std::shared_ptr<void> object;  // the AtspiAccessible, released with the last copy
    QString role;                  // AT-SPI's role name: "push button", "check box", "page tab", ...
    QString name;
    int depth = 0;
    bool enabled = false;  // a disabled control ignores a press
};

// The accessibility bus of one desktop, read with libatspi. Every call asks the applications
// anew (nothing cached), so a tree read after a change shows the change. Not thread-safe; one per
// process (libatspi keeps one bus connection).
class AccessibilityTree {
public:
    // Connects through the process's DISPLAY and DBUS_SESSION_BUS_ADDRESS. Throws CaptureError.
    AccessibilityTree();
    ~AccessibilityTree();
    AccessibilityTree(const AccessibilityTree&) = delete;
    AccessibilityTree& operator=(const AccessibilityTree&) = delete;

    // The application that process `pid` registered, if it has.
    std::optional<AccessibleNode> application(pid_t pid) const;
    // Every object of `root` that is showing, root first, depth first. Hidden subtrees are left
    // out; at most `maximumNodes` objects, `maximumDepth` levels.
    std::vector<AccessibleNode> showingNodes(const AccessibleNode& root) const;
    // Runs the object's press (or toggle, click, activate) action; false when it has none or the
    // call failed.
    bool press(const AccessibleNode& node) const;

    static constexpr int maximumNodes = 5000;
    static constexpr int maximumDepth = 64;
};

// The roles a user presses: every one of them must carry a name.
bool isControlRole(const QString& role);

}  // namespace pellora::capture
