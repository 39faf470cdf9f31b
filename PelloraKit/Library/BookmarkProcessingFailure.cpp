#include "PelloraKit/Library/BookmarkProcessingFailure.h"

#include "PelloraKit/Extraction/EnrichmentError.h"
#include "PelloraKit/Extraction/PageFetchError.h"
#include "PelloraKit/LibraryAI/BookmarkResummarizationError.h"
#include "PelloraKit/LibraryAI/SummarizerError.h"
#include "platform/foundation/JsonCoding.h"
#include "platform/foundation/Uuid.h"

namespace pellora {

namespace {

using Kind = BookmarkProcessingFailure::Kind;

Kind kindOfPageFetch(const PageFetchError& error)
{
    using Case = PageFetchError::Case;
    switch (error.errorCase()) {
    case Case::httpStatus: {
        const int status = error.status();
        if (status == 403)
            return Kind::accessDenied;
        if (status == 404)
            return Kind::notFound;
        if (status == 429)
            return Kind::rateLimited;
        if (status >= 500 && status <= 599)
            return Kind::serverUnavailable;
        return Kind::unknown;
    }
    case Case::unsupportedMIMEType:
    case Case::responseTooLarge:
    case Case::decodingFailed: return Kind::unsupportedContent;
    case Case::emptyBody: return Kind::insufficientContent;
    case Case::dnsResolutionFailed:
    case Case::dnsResolutionTimedOut: return Kind::network;
    case Case::tooManyRedirects:
    case Case::invalidURL:
    case Case::addressNotPublic:
    case Case::invalidResponse: return Kind::unknown;
    }
    return Kind::unknown;
}

}  // namespace

Kind BookmarkProcessingFailure::kindOf(const std::exception& error)
{
    if (const auto* summarizer = dynamic_cast<const SummarizerError*>(&error)) {
        switch (summarizer->errorCase()) {
        case SummarizerError::Case::unavailable: return Kind::aiUnavailable;
        case SummarizerError::Case::emptySourceText: return Kind::insufficientContent;
        case SummarizerError::Case::safetyPolicyRefused: return Kind::aiRefusal;
        case SummarizerError::Case::generationFailed: return Kind::unknown;
        }
    }
    if (const auto* enrichment = dynamic_cast<const EnrichmentError*>(&error))
        return enrichment->errorCase() == EnrichmentError::Case::emptyExtractedText ? Kind::insufficientContent
                                                                                    : Kind::unknown;
    if (const auto* resummarization = dynamic_cast<const BookmarkResummarizationError*>(&error))
        return resummarization->errorCase() == BookmarkResummarizationError::Case::insufficientContent
            ? Kind::insufficientContent
            : Kind::unknown;
    if (const auto* pageFetch = dynamic_cast<const PageFetchError*>(&error))
        return kindOfPageFetch(*pageFetch);
    // The transport error of every download reports itself as the platform's URL error.
    if (const auto* other = dynamic_cast<const Error*>(&error); other && other->typeName() == QLatin1String("URLError"))
        return Kind::network;
    return Kind::unknown;
}

BookmarkProcessingFailure BookmarkProcessingFailure::fromError(const std::exception& error, Phase phase, bool isUpdate,
                                                               Date occurredAt)
{
    return {Uuid::random(), kindOf(error), phase, occurredAt, isUpdate};
}

JsonValue BookmarkProcessingFailure::toJson() const
{
    return JsonObjectBuilder()
        .set("id", id)
        .set("kind", kind)
        .set("phase", phase)
        .set("occurredAt", occurredAt)
        .set("isUpdate", isUpdate)
        .build();
}

BookmarkProcessingFailure BookmarkProcessingFailure::fromJson(const JsonReader& in)
{
    return {
        .id = in.required<QUuid>("id"),
        .kind = in.required("kind", JsonDecode::raw(fromRaw<Kind>)),
        .phase = in.required("phase", JsonDecode::raw(fromRaw<Phase>)),
        .occurredAt = in.required<Date>("occurredAt"),
        .isUpdate = in.required<bool>("isUpdate"),
    };
}

}  // namespace pellora
