#pragma once

#include "PelloraKit/Extraction/ReadabilitySiteHosts.h"

#include <QString>
#include <QUrl>

namespace pellora {

// The script the engine calls once per page after evaluating Readability in the same world: a
// function of the page URL whose head declares the limits and the site hosts, followed by the
// embedded body "ReadabilityInvocation.js". It returns the JSON text ReadabilityBridgeDecoder
// reads, synchronously (Qt does not await promises), and never throws.
namespace ReadabilityInvocationScript {

// The function expression for these hosts. Hosts are lower-cased; an empty or placeholder host
// (SiteHostConfiguration::isPlaceholderHost) is left out, so it fires no rule.
QString make(const ReadabilitySiteHosts& hosts);
// The call of `script` (from make) with the page URL's absolute string.
QString call(const QString& script, const QUrl& pageURL);

}  // namespace ReadabilityInvocationScript

}  // namespace pellora
