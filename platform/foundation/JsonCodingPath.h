#pragma once

#include <QString>
#include <string>
#include <utility>
#include <vector>

namespace pellora {

// One step into a JSON document: an object key or an array index.
struct JsonCodingKey {
    std::string key;       // the member name when index < 0
    long long index = -1;  // the element index in an array

    static JsonCodingKey member(std::string name) { return {std::move(name), -1}; }
    static JsonCodingKey element(long long position) { return {{}, position}; }
    friend bool operator==(const JsonCodingKey&, const JsonCodingKey&) = default;
};

using JsonCodingPath = std::vector<JsonCodingKey>;

// "items[2].job._0.id"; empty for the top level.
QString jsonCodingPathText(const JsonCodingPath& path);
// "<description> (coding path: <path>)", or the description alone at the top level.
QString describeWithCodingPath(const QString& description, const JsonCodingPath& path);

}  // namespace pellora
