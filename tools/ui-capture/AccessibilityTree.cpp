/*
 * Walks the AT-SPI tree of one process and runs actions on its objects through libatspi.
 * application() finds the root node by process id, showingNodes() lists what is visible beneath
 * it, and press() acts on such a node. A node shares ownership of its libatspi object, so it stays
 * usable after the walk that produced it. Failed libatspi calls end in an empty string, an empty
 * result or false; the constructor alone throws.
 */
#include "tools/ui-capture/AccessibilityTree.h"

#include "tools/ui-capture/CaptureError.h"

#include <atspi/atspi.h>

namespace pellora::capture {

namespace {

// Takes over the caller's reference without adding one, so the caller must not unref `object`
// afterwards.
std::shared_ptr<void> adopt(AtspiAccessible* object)
{
    return std::shared_ptr<void>(object, [](void* held) {
        if (held)
            g_object_unref(held);
    });
}

AtspiAccessible* raw(const AccessibleNode& node)
{
    return static_cast<AtspiAccessible*>(node.object.get());
}

// Takes a string libatspi handed over, and clears the error it may have set.
QString taken(gchar* text, GError*& error)
{
    QString result = text ? QString::fromUtf8(text) : QString();
    g_free(text);
    g_clear_error(&error);
    return result;
}

// Consumes one reference to `object`, which the returned node then owns. `enabled` stays false
// here; showingNodes() fills it in from the object's states.
AccessibleNode describe(AtspiAccessible* object, int depth)
{
    GError* error = nullptr;
    AccessibleNode node{adopt(object), {}, {}, depth};
    node.role = taken(atspi_accessible_get_role_name(object, &error), error);
    node.name = taken(atspi_accessible_get_name(object, &error), error);
    return node;
}

struct States {
    bool showing = false;
    bool enabled = false;
};

States statesOf(AtspiAccessible* object)
{
    AtspiStateSet* states = atspi_accessible_get_state_set(object);
    // Without a state set both flags stay false, so showingNodes() treats the object as hidden.
    if (!states)
        return {};
    const States result{bool(atspi_state_set_contains(states, ATSPI_STATE_SHOWING)),
                        bool(atspi_state_set_contains(states, ATSPI_STATE_ENABLED))};
    g_object_unref(states);
    return result;
}

}  // namespace

AccessibilityTree::AccessibilityTree()
{
    // 0: connected now; 1: already connected by this process.
    if (atspi_init() > 1)
        throw CaptureError(QStringLiteral("the accessibility bus cannot be reached"));
}

AccessibilityTree::~AccessibilityTree() = default;

std::optional<AccessibleNode> AccessibilityTree::application(pid_t pid) const
{
    AtspiAccessible* desktop = atspi_get_desktop(0);
    if (!desktop)
        return std::nullopt;
    const auto held = adopt(desktop);
    atspi_accessible_clear_cache(desktop);
    GError* error = nullptr;
    const gint count = atspi_accessible_get_child_count(desktop, &error);
    g_clear_error(&error);
    for (gint i = 0; i < count; ++i) {
        AtspiAccessible* application = atspi_accessible_get_child_at_index(desktop, i, &error);
        g_clear_error(&error);
        if (!application)
            continue;
        const guint owner = atspi_accessible_get_process_id(application, &error);
        g_clear_error(&error);
        if (pid_t(owner) == pid) {
            atspi_accessible_set_cache_mask(application, ATSPI_CACHE_NONE);
            return describe(application, 0);
        }
        // Non-matching children are released here; the matching one hands its reference to
        // describe() instead.
        g_object_unref(application);
    }
    return std::nullopt;
}

std::vector<AccessibleNode> AccessibilityTree::showingNodes(const AccessibleNode& root) const
{
    std::vector<AccessibleNode> nodes;
    atspi_accessible_clear_cache(raw(root));
    // describe() consumes a reference, but `root` keeps its own. The extra ref balances that;
    // without it the object would be released once too often.
    g_object_ref(raw(root));
    std::vector<AccessibleNode> pending{describe(raw(root), 0)};
    while (!pending.empty() && nodes.size() < std::size_t(maximumNodes)) {
        AccessibleNode node = std::move(pending.back());
        pending.pop_back();
        AtspiAccessible* object = raw(node);
        // The application itself has no showing state; its windows and what they hold do.
        const States states = statesOf(object);
        // Skipping before the children are pushed is what drops the whole hidden subtree, even if
        // something inside it claims to be showing.
        if (node.depth > 0 && !states.showing)
            continue;
        node.enabled = states.enabled;
        nodes.push_back(node);
        // An object at the depth limit is still listed, but its children are not read.
        if (node.depth >= maximumDepth)
            continue;
        GError* error = nullptr;
        const gint count = atspi_accessible_get_child_count(object, &error);
        g_clear_error(&error);
        // Pushed in reverse, so the first child is read next.
        for (gint i = count - 1; i >= 0; --i) {
            AtspiAccessible* child = atspi_accessible_get_child_at_index(object, i, &error);
            g_clear_error(&error);
            if (child)
                pending.push_back(describe(child, node.depth + 1));
        }
    }
    return nodes;
}

bool AccessibilityTree::press(const AccessibleNode& node) const
{
    AtspiAction* action = atspi_accessible_get_action_iface(raw(node));
    if (!action)
        return false;
    const auto held = std::shared_ptr<void>(action, g_object_unref);
    GError* error = nullptr;
    const gint count = atspi_action_get_n_actions(action, &error);
    g_clear_error(&error);
    gint chosen = -1;
    // The wanted names form the outer loop, so preference beats position: for the actions "click",
    // "press" the result is index 1. Once `chosen` is set, the inner loop no longer runs.
    for (const char* wanted : {"press", "toggle", "click", "activate"}) {
        for (gint i = 0; i < count && chosen < 0; ++i) {
            if (taken(atspi_action_get_action_name(action, i, &error), error)
                    .compare(QLatin1String(wanted), Qt::CaseInsensitive)
                == 0)
                chosen = i;
        }
    }
    // None of the known names matched, so the object's first action stands in.
    if (chosen < 0 && count > 0)
        chosen = 0;
    if (chosen < 0)
        return false;
    const gboolean done = atspi_action_do_action(action, chosen, &error);
    // Noted before the error is cleared, because clearing resets the pointer to null.
    const bool failed = error != nullptr;
    g_clear_error(&error);
    return done && !failed;
}

bool isControlRole(const QString& role)
{
    for (const char* control : {"push button", "toggle button", "check box", "radio button", "combo box", "page tab"})
        if (role == QLatin1String(control))
            return true;
    return false;
}

}  // namespace pellora::capture
