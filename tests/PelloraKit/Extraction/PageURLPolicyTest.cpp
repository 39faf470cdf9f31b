/*
 * Checks that a page URL is either rewritten into one normal https form or refused with a
 * particular error case. Tables of literals go through validate, whose returned url, host and port
 * are compared, while a thrown PageFetchError is first turned into a plain value that can be
 * compared. The last test asks the host-name syntax check directly and then goes through validate,
 * so the length limit is seen to hold on both paths.
 */
#include "PelloraKit/Extraction/PageURLPolicy.h"
#include "tests/fixtures/PelloraKit/PageFetchFixtures.h"

#include <gtest/gtest.h>

namespace pellora {
namespace {

// An accepted URL gives nullopt, so a URL that should have been refused shows up as a mismatch
// with its expected case. Exceptions of other types pass through and fail the test.
std::optional<PageFetchError::Case> refusal(const QString& url)
{
    try {
        PageURLPolicy::validate(url);
    } catch (const PageFetchError& error) {
        return error.errorCase();
    }
    return std::nullopt;
}

TEST(PageURLPolicyTest, NormalisesAcceptedURLs)
{
    struct Case {
        const char* input;
        const char* url;
        const char* host;
        int port;
    };
    // An http scheme becomes https but an explicit port stays, so http with 8080 gives https with
    // 8080; without a port the url shows none and port reads 443. One trailing host dot goes and
    // host escapes are decoded (%65 is "e"), while path and query escapes such as %7E stay as
    // written.
    const std::vector<Case> cases{
        {"http://Example.COM:8080/a?b#c", "https://example.com:8080/a?b#c", "example.com", 8080},
        {"HTTPS://example.com./path", "https://example.com/path", "example.com", 443},
        {"https://example.com", "https://example.com", "example.com", 443},
        {"https://%65xample.com/", "https://example.com/", "example.com", 443},
        {"https://127.0.0.1/x", "https://127.0.0.1/x", "127.0.0.1", 443},
        {"https://127.1/", "https://127.1/", "127.1", 443},
        {"http://[2001:DB8::1]:8443/", "https://[2001:db8::1]:8443/", "2001:db8::1", 8443},
        {"https://a-b.example/%7Euser?q=%20", "https://a-b.example/%7Euser?q=%20", "a-b.example", 443},
        // internationalised names become their ASCII form (UTS #46)
        {"https://Bücher.example/", "https://xn--bcher-kva.example/", "xn--bcher-kva.example", 443},
        {"https://例え.テスト/", "https://xn--r8jz45g.xn--zckzah/", "xn--r8jz45g.xn--zckzah", 443},
        {"https://xn--bcher-kva.example/", "https://xn--bcher-kva.example/", "xn--bcher-kva.example", 443},
    };
    for (const Case& c : cases) {
        const auto target = PageURLPolicy::validate(QString::fromUtf8(c.input));
        EXPECT_EQ(target.url, QString::fromUtf8(c.url)) << c.input;
        EXPECT_EQ(target.host, QString::fromUtf8(c.host)) << c.input;
        EXPECT_EQ(target.port, c.port) << c.input;
        EXPECT_TRUE(target.addresses.empty());
        // The shortcut must agree with validate on the same input, including an IPv6 host given
        // without its brackets.
        EXPECT_EQ(PageURLPolicy::validatedHost(QString::fromUtf8(c.input)), QString::fromUtf8(c.host));
    }
}

TEST(PageURLPolicyTest, RefusesEachStepWithItsCase)
{
    using C = PageFetchError::Case;
    // Host escapes are judged after decoding, so %2F or %40 is refused although no slash or at
    // sign is written. Two trailing dots are refused where one is accepted. LOCALHOST with a
    // trailing dot still counts as localhost, so case and dot are settled before that comparison.
    const std::vector<std::pair<const char*, C>> cases{
        {"ftp://example.com/", C::invalidURL},
        {"example.com/path", C::invalidURL},
        {"//example.com/path", C::invalidURL},
        {"not a url", C::invalidURL},
        {"https://user@example.com/", C::invalidURL},
        {"https://user:@example.com/", C::invalidURL},
        {"https://:pw@example.com/", C::invalidURL},
        {"https://@example.com/", C::invalidURL},
        {"https:///path", C::invalidURL},
        {"https:/path", C::invalidURL},
        {"https://[fe80::1%25eth0]/", C::invalidURL},
        {"https://[127.0.0.1]/", C::invalidURL},
        {"https://[::g]/", C::invalidURL},
        {"https://exa%00mple.com/", C::invalidURL},
        {"https://exa%2Fmple.com/", C::invalidURL},
        {"https://exa%40mple.com/", C::invalidURL},
        {"https://exa%E2%80%8Bmple.com/", C::invalidURL},  // U+200B, a format character
        {"https://.example.com/", C::invalidURL},
        {"https://a..example.com/", C::invalidURL},
        {"https://example.com../", C::invalidURL},
        {"https://-a.example/", C::invalidURL},
        {"https://a-.example/", C::invalidURL},
        {"https://a_b.example/", C::invalidURL},
        {"https://exa%FFmple.com/", C::invalidURL},
        {"https://ab\u200d.example/", C::invalidURL},
        {"https://example.com:99999/", C::invalidURL},
        {"https://localhost/", C::addressNotPublic},
        {"http://LOCALHOST./", C::addressNotPublic},
        {"https://api.localhost/", C::addressNotPublic},
        {"https://user@localhost/", C::invalidURL},  // credentials are refused first
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(refusal(QString::fromUtf8(input)), expected) << input;
}

TEST(PageURLPolicyTest, HostNameSyntax)
{
    const QString label63(63, u'a');
    EXPECT_TRUE(PageURLPolicy::isValidHostName(label63 + QStringLiteral(".example")));
    EXPECT_FALSE(PageURLPolicy::isValidHostName(label63 + QStringLiteral("a.example")));
    // Three labels of 63, three dots and a label of 61 make 189 + 3 + 61 = 253. One more letter
    // gives a last label of 62, still legal, so only the total length can cause the refusal.
    QString host253 = label63 + u'.' + label63 + u'.' + label63 + u'.' + QString(61, u'b');
    ASSERT_EQ(host253.size(), 253);
    EXPECT_TRUE(PageURLPolicy::isValidHostName(host253));
    EXPECT_FALSE(PageURLPolicy::isValidHostName(host253 + u'b'));
    EXPECT_TRUE(PageURLPolicy::isValidHostName(QStringLiteral("in-ner.example")));
    // The syntax check expects a name that is already normalised: capitals and a trailing dot fail
    // here, though validate accepts both.
    for (const char16_t* bad : {u"", u"Example.com", u"a_b.example", u"-a.example", u"a-.example", u"a..b", u"a."})
        EXPECT_FALSE(PageURLPolicy::isValidHostName(QStringView(bad))) << QString::fromUtf16(bad).toStdString();
    // Through the whole policy: the 253-byte host passes, the 254-byte one does not.
    EXPECT_NO_THROW(PageURLPolicy::validate(QStringLiteral("https://") + host253 + QStringLiteral("/")));
    EXPECT_EQ(refusal(QStringLiteral("https://") + host253 + QStringLiteral("b/")), PageFetchError::Case::invalidURL);
}

}  // namespace
}  // namespace pellora
