#pragma once

namespace pellora {

// A navigation decision of a readability web view, as a navigation observer is told it.
enum class ReadabilityNavigationEvent {
    allowedInitialNavigation = 0,
    finishedInitialNavigation = 1,
    deniedSubframeNavigation = 2,
    deniedMainFrameNavigation = 3,
    deniedNewWindow = 4,
    // Never reported here: Qt cannot tell at policy time that a navigation would download.
    deniedDownloadNavigation = 5,
    cancelledDownload = 6,
};

}  // namespace pellora
