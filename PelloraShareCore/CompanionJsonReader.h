#pragma once

#include "PelloraShareCore/RawValue.h"
#include "platform/foundation/Date.h"

#include <nlohmann/json_fwd.hpp>

#include <QString>
#include <QStringList>
#include <QUuid>
#include <optional>
#include <vector>

namespace pellora {

// Reads the members of one JSON object by the rules of the companion records: a missing required
// key is keyNotFound, a null one valueNotFound, a wrong JSON type typeMismatch, a malformed UUID or
// an unknown raw value dataCorrupted; a missing or null optional key is absent; unknown keys are
// ignored. Every error carries the coding path down to the failing value.
class CompanionJsonReader {
public:
    // Fails with typeMismatch when `value` is not an object.
    CompanionJsonReader(const nlohmann::json& value, QStringList codingPath);

    QUuid uuid(const char* key) const;
    std::optional<QUuid> optionalUuid(const char* key) const;
    QString string(const char* key) const;
    std::optional<QString> optionalString(const char* key) const;
    qint64 int64(const char* key) const;
    std::optional<qint64> optionalInt64(const char* key) const;
    bool boolean(const char* key) const;
    Date date(const char* key) const;
    std::optional<Date> optionalDate(const char* key) const;
    QStringList stringArray(const char* key) const;

    // A raw-valued enumeration read by its `fromRaw<E>`; text outside the list is dataCorrupted.
    template <typename E>
    E rawValue(const char* key, const char* typeName) const
    {
        const QString raw = string(key);
        if (const auto value = fromRaw<E>(raw))
            return *value;
        throwUnknownRawValue(key, raw, typeName);
    }
    template <typename E>
    std::optional<E> optionalRawValue(const char* key, const char* typeName) const
    {
        if (!has(key))
            return std::nullopt;
        return rawValue<E>(key, typeName);
    }

    // A nested value read by its own `T::fromJson(json, codingPath)`.
    template <typename T>
    T nested(const char* key) const
    {
        return T::fromJson(required(key), pathTo(key));
    }
    template <typename T>
    std::optional<T> optionalNested(const char* key) const
    {
        if (!has(key))
            return std::nullopt;
        return nested<T>(key);
    }
    template <typename T>
    std::vector<T> array(const char* key) const
    {
        const qsizetype count = arraySize(key);
        std::vector<T> values;
        values.reserve(size_t(count));
        for (qsizetype i = 0; i < count; ++i)
            values.push_back(T::fromJson(element(key, i), elementPath(key, i)));
        return values;
    }
    template <typename T>
    std::optional<std::vector<T>> optionalArray(const char* key) const
    {
        if (!has(key))
            return std::nullopt;
        return array<T>(key);
    }

    // Present and not null.
    bool has(const char* key) const;
    const QStringList& codingPath() const { return path_; }

private:
    const nlohmann::json& required(const char* key) const;
    QStringList pathTo(const char* key) const;
    QStringList elementPath(const char* key, qsizetype index) const;
    qsizetype arraySize(const char* key) const;
    const nlohmann::json& element(const char* key, qsizetype index) const;
    [[noreturn]] void throwUnknownRawValue(const char* key, const QString& raw, const char* typeName) const;

    const nlohmann::json& object_;
    QStringList path_;
};

}  // namespace pellora
