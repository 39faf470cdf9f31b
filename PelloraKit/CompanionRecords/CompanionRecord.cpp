/*
 * Gives a record its key and its JSON form by choosing on the kind of payload it holds. A new kind
 * needs a case in both switches.
 */
#include "PelloraKit/CompanionRecords/CompanionRecord.h"

#include "PelloraKit/CompanionRecords/CompanionRecordKey.h"
#include "platform/foundation/JsonCoding.h"

namespace pellora {

QString CompanionRecord::recordKey() const
{
    // kind() is the variant's index, so each as<T>() here finds its payload and isn't null, as
    // long as Kind and the variant list their types in the same order.
    switch (kind()) {
    case Kind::control: return CompanionRecordKey::control();
    case Kind::head: return CompanionRecordKey::head(as<CompanionHead>()->bookmarkID);
    case Kind::job: return CompanionRecordKey::job(as<CompanionJob>()->requestID);
    case Kind::result: return CompanionRecordKey::result(as<CompanionResult>()->requestID);
    case Kind::status: return CompanionRecordKey::status(as<CompanionStatus>()->macID);
    }
    return QString();
}

JsonValue CompanionRecord::toJson() const
{
    return JsonEncode::payloadCase(rawName(kind()),
                                   std::visit([](const auto& payload) { return payload.toJson(); }, payload_));
}

CompanionRecord CompanionRecord::fromJson(const JsonReader& in)
{
    const JsonCase found = in.decodeCase(allRawNames<Kind>);
    // The matched name's position selects the enumerator: a "job" key leads to Kind::job, and the
    // decoded CompanionJob converts to a record.
    switch (allCases<Kind>[found.index]) {
    case Kind::control: return found.payload<CompanionControl>();
    case Kind::head: return found.payload<CompanionHead>();
    case Kind::job: return found.payload<CompanionJob>();
    case Kind::result: return found.payload<CompanionResult>();
    case Kind::status: return found.payload<CompanionStatus>();
    }
    throw std::logic_error("unknown record case");
}

}  // namespace pellora
