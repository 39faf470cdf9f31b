#pragma once

// Everything a record type's fromJson/toJson needs. The header of the record includes
// JsonFwd.h; its source includes this file:
//
//   struct Job {
//       QUuid id;
//       Date createdAt;
//       std::optional<QString> title;      // left out when absent; missing or null reads as absent
//       JobState state;                    // declared with a rawNames table (RawValue.h)
//       std::vector<QString> tags;
//       static Job fromJson(const JsonReader& in);
//       JsonValue toJson() const;
//   };
//
//   Job Job::fromJson(const JsonReader& in)
//   {
//       return {
//           .id = in.required<QUuid>("id"),
//           .createdAt = in.required<Date>("createdAt"),
//           .title = in.optional<QString>("title"),
//           .state = in.required("state", JsonDecode::raw(&fromRaw<JobState>)),
//           .tags = in.required<std::vector<QString>>("tags"),
//       };
//   }
//
//   JsonValue Job::toJson() const
//   {
//       return JsonObjectBuilder().set("id", id).set("createdAt", createdAt).set("title", title)
//           .set("state", state).set("tags", tags).build();
//   }
//
//   QByteArray bytes = Json::encode(job, {.sortedKeys = true});   // throws EncodingError
//   Job back = Json::decode<Job>(bytes);                           // throws DecodingError
//
// Enumerations with payloads: JsonReader::decodeCase and JsonEncode::payloadCase. ISO 8601
// dates: JsonDecode::iso8601Date and JsonEncode::iso8601Date.
#include "platform/foundation/EncodingError.h"
#include "platform/foundation/JsonObjectBuilder.h"
#include "platform/foundation/JsonReader.h"
