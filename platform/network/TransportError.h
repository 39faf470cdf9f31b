#pragma once

#include "platform/foundation/Error.h"
#include "platform/foundation/RawValue.h"

#include <array>

namespace pellora {

// A failure of the URL loading system itself (time-outs, unreachable hosts, lost connections, TLS),
// in the platform's URL error domain: its type name is "URLError" and its cases are the domain's
// codes, so diagnostics and failure classification treat every download's transport failures
// alike. Contract shared by the page fetcher and the model downloads: its texts carry the case and
// the libcurl code only, never a URL or libcurl's error buffer (both can hold addresses and
// tokens).
class TransportError final : public Error {
public:
    enum class Case {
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

    // `curlCode` is the CURLcode behind the case, 0 when there is none.
    explicit TransportError(Case kind, int curlCode = 0) : case_(kind), curlCode_(curlCode) {}
    // The case of a failed transfer: by the CURLcode, and where the code alone does not decide (a
    // failed connect), by the socket's errno (CURLINFO_OS_ERRNO).
    static TransportError fromCurl(int curlCode, long osErrno);

    Case errorCase() const { return case_; }
    int curlCode() const { return curlCode_; }

    QString typeName() const override { return QStringLiteral("URLError"); }
    QString caseName() const override;
    // "URLError.timedOut (CURLcode 28)".
    QString debugDescription() const override;

    friend bool operator==(const TransportError& a, const TransportError& b)
    {
        return a.case_ == b.case_ && a.curlCode_ == b.curlCode_;
    }

private:
    Case case_;
    int curlCode_;
};

constexpr std::array<RawName<TransportError::Case>, 18> rawNames(TransportError::Case)
{
    using C = TransportError::Case;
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

}  // namespace pellora
