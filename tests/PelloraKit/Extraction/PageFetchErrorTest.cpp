/*
 * Checks the errors of a page fetch from three sides: when two are equal, which count as
 * transient, and what text they give the user. The text tests install a fixed locale in
 * KitLocalization, which outlives a single test, and take it out again at their end. One of them
 * reads a small catalog written to a scratch directory, so exact wording can be compared; the
 * other goes through the kit's own texts and checks only that a filled-in text exists.
 */
#include "PelloraKit/Library/KitLocalization.h"
#include "platform/network/TransportError.h"
#include "tests/fixtures/PelloraKit/PageFetchFixtures.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>

namespace pellora {
namespace {

using C = PageFetchError::Case;

TEST(PageFetchErrorTest, EqualityComparesCaseAndValues)
{
    EXPECT_EQ(PageFetchError::httpStatus(404), PageFetchError::httpStatus(404));
    EXPECT_FALSE(PageFetchError::httpStatus(404) == PageFetchError::httpStatus(500));
    EXPECT_EQ(PageFetchError::unsupportedMIMEType(std::nullopt), PageFetchError::unsupportedMIMEType(std::nullopt));
    // A missing content type and an empty one are different values, so nullopt must not be folded
    // into "".
    EXPECT_FALSE(PageFetchError::unsupportedMIMEType(std::nullopt)
                 == PageFetchError::unsupportedMIMEType(QStringLiteral("")));
    EXPECT_FALSE(PageFetchError::unsupportedMIMEType(std::nullopt)
                 == PageFetchError::unsupportedMIMEType(QStringLiteral("text/plain")));
    EXPECT_EQ(PageFetchError::responseTooLarge(8388608, 9000000), PageFetchError::responseTooLarge(8388608, 9000000));
    // The limit is the same on both sides; the second number alone makes them unequal.
    EXPECT_FALSE(PageFetchError::responseTooLarge(8388608, 9000000) == PageFetchError::responseTooLarge(8388608, 1));
    EXPECT_FALSE(PageFetchError(C::emptyBody) == PageFetchError(C::decodingFailed));
    EXPECT_EQ(PageFetchError(C::invalidURL).caseName(), QStringLiteral("invalidURL"));
    EXPECT_EQ(fromRaw<C>(QStringLiteral("dnsResolutionTimedOut")), C::dnsResolutionTimedOut);
    // Adding a case breaks this count on purpose. The list of errors in
    // KitTextsExistForEveryCaseInFiveLanguages is written by hand with the same 11 cases and has
    // to grow along with it.
    EXPECT_EQ(allCases<C>.size(), 11u);
}

TEST(PageFetchErrorTest, TransientFailures)
{
    EXPECT_TRUE(PageFetchError::isTransient(PageFetchError(C::dnsResolutionFailed)));
    EXPECT_TRUE(PageFetchError::isTransient(PageFetchError(C::dnsResolutionTimedOut)));
    // No HTTP status in this list is transient, not even 503, and neither is a refused address: of
    // the page fetch errors tested here, only the two DNS failures are.
    for (const PageFetchError& error : {PageFetchError(C::addressNotPublic), PageFetchError::httpStatus(503),
                                        PageFetchError(C::invalidURL), PageFetchError(C::emptyBody)})
        EXPECT_FALSE(PageFetchError::isTransient(error)) << error.debugDescription().toStdString();
    // Walks every transport case, so isTransient and transientURLErrorCodes cannot drift apart. As
    // the expectation comes from that same list, a wrong entry in it would pass here; the fixed
    // checks after the loop pin timedOut, cancelled and badServerResponse by themselves.
    for (TransportError::Case kind : allCases<TransportError::Case>) {
        const bool expected = std::find(PageFetchError::transientURLErrorCodes.begin(),
                                        PageFetchError::transientURLErrorCodes.end(), kind)
            != PageFetchError::transientURLErrorCodes.end();
        EXPECT_EQ(PageFetchError::isTransient(TransportError(kind)), expected) << toRaw(kind).toStdString();
    }
    EXPECT_TRUE(PageFetchError::isTransient(TransportError(TransportError::Case::timedOut)));
    EXPECT_FALSE(PageFetchError::isTransient(TransportError(TransportError::Case::cancelled)));
    EXPECT_FALSE(PageFetchError::isTransient(TransportError(TransportError::Case::badServerResponse)));
    // Errors of other types, cancellation among them, are not transient.
    EXPECT_FALSE(PageFetchError::isTransient(CancellationError()));
    EXPECT_FALSE(PageFetchError::isTransient(std::runtime_error("other")));
}

// A catalog whose texts show their arguments, the first with positional specifiers.
const QByteArray testCatalog = R"({
  "sourceLanguage": "en",
  "strings": {
    "error.pageFetch.tooLarge %lld %lld": {"localizations": {"en": {"stringUnit": {"value": "got %2$lld of at most %1$lld"}}}},
    "error.pageFetch.httpStatus %lld": {"localizations": {"en": {"stringUnit": {"value": "status %lld"}}}},
    "error.pageFetch.unsupportedMIME %@": {"localizations": {"en": {"stringUnit": {"value": "type [%@]"}}}},
    "error.pageFetch.noContentType": {"localizations": {"en": {"stringUnit": {"value": "none given"}}}},
    "error.pageFetch.emptyBody": {"localizations": {"en": {"stringUnit": {"value": "empty"}}}}
  },
  "version": "1.0"
})";

