#pragma once

#include <functional>

namespace pellora {

class ModelContext;

// How the library services commit their context: the context's own save unless a caller (a test,
// a wrapper that counts or fails saves) hands in another. Throws on failure.
using LibrarySave = std::function<void(ModelContext& context)>;

LibrarySave defaultLibrarySave();

}  // namespace pellora
