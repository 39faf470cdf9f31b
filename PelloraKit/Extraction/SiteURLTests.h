#pragma once

#include "PelloraShareCore/Links/UrlComponents.h"

#include <QStringList>
#include <optional>

namespace pellora {

// URL tests shared by the site rules. Schemes and hosts compare in lower case; path pieces exactly.
namespace SiteURLTests {

// https, a non-empty host, no explicit port and no user info.
bool isPlainHttps(const UrlComponents& url);
// isPlainHttps on exactly `host` (lower case).
bool isPlainHttpsOn(const UrlComponents& url, const QString& host);
// The host is `domain` or one of its subdomains (`host` in any case, `domain` lower case).
bool isDomainOrSubdomain(const QString& host, const QString& domain);
// The decoded path split at "/" without empty pieces; absent when an escape does not decode.
std::optional<QStringList> pathPieces(const UrlComponents& url);
// Non-empty and only 0 to 9 (or also a to f and A to F).
bool isAllDecimalDigits(QStringView text);
bool isAllHexadecimalDigits(QStringView text);

}  // namespace SiteURLTests

}  // namespace pellora
