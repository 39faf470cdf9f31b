/*
 * Checks how libcurl results become the transport error that callers see, and how that error
 * presents itself. One test feeds pairs of curl code and OS errno through fromCurl and compares
 * the case; the other pins down names, texts and equality. The case is the classification, while
 * the curl code travels along unchanged, so two errors can share a case and still differ.
 */
#include "platform/network/TransportError.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <curl/curl.h>

namespace pellora {
namespace {

using C = TransportError::Case;

TEST(TransportErrorTest, MapsCurlCodesAndErrno)
{
    struct Case {
        CURLcode code;
        long osErrno;
        C expected;
    };
    // When curl reports just that it could not connect, the errno decides: ECONNREFUSED gives
    // cannotConnectToHost, ENETUNREACH notConnectedToInternet, and ETIMEDOUT the same timedOut as
    // curl's own time-out code. CURLE_OUT_OF_MEMORY shows a code that ends up as unknown.
    const std::vector<Case> cases{
        {CURLE_OPERATION_TIMEDOUT, 0, C::timedOut},
        {CURLE_COULDNT_RESOLVE_HOST, 0, C::cannotFindHost},
        {CURLE_COULDNT_RESOLVE_PROXY, 0, C::dnsLookupFailed},
        {CURLE_COULDNT_CONNECT, ECONNREFUSED, C::cannotConnectToHost},
        {CURLE_COULDNT_CONNECT, EHOSTUNREACH, C::cannotConnectToHost},
        {CURLE_COULDNT_CONNECT, ENETUNREACH, C::notConnectedToInternet},
        {CURLE_COULDNT_CONNECT, ENETDOWN, C::notConnectedToInternet},
        {CURLE_COULDNT_CONNECT, ETIMEDOUT, C::timedOut},
        {CURLE_RECV_ERROR, ECONNRESET, C::networkConnectionLost},
        {CURLE_SEND_ERROR, EPIPE, C::networkConnectionLost},
        {CURLE_GOT_NOTHING, 0, C::networkConnectionLost},
        {CURLE_PARTIAL_FILE, 0, C::networkConnectionLost},
        {CURLE_PEER_FAILED_VERIFICATION, 0, C::serverCertificateUntrusted},
        {CURLE_SSL_CONNECT_ERROR, 0, C::secureConnectionFailed},
        {CURLE_WEIRD_SERVER_REPLY, 0, C::badServerResponse},
        {CURLE_HTTP2, 0, C::badServerResponse},
        {CURLE_BAD_CONTENT_ENCODING, 0, C::cannotDecodeContentData},
        {CURLE_URL_MALFORMAT, 0, C::badURL},
        {CURLE_UNSUPPORTED_PROTOCOL, 0, C::unsupportedURL},
        {CURLE_ABORTED_BY_CALLBACK, 0, C::cancelled},
        {CURLE_OUT_OF_MEMORY, 0, C::unknown},
    };
    for (const Case& c : cases) {
        const TransportError error = TransportError::fromCurl(c.code, c.osErrno);
        EXPECT_EQ(error.errorCase(), c.expected) << int(c.code) << " errno " << c.osErrno;
        EXPECT_EQ(error.curlCode(), int(c.code));
    }
}

TEST(TransportErrorTest, NamesItselfAsTheUrlErrorDomain)
{
    const TransportError error(C::timedOut, CURLE_OPERATION_TIMEDOUT);
    EXPECT_EQ(error.typeName(), QStringLiteral("URLError"));
    EXPECT_EQ(error.caseName(), QStringLiteral("timedOut"));
    EXPECT_EQ(error.debugDescription(), QStringLiteral("URLError.timedOut (CURLcode 28)"));
    EXPECT_STREQ(error.what(), "URLError.timedOut (CURLcode 28)");
    EXPECT_EQ(error, TransportError(C::timedOut, 28));
    // Equality takes in the curl code as well as the case: 28 and 7 under timedOut are different
    // errors.
    EXPECT_FALSE(error == TransportError(C::timedOut, 7));
    // Walks the list of cases to catch one whose raw name is empty.
    for (C kind : allCases<C>)
        EXPECT_FALSE(toRaw(kind).isEmpty());
    EXPECT_EQ(fromRaw<C>(QStringLiteral("serverCertificateUntrusted")), C::serverCertificateUntrusted);
}

}  // namespace
}  // namespace pellora
