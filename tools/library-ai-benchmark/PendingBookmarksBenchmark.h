#pragma once

// processPendingBookmarks over a library of 10,000 bookmarks, 1,000 of them eligible, with a
// summarizer that answers at once: the cost of the service and the store around the model.
int runPendingBookmarksBenchmark();
