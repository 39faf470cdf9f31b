/*
 * Pins how a thrown error is sorted into a failure kind, and how the resulting record is built and
 * written as JSON. Each row of the main table throws a real error, which is caught as
 * std::exception and handed to kindOf, so classification has to work from the dynamic type behind
 * a base reference. Errors that fit no rule must come out as unknown rather than fail. The
 * remaining tests cover fromError, the JSON round trip and the exact raw texts of the
 * enumerations.
 */
#include "PelloraKit/Library/BookmarkProcessingFailure.h"
#include "PelloraKit/Extraction/EnrichmentError.h"
#include "PelloraKit/Extraction/PageFetchError.h"
#include "PelloraKit/LibraryAI/BookmarkResummarizationError.h"
#include "PelloraKit/LibraryAI/SummarizerError.h"
#include "platform/foundation/JsonCoding.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

namespace pellora {
namespace {

using Kind = BookmarkProcessingFailure::Kind;

// Stands in for the transport error of downloads, which reports the platform's URL error type.
class UrlLoadingError final : public Error {
public:
    // The code is reported as the case name, so this one class can pose as any case of URLError.
    explicit UrlLoadingError(QString code) : code_(std::move(code)) {}
    QString typeName() const override { return QStringLiteral("URLError"); }
    QString caseName() const override { return code_; }

private:
    QString code_;
};

// Holds a 404 that would be notFound if thrown by itself. The table expects unknown, which shows
// that kindOf judges the outer error and does not search inside it.
class WrappingError final : public Error {
public:
    QString typeName() const override { return QStringLiteral("WrappingError"); }
    QString caseName() const override { return QStringLiteral("wrapped"); }
    PageFetchError inner = PageFetchError::httpStatus(404);
};

// The error is thrown by a function instead of being stored, so each row keeps its concrete type
// without being sliced to a base class.
struct ClassificationCase {
    const char* name;
    std::function<void()> raise;
    Kind expected;
};

TEST(BookmarkProcessingFailureTest, ClassifiesErrorsByTypeAndCase)
{
    using PF = PageFetchError;
    using C = PF::Case;
    // The status rows probe the edges of the server range: 500 and 599 are serverUnavailable, 499
    // and 600 are unknown. Of the 4xx codes tried, only 403, 404 and 429 have a kind of their own.
    // "generation" carries the text "model unavailable" and still gives unknown, so the message
    // must not influence the result.
    const ClassificationCase cases[] = {
        {"unavailable", [] { throw SummarizerError(SummarizerError::Case::unavailable); }, Kind::aiUnavailable},
        {"emptySource", [] { throw SummarizerError(SummarizerError::Case::emptySourceText); },
         Kind::insufficientContent},
        {"refused", [] { throw SummarizerError(SummarizerError::Case::safetyPolicyRefused); }, Kind::aiRefusal},
        {"generation", [] { throw SummarizerError::generationFailed(QStringLiteral("model unavailable")); },
         Kind::unknown},
        {"emptyExtracted", [] { throw EnrichmentError(EnrichmentError::Case::emptyExtractedText); },
         Kind::insufficientContent},
        {"enrichInvalid", [] { throw EnrichmentError(EnrichmentError::Case::invalidURL); }, Kind::unknown},
        {"resumInsufficient",
         [] { throw BookmarkResummarizationError(BookmarkResummarizationError::Case::insufficientContent); },
         Kind::insufficientContent},
        {"resumIneligible", [] { throw BookmarkResummarizationError(BookmarkResummarizationError::Case::ineligible); },
         Kind::unknown},
        {"403", [] { throw PF::httpStatus(403); }, Kind::accessDenied},
        {"404", [] { throw PF::httpStatus(404); }, Kind::notFound},
        {"429", [] { throw PF::httpStatus(429); }, Kind::rateLimited},
        {"500", [] { throw PF::httpStatus(500); }, Kind::serverUnavailable},
        {"599", [] { throw PF::httpStatus(599); }, Kind::serverUnavailable},
        {"499", [] { throw PF::httpStatus(499); }, Kind::unknown},
        {"600", [] { throw PF::httpStatus(600); }, Kind::unknown},
        {"401", [] { throw PF::httpStatus(401); }, Kind::unknown},
        {"410", [] { throw PF::httpStatus(410); }, Kind::unknown},
        {"mime", [] { throw PF::unsupportedMIMEType(QStringLiteral("image/png")); }, Kind::unsupportedContent},
        {"mimeNone", [] { throw PF::unsupportedMIMEType(std::nullopt); }, Kind::unsupportedContent},
        {"tooLarge", [] { throw PF::responseTooLarge(10, 11); }, Kind::unsupportedContent},
        {"decoding", [] { throw PF(C::decodingFailed); }, Kind::unsupportedContent},
        {"emptyBody", [] { throw PF(C::emptyBody); }, Kind::insufficientContent},
        {"dns", [] { throw PF(C::dnsResolutionFailed); }, Kind::network},
        {"dnsTimeout", [] { throw PF(C::dnsResolutionTimedOut); }, Kind::network},
        {"redirects", [] { throw PF::tooManyRedirects(5); }, Kind::unknown},
        {"invalidURL", [] { throw PF(C::invalidURL); }, Kind::unknown},
        {"notPublic", [] { throw PF(C::addressNotPublic); }, Kind::unknown},
        {"invalidResponse", [] { throw PF(C::invalidResponse); }, Kind::unknown},
        {"urlCancelled", [] { throw UrlLoadingError(QStringLiteral("cancelled")); }, Kind::network},
        {"urlTimedOut", [] { throw UrlLoadingError(QStringLiteral("timedOut")); }, Kind::network},
        {"wrapped", [] { throw WrappingError(); }, Kind::unknown},
        {"cancellation", [] { throw CancellationError(); }, Kind::unknown},
        {"std", [] { throw std::runtime_error("x"); }, Kind::unknown},
    };
    for (const auto& c : cases) {
        try {
            c.raise();
            // Reached only if the row did not throw. FAIL() returns from the test, so later rows
            // are not run, whereas a wrong kind below is reported and the loop goes on.
            FAIL() << c.name;
        } catch (const std::exception& error) {
            EXPECT_EQ(BookmarkProcessingFailure::kindOf(error), c.expected) << c.name;
        }
    }
}

TEST(BookmarkProcessingFailureTest, FromErrorAndJsonRoundTrip)
{
    // 503 lies within 500 to 599, hence serverUnavailable. The time has six decimals so that any
    // rounding in the JSON would show.
    const auto failure = BookmarkProcessingFailure::fromError(
        PageFetchError::httpStatus(503), BookmarkProcessingFailure::Phase::summarize, true, Date(731290020.123456));
    EXPECT_EQ(failure.kind, Kind::serverUnavailable);
    EXPECT_FALSE(failure.id.isNull());
    // Phase, update flag and time are the same as above, yet the id differs: every call makes a
    // new one.
    EXPECT_NE(BookmarkProcessingFailure::fromError(std::runtime_error("x"), failure.phase, true, failure.occurredAt).id,
              failure.id);
    const QByteArray json = Json::encode(failure);
    EXPECT_EQ(Json::decode<BookmarkProcessingFailure>(json), failure);
    // The id is random, so only the part after it is compared. This also fixes the key order and
    // the number format of the date.
    EXPECT_TRUE(json.contains(
        "\"kind\":\"serverUnavailable\",\"phase\":\"summarize\",\"occurredAt\":731290020.123456,\"isUpdate\":true"))
        << json.toStdString();
}

TEST(BookmarkProcessingFailureTest, RawTextsAreExact)
{
    EXPECT_EQ(fromRaw<Kind>(QStringLiteral("aiRefusal")), Kind::aiRefusal);
    // Raw texts are compared exactly: a change of case, or the trailing space in "fetch " below,
    // makes them unknown.
    EXPECT_FALSE(fromRaw<Kind>(QStringLiteral("AIRefusal")));
    EXPECT_EQ(toRaw(BookmarkProcessingFailure::Phase::summarize), QStringLiteral("summarize"));
    EXPECT_FALSE(fromRaw<BookmarkProcessingFailure::Phase>(QStringLiteral("fetch ")));
}

}  // namespace
}  // namespace pellora
