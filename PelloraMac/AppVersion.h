#pragma once

#include <QString>

namespace pellora {

// "Pellora companion <short version> (<build>)", as printed at start.
QString appVersionLine();

}  // namespace pellora
