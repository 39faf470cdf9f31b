#pragma once

#include <QString>

// The domain a share card shows for a page.
namespace pellora::SharePageDomainDisplay {

// The host as written in the address (UrlComponents: no case mapping, no conversion of
// internationalised names) with every "www." removed wherever it stands (case-sensitive); the text
// itself when it does not parse or has no host. A host of nothing but "www." gives "".
QString displayDomain(const QString& urlString);

}  // namespace pellora::SharePageDomainDisplay
