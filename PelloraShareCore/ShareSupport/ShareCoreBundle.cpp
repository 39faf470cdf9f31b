#include "PelloraShareCore/ShareSupport/ShareCoreBundle.h"

#include <QFileInfo>
#include <QtGlobal>

// The catalog is embedded in this static library; its resources must be registered explicitly.
static void registerShareCoreResources()
{
    Q_INIT_RESOURCE(PelloraShareCore);
}

namespace pellora::ShareCoreBundle {

const QString& path()
{
    static const QString located = [] {
        registerShareCoreResources();
        const QString bundle = QStringLiteral(":/PelloraKit_PelloraShareCore.bundle");
        if (!QFileInfo(bundle).isDir())
            qFatal("unable to find bundle named PelloraKit_PelloraShareCore");
        return bundle;
    }();
    return located;
}

}  // namespace pellora::ShareCoreBundle
