#pragma once

#include <QSet>
#include <QString>

namespace pellora::CategorySymbolCatalog {

// The symbol names a category icon of kind `symbol` may use; exact, case-sensitive membership.
const QSet<QString>& allowedSymbols();

}  // namespace pellora::CategorySymbolCatalog
