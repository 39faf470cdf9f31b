#pragma once

namespace pellora {

// How a new web view is set up. Every view has its own off-the-record profile (nothing is kept
// after it) and no view on screen; windows, plugins, local storage, images and downloads are off
// whatever this says.
struct WebViewConfiguration {
    // Whether the document's own scripts run (ours always run, in WebView::scriptWorld).
    bool allowsContentJavaScript = false;
    bool javaScriptCanOpenWindowsAutomatically = false;
    // Media never starts without a user gesture (there is no user).
    bool mediaPlaybackRequiresUserAction = true;
};

}  // namespace pellora
