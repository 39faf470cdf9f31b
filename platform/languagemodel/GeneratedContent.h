#pragma once

#include <QString>

namespace pellora {

// What a guided generation has produced so far, as the JSON text of a value of its schema (a
// partial answer while it streams).
class GeneratedContent {
public:
    explicit GeneratedContent(QString jsonString) : jsonString_(std::move(jsonString)) {}

    const QString& jsonString() const { return jsonString_; }

    friend bool operator==(const GeneratedContent&, const GeneratedContent&) = default;

private:
    QString jsonString_;
};

}  // namespace pellora
