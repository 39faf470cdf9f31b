/*
 * Shortens a page address to its host for display on the card.
 */
#include "PelloraShareCore/ShareSupport/SharePageDomainDisplay.h"

#include "PelloraShareCore/Links/UrlComponents.h"

namespace pellora::SharePageDomainDisplay {

QString displayDomain(const QString& urlString)
{
    const auto components = UrlComponents::parse(urlString);
    if (!components || !components->hasNonEmptyHost())
        return urlString;
    return QString(*components->host).remove(QStringLiteral("www."), Qt::CaseSensitive);
}

}  // namespace pellora::SharePageDomainDisplay