TEST(PageFetchErrorTest, DescriptionsUseTheirKeysAndArguments)
{
    test::ScratchDirectory bundle;
    QFile file(bundle.file(QStringLiteral("Localizable.xcstrings")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(testCatalog);
    // QFile buffers its writes, so the catalog must be closed before the lookups below read it
    // from disk.
    file.close();
    // Fixes the language to English, whatever the machine runs in, because the catalog has only
    // "en" texts.
    KitLocalization::setLocaleProvider(std::make_shared<FixedLocaleProvider>(
        Locale::fromIdentifier(QStringLiteral("en_US")), QStringList{QStringLiteral("en-US")}));
    const QString path = bundle.path();
    // The arguments go in as limit, then actual size. The catalog text names %2$lld first, so
    // 9000000 is printed before 8388608; ignoring the positions would swap them.
    EXPECT_EQ(PageFetchError::responseTooLarge(8388608, 9000000).errorDescription(path),
              QStringLiteral("got 9000000 of at most 8388608"));
    EXPECT_EQ(PageFetchError::httpStatus(429).errorDescription(path), QStringLiteral("status 429"));
    EXPECT_EQ(PageFetchError::unsupportedMIMEType(QStringLiteral("image/png")).errorDescription(path),
              QStringLiteral("type [image/png]"));
    // With no type given, the text of error.pageFetch.noContentType is looked up and becomes the
    // argument of the outer text: "none given" inside "type [%@]".
    EXPECT_EQ(PageFetchError::unsupportedMIMEType(std::nullopt).errorDescription(path),
              QStringLiteral("type [none given]"));
    EXPECT_EQ(PageFetchError(C::emptyBody).errorDescription(path), QStringLiteral("empty"));
    // Keys the catalog lacks come back as the key, filled in.
    EXPECT_EQ(PageFetchError::tooManyRedirects(5).errorDescription(path),
              QStringLiteral("error.pageFetch.tooManyRedirects 5"));
    // The key is shorter than the case name: dnsResolutionTimedOut uses "dnsTimedOut". Renaming a
    // case therefore does not rename its key.
    EXPECT_EQ(PageFetchError(C::dnsResolutionTimedOut).errorDescription(path),
              QStringLiteral("error.pageFetch.dnsTimedOut"));
    EXPECT_EQ(PageFetchError(C::dnsResolutionFailed).errorDescription(path),
              QStringLiteral("error.pageFetch.dnsFailed"));
    // The only early return, the ASSERT_TRUE on opening the file, comes before the provider is
    // installed, so a failed check cannot skip this.
    KitLocalization::setLocaleProvider(nullptr);
}

TEST(PageFetchErrorTest, KitTextsExistForEveryCaseInFiveLanguages)
{
    for (const char* identifier : {"en_US", "ja_JP", "zh_Hans_CN", "zh_Hant_TW", "ko_KR"}) {
        KitLocalization::setLocaleProvider(std::make_shared<FixedLocaleProvider>(
            Locale::fromIdentifier(QString::fromLatin1(identifier)), QStringList{QString::fromLatin1(identifier)}));
        const std::vector<PageFetchError> errors{PageFetchError::httpStatus(404),
                                                 PageFetchError::unsupportedMIMEType(std::nullopt),
                                                 PageFetchError::responseTooLarge(8388608, 9000000),
                                                 PageFetchError::tooManyRedirects(5),
                                                 PageFetchError(C::invalidURL),
                                                 PageFetchError(C::addressNotPublic),
                                                 PageFetchError(C::dnsResolutionFailed),
                                                 PageFetchError(C::dnsResolutionTimedOut),
                                                 PageFetchError(C::invalidResponse),
                                                 PageFetchError(C::emptyBody),
                                                 PageFetchError(C::decodingFailed)};
        for (const PageFetchError& error : errors) {
            const QString text = KitLocalization::localizedDescription(error);
            // A key that is not found comes back as itself, so a text starting with "error." means
            // a missing translation.
            EXPECT_FALSE(text.startsWith(QStringLiteral("error."))) << identifier << " " << text.toStdString();
            // A "%" left over points to a specifier that was not filled in. It also means that no
            // translation of these errors may contain a literal percent sign.
            EXPECT_FALSE(text.contains(u'%')) << identifier << " " << text.toStdString();
        }
        // The digits must appear unbroken in every language, so grouping such as 9,000,000 would
        // fail.
        EXPECT_TRUE(KitLocalization::localizedDescription(PageFetchError::responseTooLarge(8388608, 9000000))
                        .contains(QStringLiteral("9000000")));
        for (TransportError::Case kind : allCases<TransportError::Case>) {
            const QString text = KitLocalization::localizedDescription(TransportError(kind, 28));
            EXPECT_FALSE(text.startsWith(QStringLiteral("error."))) << identifier << " " << toRaw(kind).toStdString();
        }
        // The message of an unknown exception must not reach the user; a general text takes its
        // place.
        const QString generic = KitLocalization::localizedDescription(std::runtime_error("secret detail"));
        EXPECT_FALSE(generic.startsWith(QStringLiteral("error.")));
        EXPECT_FALSE(generic.contains(QStringLiteral("secret")));
    }
    KitLocalization::setLocaleProvider(nullptr);
}

}  // namespace
}  // namespace pellora
