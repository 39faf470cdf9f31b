#pragma once

#include "platform/foundation/CaseError.h"

#include <array>

namespace pellora {

enum class TransportErrorCase {
    unknown,
    cancelled,
    badURL,
    unsupportedURL,
    timedOut,
    cannotFindHost,
    cannotConnectToHost,
    networkConnectionLost,
    dnsLookupFailed,
    notConnectedToInternet,
    dataNotAllowed,
    internationalRoamingOff,
    httpTooManyRedirects,
    badServerResponse,
    cannotDecodeContentData,
    dataLengthExceedsMaximum,
    secureConnectionFailed,
    serverCertificateUntrusted,
};
constexpr std::array<RawName<TransportErrorCase>, 18> rawNames(TransportErrorCase)
{
    using C = TransportErrorCase;
    return {{
        {C::unknown, "unknown"},
        {C::cancelled, "cancelled"},
        {C::badURL, "badURL"},
        {C::unsupportedURL, "unsupportedURL"},
        {C::timedOut, "timedOut"},
        {C::cannotFindHost, "cannotFindHost"},
        {C::cannotConnectToHost, "cannotConnectToHost"},
        {C::networkConnectionLost, "networkConnectionLost"},
        {C::dnsLookupFailed, "dnsLookupFailed"},
        {C::notConnectedToInternet, "notConnectedToInternet"},
        {C::dataNotAllowed, "dataNotAllowed"},
        {C::internationalRoamingOff, "internationalRoamingOff"},
        {C::httpTooManyRedirects, "httpTooManyRedirects"},
        {C::badServerResponse, "badServerResponse"},
        {C::cannotDecodeContentData, "cannotDecodeContentData"},
        {C::dataLengthExceedsMaximum, "dataLengthExceedsMaximum"},
        {C::secureConnectionFailed, "secureConnectionFailed"},
        {C::serverCertificateUntrusted, "serverCertificateUntrusted"},
    }};
}

// A failure of the URL loading system itself (time-outs, unreachable hosts, lost connections, TLS),
// in the platform's URL error domain: its type name is "URLError" and its cases are the domain's
// codes, so diagnostics and failure classification treat every download's transport failures
// alike. Contract shared by the page fetcher and the model downloads: its texts carry the case and
// the libcurl code only, never a URL or libcurl's error buffer (both can hold addresses and
// tokens).
class TransportError final : public CaseError<TransportErrorCase> {
public:
    // `curlCode` is the CURLcode behind the case, 0 when there is none.
    explicit TransportError(Case kind, int curlCode = 0) : CaseError(kind), curlCode_(curlCode) {}
    // The case of a failed transfer: by the CURLcode, and where the code alone does not decide (a
    // failed connect), by the socket's errno (CURLINFO_OS_ERRNO).
    static TransportError fromCurl(int curlCode, long osErrno);

    int curlCode() const { return curlCode_; }

    QString typeName() const override { return QStringLiteral("URLError"); }
    // "URLError.timedOut (CURLcode 28)".
    QString debugDescription() const override;

    friend bool operator==(const TransportError& a, const TransportError& b)
    {
        return a.errorCase() == b.errorCase() && a.curlCode_ == b.curlCode_;
    }

private:
    int curlCode_;
};

}  // namespace pellora
