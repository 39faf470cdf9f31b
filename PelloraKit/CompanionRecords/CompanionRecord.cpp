#include "PelloraKit/CompanionRecords/CompanionRecord.h"

#include "platform/foundation/JsonCoding.h"
#include "platform/foundation/Uuid.h"

namespace pellora {

QString CompanionRecord::recordKey() const
{
    const auto keyed = [](std::string_view prefix, const QUuid& id) {
        return QString::fromLatin1(prefix.data(), qsizetype(prefix.size())) + QLatin1Char('-') + Uuid::text(id);
    };
    switch (kind()) {
    case Kind::control: return toRaw(Kind::control);
    case Kind::head: return keyed(rawName(Kind::head), as<CompanionHead>()->bookmarkID);
    case Kind::job: return keyed(rawName(Kind::job), as<CompanionJob>()->requestID);
    case Kind::result: return keyed(rawName(Kind::result), as<CompanionResult>()->requestID);
    case Kind::status: return keyed(rawName(Kind::status), as<CompanionStatus>()->macID);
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
