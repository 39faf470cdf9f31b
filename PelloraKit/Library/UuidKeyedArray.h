#pragma once

#include "platform/foundation/JsonCoding.h"

#include <QUuid>
#include <map>

namespace pellora::UuidKeyedArray {

// A map keyed by UUIDs in the platform's dictionary form for non-text keys: one flat array that
// alternates key text and value, [id1, value1, id2, value2, …]. A key given twice keeps the later
// value; an odd length or a key that is not UUID text is dataCorrupted.
template <class V>
JsonValue encode(const std::map<QUuid, V>& map)
{
    JsonValue array = JsonValue::array();
    for (const auto& [key, value] : map) {
        array.push_back(JsonEncode::value(key));
        array.push_back(JsonEncode::value(value));
    }
    return array;
}

template <class V>
std::map<QUuid, V> decode(const JsonReader& in)
{
    const std::vector<JsonReader> elements = in.elements();
    if (elements.size() % 2 != 0)
        in.failDataCorrupted(
            QStringLiteral("Expected collection of key-value pairs; encountered odd-length array instead."));
    std::map<QUuid, V> map;
    for (size_t i = 0; i < elements.size(); i += 2)
        map[elements[i].decode<QUuid>()] = elements[i + 1].decode<V>();
    return map;
}

}  // namespace pellora::UuidKeyedArray
