#pragma once

#include "PelloraShareCore/ShareSupport/ShareL10n.h"
#include "platform/foundation/LocaleProvider.h"

#include <memory>

namespace pellora::test {

// Fixes the process's current locale for one test and restores the environment's afterwards.
struct FixedShareLocale {
    explicit FixedShareLocale(const QString& identifier = QStringLiteral("en_US"))
    {
        setProcessLocaleProvider(std::make_shared<FixedLocaleProvider>(Locale::fromIdentifier(identifier),
                                                                       QStringList{identifier.section(u'_', 0, 0)}));
    }
    ~FixedShareLocale() { setProcessLocaleProvider(nullptr); }
};

inline QString shareText(const char* key)
{
    return ShareL10n::string(QString::fromLatin1(key));
}

}  // namespace pellora::test
