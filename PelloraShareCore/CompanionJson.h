#pragma once

#include <nlohmann/json_fwd.hpp>

#include <QByteArray>
#include <QString>
#include <QUuid>

namespace pellora::CompanionJson {

// The bytes both devices exchange: compact, keys sorted by their UTF-8 bytes, "/" written as "\/",
// integers exact, doubles in their shortest round-trip form without a trailing ".0".
// Throws std::invalid_argument for a non-finite number, which JSON cannot hold.
QByteArray write(const nlohmann::json& value);
// Any JSON text, fragments included. Throws CompanionDecodingError (dataCorrupted) when it is not JSON.
nlohmann::json parse(const QByteArray& data);

// Value forms shared by every companion record.
std::string text(const QString& value);
std::string uuid(const QUuid& value);

}  // namespace pellora::CompanionJson
