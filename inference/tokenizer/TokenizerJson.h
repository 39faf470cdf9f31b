/*
 * Lookup helpers that treat an absent member and an explicit null alike and give the fallback for
 * both, while a value of the wrong type throws invalidFile.
 */
#pragma once

#include "inference/tokenizer/TokenizerError.h"

#include <nlohmann/json.hpp>

#include <string>

// Typed reads of tokenizer files that turn a wrong shape into a TokenizerError instead of a
// JSON library exception.
namespace pellora::TokenizerJson {

// Returns a reference into object, or to a shared null when object is not an object or lacks the
// key. Lookups can therefore be chained without checks, but the result must not outlive object.
inline const nlohmann::json& member(const nlohmann::json& object, const char* key)
{
    static const nlohmann::json null;
    if (!object.is_object())
        return null;
    const auto found = object.find(key);
    return found == object.end() ? null : *found;
}

inline std::string string(const nlohmann::json& object, const char* key, const std::string& fallback = {})
{
    const auto& value = member(object, key);
    if (value.is_null())
        return fallback;
    if (!value.is_string())
        throw TokenizerError(TokenizerError::Case::invalidFile, std::string("\"") + key + "\" is not a string");
    return value.get<std::string>();
}

inline bool boolean(const nlohmann::json& object, const char* key, bool fallback)
{
    const auto& value = member(object, key);
    if (value.is_null())
        return fallback;
    if (!value.is_boolean())
        throw TokenizerError(TokenizerError::Case::invalidFile, std::string("\"") + key + "\" is not a boolean");
    return value.get<bool>();
}

// Gives an empty string when there is no "type"; the addSteps functions then reject it as an
// unsupported type.
inline std::string type(const nlohmann::json& object)
{
    return string(object, "type");
}

// A pattern object {"String": ...} or {"Regex": ...}.
struct Pattern {
    bool isRegex = false;
    std::string text;
};

inline Pattern pattern(const nlohmann::json& object)
{
    const auto& value = member(object, "pattern");
    // contains() is false for a null or non-object value, so a missing or plain-string pattern
    // ends in the throw below. "Regex" wins if both keys are present.
    if (value.contains("Regex"))
        return {true, string(value, "Regex")};
    if (value.contains("String"))
        return {false, string(value, "String")};
    throw TokenizerError(TokenizerError::Case::invalidFile, "pattern is neither String nor Regex");
}

}  // namespace pellora::TokenizerJson
