#pragma once

#include "platform/foundation/JsonCoding.h"

#include <gtest/gtest.h>

#include <optional>

namespace pellora::test {

// The bytes the record codec writes: compact, sorted keys, "/" escaped.
template <typename T>
QByteArray encoded(const T& value)
{
    return Json::write(value.toJson(), {.sortedKeys = true});
}

template <typename T>
T read(const JsonValue& value)
{
    return JsonReader(value).decode<T>();
}

template <typename T>
T roundTrip(const T& value)
{
    return Json::decode<T>(encoded(value));
}

// Runs `read` and gives the decoding error it threw; fails the test when it threw none.
template <typename Read>
std::optional<DecodingError> decodingError(Read read)
{
    try {
        read();
    } catch (const DecodingError& error) {
        return error;
    }
    ADD_FAILURE() << "decoding succeeded";
    return std::nullopt;
}

}  // namespace pellora::test
