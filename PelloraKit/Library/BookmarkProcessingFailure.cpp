/*
 * Reduces an exception to a small storable value: kindOf picks the class, fromError adds an id,
 * phase and time, and toJson and fromJson carry the result to and from JSON under the same member
 * names.
 */
#include "PelloraKit/Library/BookmarkProcessingFailure.h"

#include "PelloraKit/Library/ClassifiedProcessingError.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/JsonCoding.h"
#include "platform/foundation/Uuid.h"

namespace pellora {

namespace {

using Kind = BookmarkProcessingFailure::Kind;

}  // namespace

Kind BookmarkProcessingFailure::kindOf(const std::exception& error)
{
    // ClassifiedProcessingError does not derive from std::exception, so this cast succeeds only
    // for an error that inherits from both. It comes first, so a kind the error names itself wins
    // over the type-name test below.
    if (const auto* classified = dynamic_cast<const ClassifiedProcessingError*>(&error))
        return classified->processingFailureKind();
    // The transport error of every download reports itself as the platform's URL error.
    if (const auto* other = dynamic_cast<const Error*>(&error); other && other->typeName() == QLatin1String("URLError"))
        return Kind::network;
    return Kind::unknown;
}

BookmarkProcessingFailure BookmarkProcessingFailure::fromError(const std::exception& error, Phase phase, bool isUpdate,
                                                               Date occurredAt)
{
    // The values follow the struct's member order, where occurredAt precedes isUpdate, unlike in
    // the parameter list.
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
