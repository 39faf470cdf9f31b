#pragma once

#include <QString>

namespace pellora::ShareCoreBundle {

// The share core's resource bundle "PelloraKit_PelloraShareCore.bundle" (embedded in this
// library), located on first use and kept for the life of the process; safe from any thread. A
// build without it is a packaging fault: the process stops with "unable to find bundle named
// PelloraKit_PelloraShareCore".
const QString& path();

}  // namespace pellora::ShareCoreBundle
