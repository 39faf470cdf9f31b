#pragma once

namespace pellora {

// How a share ends its request: done (the page was saved), or given up before a save.
enum class ShareExtensionFinishAction { complete, cancel };

}  // namespace pellora
