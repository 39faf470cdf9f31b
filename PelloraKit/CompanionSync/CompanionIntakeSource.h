#pragma once

#include "PelloraKit/CompanionRecords/CompanionIntakeResolution.h"
#include "PelloraKit/Library/ContentProcessingProfile.h"

#include <QString>

namespace pellora {

// The article text acquired for a share intake, not yet cut to the input limits.
struct CompanionIntakeSource {
    using Origin = CompanionIntakeResolution::Origin;

    QString title;
    QString text;
    ContentProcessingProfile profile = ContentProcessingProfile::standardArticle;
    Origin origin = Origin::urlFetch;
};

}  // namespace pellora
