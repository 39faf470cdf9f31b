/*
 * Translates libcurl's result codes into transport error cases and describes an error as text.
 * Many codes fold into one case, so the raw code travels with the error and appears in its
 * description.
 */
#include "platform/network/TransportError.h"

#include <cerrno>
#include <curl/curl.h>

namespace pellora {

TransportError TransportError::fromCurl(int curlCode, long osErrno)
{
    using C = Case;
    const auto make = [curlCode](C kind) { return TransportError(kind, curlCode); };
    switch (CURLcode(curlCode)) {
    case CURLE_OPERATION_TIMEDOUT: return make(C::timedOut);
    case CURLE_COULDNT_RESOLVE_HOST: return make(C::cannotFindHost);
    case CURLE_COULDNT_RESOLVE_PROXY: return make(C::dnsLookupFailed);
    case CURLE_COULDNT_CONNECT:
        // libcurl reports many kinds of failed connect with this one code, so the system's error
        // number decides: ENETUNREACH means no network, while ECONNREFUSED, or 0 when none is
        // known, becomes cannotConnectToHost. No other code looks at osErrno.
        switch (osErrno) {
        case ENETUNREACH:
        case ENETDOWN: return make(C::notConnectedToInternet);
        case ETIMEDOUT: return make(C::timedOut);
        default: return make(C::cannotConnectToHost);
        }
    // Every branch of the inner switch returns, so control does not run on into this group.
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE: return make(C::networkConnectionLost);
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3:
    case CURLE_RANGE_ERROR: return make(C::badServerResponse);
    case CURLE_BAD_CONTENT_ENCODING: return make(C::cannotDecodeContentData);
    case CURLE_FILESIZE_EXCEEDED: return make(C::dataLengthExceedsMaximum);
    case CURLE_TOO_MANY_REDIRECTS: return make(C::httpTooManyRedirects);
    // A certificate or pinned key that fails its check stays apart from the TLS handshake and
    // setup failures in the next group.
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH: return make(C::serverCertificateUntrusted);
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT: return make(C::secureConnectionFailed);
    case CURLE_URL_MALFORMAT: return make(C::badURL);
    case CURLE_UNSUPPORTED_PROTOCOL: return make(C::unsupportedURL);
    // libcurl gives this code when a callback stops the transfer, so any such stop reads as
    // cancelled, whatever the callback's reason.
    case CURLE_ABORTED_BY_CALLBACK: return make(C::cancelled);
    // Codes not listed end here, CURLE_OK among them, so call this only for a transfer that
    // failed.
    default: return make(C::unknown);
    }
}

QString TransportError::debugDescription() const
{
    return typeName() + QLatin1Char('.') + caseName() + QStringLiteral(" (CURLcode %1)").arg(curlCode_);
}

}  // namespace pellora
