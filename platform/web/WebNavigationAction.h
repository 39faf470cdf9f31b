#pragma once

#include <QUrl>

namespace pellora {

// One navigation of a web view. Qt names a navigation only by its URL, so two navigations to the
// same URL are the same navigation here.
struct WebNavigation {
    QUrl url;

    friend bool operator==(const WebNavigation&, const WebNavigation&) = default;
};

enum class WebNavigationType { linkActivated, formSubmitted, backForward, reload, formResubmitted, other };

// Which frame a navigation would load into.
enum class WebNavigationTarget {
    mainFrame,
    subFrame,
    // A new window: the navigation has no frame to load into.
    none,
};

// What a navigation delegate is asked to decide.
struct WebNavigationAction {
    QUrl url;
    WebNavigationType type = WebNavigationType::other;
    WebNavigationTarget target = WebNavigationTarget::mainFrame;
    // Qt cannot tell before loading that a navigation will download: always false, and a download
    // that starts anyway reaches WebNavigationDelegate::navigationDidBecomeDownload.
    bool shouldPerformDownload = false;
};

enum class WebNavigationPolicy { cancel, allow };

// Settings of the document a navigation would load; the delegate may change them.
struct WebpagePreferences {
    bool allowsContentJavaScript = false;
};

}  // namespace pellora
