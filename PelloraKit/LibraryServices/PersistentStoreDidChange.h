#pragma once

#include <QString>

namespace pellora {

// The notification name of a change of the library store: the app's identifier prefix followed by
// ".persistentStoreDidChange". Posted by the store sync coordinator (with itself as object) and by
// the library services that rewrite the store (with no object).
const QString& persistentStoreDidChange();

}  // namespace pellora
