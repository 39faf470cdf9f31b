#include "PelloraKit/CompanionRecords/CompanionRecord.h"

#include "platform/foundation/JsonCoding.h"
#include "platform/foundation/Uuid.h"

namespace pellora {

namespace {
constexpr std::array<std::string_view, 5> kindKeys{"control", "head", "job", "result", "status"};
}  // namespace

QString CompanionRecord::recordKey() const
{
    const auto keyed = [](std::string_view prefix, const QUuid& id) {
        return QString::fromLatin1(prefix.data(), qsizetype(prefix.size())) + QLatin1Char('-') + Uuid::text(id);
    };
    switch (kind()) {
    case Kind::control: return QStringLiteral("control");
    case Kind::head: return keyed(kindKeys[1], as<CompanionHead>()->bookmarkID);
    case Kind::job: return keyed(kindKeys[2], as<CompanionJob>()->requestID);
    case Kind::result: return keyed(kindKeys[3], as<CompanionResult>()->requestID);
    case Kind::status: return keyed(kindKeys[4], as<CompanionStatus>()->macID);
    }
    return QString();
}

JsonValue CompanionRecord::toJson() const
{
    return JsonEncode::payloadCase(kindKeys[size_t(kind())],
                                   std::visit([](const auto& payload) { return payload.toJson(); }, payload_));
}

CompanionRecord CompanionRecord::fromJson(const JsonReader& in)
{
    const JsonCase found = in.decodeCase(kindKeys);
    switch (Kind(found.index)) {
    case Kind::control: return found.payload<CompanionControl>();
    case Kind::head: return found.payload<CompanionHead>();
    case Kind::job: return found.payload<CompanionJob>();
    case Kind::result: return found.payload<CompanionResult>();
    case Kind::status: return found.payload<CompanionStatus>();
    }
    throw std::logic_error("unknown record case");
}

}  // namespace pellora
