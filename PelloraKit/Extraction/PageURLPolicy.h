#pragma once

#include "PelloraKit/Extraction/ValidatedPageTarget.h"

#include <QString>
#include <QStringView>

namespace pellora {

// The form a page URL must have before anything is resolved or requested. Pure; no I/O.
namespace PageURLPolicy {

// Checks and normalises, in this order; every refusal is PageFetchError::invalidURL unless named:
//   1. the text parses as a URL (RFC 3986) with the scheme http or https (any case);
//   2. no user and no password, not even empty ones;
//   3. a host, percent-decoded, that is not empty; the scheme becomes https, the port stays;
//   4. a bracketed host must be an IPv6 literal of hexadecimal digits, ":" and "." (no zone), kept
//      in lower case;
//   5. any other host may hold no control or format character and none of @ : / \ ? # [ ]; a host
//      with characters beyond ASCII is converted to its ASCII form by UTS #46 (nontransitional,
//      with the bidi and joiner checks) and refused when that fails, so "bücher.example" is
//      requested as "xn--bcher-kva.example"; the host is lower-cased, refused when it begins with
//      "." or contains "..", loses one trailing "." and must pass isValidHostName;
//   6. "localhost" and names under ".localhost": PageFetchError::addressNotPublic;
//   7. a port above 65535 leaves no URL to request.
ValidatedPageTarget validate(const QString& url);
// The `host` of validate(url), with the same failures.
QString validatedHost(const QString& url);

// 1 to 253 bytes; labels split at "." (empty ones kept) of 1 to 63 bytes of a–z, 0–9 and "-", not
// beginning or ending with "-".
bool isValidHostName(QStringView host);

}  // namespace PageURLPolicy

}  // namespace pellora
