#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <concepts>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <variant>
#include <vector>

namespace pellora {

class StandardPaths;

// A value stored in a defaults suite. It keeps its kind: a string "true" is a string, never a bool,
// and an integer is not a double.
class DefaultsValue {
public:
    using Array = std::vector<DefaultsValue>;
    using Dictionary = std::map<QString, DefaultsValue>;
    enum class Kind { Bool, Integer, Double, String, Data, Array, Dictionary };

    DefaultsValue(bool value) : value_(value) {}
    // Integers are 64-bit signed; unsigned 64-bit types are left out as they may not fit.
    template <std::integral T>
    requires(!std::same_as<T, bool> && (std::is_signed_v<T> || sizeof(T) < 8)) DefaultsValue(T value)
        : value_(static_cast<qint64>(value))
    {}
    DefaultsValue(double value) : value_(value) {}
    DefaultsValue(QString value) : value_(std::move(value)) {}
    DefaultsValue(const char* utf8) : value_(QString::fromUtf8(utf8)) {}
    DefaultsValue(QByteArray data) : value_(std::move(data)) {}
    DefaultsValue(Array array) : value_(std::move(array)) {}
    DefaultsValue(Dictionary dictionary) : value_(std::move(dictionary)) {}

    Kind kind() const { return static_cast<Kind>(value_.index()); }

    // The value when it is of that kind, else absent.
    std::optional<bool> toBool() const { return get<bool>(); }
    std::optional<qint64> toInteger() const { return get<qint64>(); }
    std::optional<double> toDouble() const { return get<double>(); }
    std::optional<QString> toString() const { return get<QString>(); }
    std::optional<QByteArray> toData() const { return get<QByteArray>(); }
    std::optional<Array> toArray() const { return get<Array>(); }
    std::optional<Dictionary> toDictionary() const { return get<Dictionary>(); }

    friend bool operator==(const DefaultsValue& a, const DefaultsValue& b) { return a.value_ == b.value_; }

private:
    template <typename T>
    std::optional<T> get() const
    {
        if (const T* value = std::get_if<T>(&value_))
            return *value;
        return std::nullopt;
    }
    // Order matches Kind.
    std::variant<bool, qint64, double, QString, QByteArray, Array, Dictionary> value_;
};

// A suite of typed settings (a user-defaults domain) in one JSON file. Reads see
// what any process last wrote (the file is read again when it changed); each change re-reads,
// changes and atomically rewrites the file under a lock beside it, so processes sharing a suite
// lose none of each other's keys. A value is visible only once it is on disk. Thread-safe.
//
// A suite file is at most maximumFileBytes. The largest the product writes is the standard suite
// with the companion's 512 failure records (a data value under 200 KB); the cap leaves room
// for twenty times that. A larger file is not parsed: it reads as an invalid suite (empty, moved
// aside on the next change), and a change that would make the file larger fails.
class TypedDefaults {
public:
    static constexpr qint64 maximumFileBytes = qint64(4) << 20;

    // The standard suite: <config>/pellora/<identifier prefix>.json.
    static std::shared_ptr<TypedDefaults> standard(const StandardPaths& paths);
    // A named suite: <config>/pellora/<name>.json, except the app-group suite (named by the app
    // group identifier), which lives in the group container as Preferences/<name>.json. Absent when
    // the name cannot name a suite: empty, longer than 200, the standard suite's own name, a
    // leading ".", or characters other than ASCII letters, digits, ".", "_" and "-".
    static std::shared_ptr<TypedDefaults> suite(const QString& name, const StandardPaths& paths);

    // A suite stored at `filePath`.
    explicit TypedDefaults(QString filePath);
    TypedDefaults(const TypedDefaults&) = delete;
    TypedDefaults& operator=(const TypedDefaults&) = delete;

    const QString& filePath() const { return filePath_; }

    std::optional<DefaultsValue> value(const QString& key) const;
    bool contains(const QString& key) const { return value(key).has_value(); }
    QStringList keys() const;

    // The stored value when it has that kind; absent when missing or of another kind.
    std::optional<bool> boolValue(const QString& key) const;
    std::optional<qint64> integerValue(const QString& key) const;
    std::optional<double> doubleValue(const QString& key) const;
    std::optional<QString> stringValue(const QString& key) const;
    std::optional<QByteArray> dataValue(const QString& key) const;
    std::optional<DefaultsValue::Array> arrayValue(const QString& key) const;
    std::optional<DefaultsValue::Dictionary> dictionaryValue(const QString& key) const;

    // Each returns whether the change reached the disk; a failure is logged and changes nothing.
    bool set(const QString& key, const DefaultsValue& value);
    bool remove(const QString& key);
    // Removes the suite's whole domain: every key and the file itself.
    bool removePersistentDomain();
    // A read-modify-write in one hold of the suite's lock, so that no other process's change lands
    // between the read and the write: `edit` sees the current values and changes them in place.
    // Nothing is written when it leaves them as they were. Returns whether the values `edit` saw
    // were current and its change, if any, reached the disk.
    bool update(const std::function<void(DefaultsValue::Dictionary&)>& edit);

private:
    template <typename T>
    std::optional<T> typedValue(const QString& key, std::optional<T> (DefaultsValue::*convert)() const) const
    {
        const auto found = value(key);
        return found ? ((*found).*convert)() : std::nullopt;
    }
    struct Stamp {
        bool exists = false;
        quint64 device = 0, inode = 0;
        qint64 size = 0, modifiedSeconds = 0, modifiedNanoseconds = 0;
        bool operator==(const Stamp&) const = default;
    };
    Stamp stampOfFile() const;
    void reloadIfChanged() const;
    bool change(const std::function<void(DefaultsValue::Dictionary&)>& edit, bool removeFile,
                bool skipUnchanged = false);

    const QString filePath_;
    mutable std::mutex mutex_;
    mutable DefaultsValue::Dictionary values_;
    mutable Stamp stamp_;
    mutable bool loaded_ = false;
    mutable bool unreadable_ = false;  // the file exists but is not a valid suite
};

}  // namespace pellora
