/*
 * Keeps a map of typed settings in step with a JSON file that several processes may write. A read
 * takes the mutex, compares the file's stamp with that of the last load, and parses again when
 * they differ. Setters, removals and update() go through change(), which takes the mutex, then the
 * file lock, reloads, edits a copy, writes it out and only then replaces the cached map. The
 * encode and decode functions mirror each other, so a new kind of value needs a case in both.
 */
#include "platform/foundation/TypedDefaults.h"

#include "BuildInfo.h"
#include "platform/foundation/FileLock.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/FileSystemError.h"
#include "platform/foundation/Logging.h"
#include "platform/foundation/StandardPaths.h"

#include "platform/foundation/DecodingError.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/JsonLarge.h"
#include <QDateTime>
#include <QFile>
#include <cerrno>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>
#include <sys/stat.h>

namespace pellora {

namespace {

PELLORA_LOGGING_CATEGORY(lcDefaults, "Defaults")

// File form: one JSON object of key to value. Bools, integers, finite doubles (always written with
// a fraction or exponent), strings and arrays are plain JSON; other values are one-key objects:
// {"data": base64}, {"dictionary": {...}}, {"double": "nan" | "inf" | "-inf"}.
using JsonTree = nlohmann::ordered_json;

// Thrown while decoding when the contents are malformed; reloadIfChanged() turns it into an empty
// suite with unreadable_ set.
struct InvalidSuite {};

std::string utf8(const QString& text)
{
    return text.toStdString();
}

JsonTree encode(const DefaultsValue& value);

JsonTree encodeDictionary(const DefaultsValue::Dictionary& dictionary)
{
    // ordered_json searches its keys linearly on each insert, so the members are gathered in a
    // list and made into an object in one call.
    std::vector<std::pair<std::string, JsonTree>> members;
    members.reserve(dictionary.size());
    for (const auto& [key, value] : dictionary)
        members.emplace_back(utf8(key), encode(value));
    return Json::objectOf(std::move(members));
}

JsonTree encode(const DefaultsValue& value)
{
    switch (value.kind()) {
    case DefaultsValue::Kind::Bool: return *value.toBool();
    case DefaultsValue::Kind::Integer: return static_cast<std::int64_t>(*value.toInteger());
    case DefaultsValue::Kind::Double: {
        const double number = *value.toDouble();
        if (std::isfinite(number))
            return number;
        // NaN is tested first: NaN > 0 is false, so without that test it would be written as
        // "-inf".
        return JsonTree{{"double", std::isnan(number) ? "nan" : number > 0 ? "inf" : "-inf"}};
    }
    case DefaultsValue::Kind::String: return utf8(*value.toString());
    case DefaultsValue::Kind::Data: return JsonTree{{"data", value.toData()->toBase64().toStdString()}};
    case DefaultsValue::Kind::Array: {
        JsonTree array = JsonTree::array();
        const DefaultsValue::Array elements = *value.toArray();
        for (const DefaultsValue& element : elements)
            array.push_back(encode(element));
        return array;
    }
    // The wrapper keeps a stored dictionary apart from the tagged forms: one whose only key is
    // "data" is written as {"dictionary": {"data": ...}} and is not taken for base64 when read
    // back.
    case DefaultsValue::Kind::Dictionary: return JsonTree{{"dictionary", encodeDictionary(*value.toDictionary())}};
    }
    throw InvalidSuite{};
}

DefaultsValue decode(const JsonTree& json);

DefaultsValue::Dictionary decodeDictionary(const JsonTree& json)
{
    // items() also walks arrays, with the indexes as keys, so without this check [5, 6] would load
    // as keys "0" and "1".
    if (!json.is_object())
        throw InvalidSuite{};
    DefaultsValue::Dictionary dictionary;
    for (const auto& [key, value] : json.items())
        dictionary.emplace(QString::fromStdString(key), decode(value));
    return dictionary;
}

DefaultsValue decode(const JsonTree& json)
{
    switch (json.type()) {
    case JsonTree::value_t::boolean: return json.get<bool>();
    case JsonTree::value_t::number_integer: return json.get<std::int64_t>();
    case JsonTree::value_t::number_unsigned: {
        // The parser gives non-negative integers this type, so a stored 5 arrives here and -5 in
        // the case above. Values over 9223372036854775807 do not fit qint64 and are refused rather
        // than wrapped to negative numbers.
        const auto number = json.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max()))
            throw InvalidSuite{};
        return static_cast<qint64>(number);
    }
    case JsonTree::value_t::number_float: return json.get<double>();
    case JsonTree::value_t::string: return QString::fromStdString(json.get<std::string>());
    case JsonTree::value_t::array: {
        DefaultsValue::Array array;
        for (const JsonTree& element : json)
            array.push_back(decode(element));
        return array;
    }
    case JsonTree::value_t::object: {
        // Plain objects are never written below the top level, so anything but a single tagged
        // member is malformed.
        if (json.size() != 1)
            throw InvalidSuite{};
        // Through an iterator that outlives the uses: items().begin() is a temporary, and the
        // key its dereference refers to would go with it.
        const auto member = json.begin();
        const std::string& tag = member.key();
        const JsonTree& payload = member.value();
        if (tag == "dictionary")
            return decodeDictionary(payload);
        if (tag == "data" && payload.is_string()) {
            // Without the abort option Qt skips characters outside the base64 alphabet, and a
            // damaged value would decode to different bytes.
            const auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(payload.get<std::string>()),
                                                                QByteArray::AbortOnBase64DecodingErrors);
            if (decoded)
                return *decoded;
        }
        if (tag == "double" && payload.is_string()) {
            const std::string text = payload.get<std::string>();
            if (text == "nan")
                return std::numeric_limits<double>::quiet_NaN();
            if (text == "inf" || text == "-inf")
                return text == "inf" ? std::numeric_limits<double>::infinity()
                                     : -std::numeric_limits<double>::infinity();
        }
        // Unknown tags, payloads of the wrong type and bad base64 all end here. The exception
        // rejects the whole suite, not just this value.
        throw InvalidSuite{};
    }
    default: throw InvalidSuite{};
    }
}

DefaultsValue::Dictionary parseSuite(const QByteArray& bytes)
{
    // The shared parser limits nesting, which keeps the recursive decoding below off the stack's end.
    JsonTree json;
    try {
        json = Json::parse(bytes);
    } catch (const DecodingError&) {
        throw InvalidSuite{};
    }
    // The top level is a bare object without the "dictionary" wrapper, hence decodeDictionary()
    // and not decode().
    return decodeDictionary(json);
}

QByteArray serialiseSuite(const DefaultsValue::Dictionary& values)
{
    // One tab per level, with non-ASCII text left as it is. The replace handler substitutes U+FFFD
    // for invalid UTF-8, where the default would throw an exception that change() does not catch.
    return QByteArray::fromStdString(encodeDictionary(values).dump(1, '\t', false, JsonTree::error_handler_t::replace))
        + '\n';
}

// The name becomes part of a file path: "a.b" passes, while "a/b" and ".." do not, so a suite
// cannot name a file in another directory.
bool isValidSuiteName(const QString& name)
{
    if (name.isEmpty() || name.size() > 200 || name.startsWith(QLatin1Char('.')))
        return false;
    for (QChar c : name) {
        const char16_t u = c.unicode();
        const bool allowed = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '.'
            || u == '_' || u == '-';
        if (!allowed)
            return false;
    }
    return true;
}

QString parentOf(const QString& path)
{
    return path.left(path.lastIndexOf(QLatin1Char('/')));
}

}  // namespace

// Each call builds a new object with its own mutex and cache. Two objects on the same file notice
// each other's writes through the file's stamp.
std::shared_ptr<TypedDefaults> TypedDefaults::standard(const StandardPaths& paths)
{
    return std::make_shared<TypedDefaults>(paths.configuration() + QLatin1Char('/')
                                           + QString::fromUtf8(BuildInfo::identifierPrefix) + QStringLiteral(".json"));
}

std::shared_ptr<TypedDefaults> TypedDefaults::suite(const QString& name, const StandardPaths& paths)
{
    if (!isValidSuiteName(name) || name == QString::fromUtf8(BuildInfo::identifierPrefix))
        return nullptr;
    const QString file = name + QStringLiteral(".json");
    if (name == QString::fromUtf8(BuildInfo::appGroupIdentifier))
        return std::make_shared<TypedDefaults>(paths.appGroupContainer() + QStringLiteral("/Preferences/") + file);
    return std::make_shared<TypedDefaults>(paths.configuration() + QLatin1Char('/') + file);
}

TypedDefaults::TypedDefaults(QString filePath) : filePath_(std::move(filePath)) {}

// A file swapped in by a rename normally differs in inode, one edited in place in size or
// modification time. Without a file the result is the default Stamp, and two of those are equal.
TypedDefaults::Stamp TypedDefaults::stampOfFile() const
{
    struct stat status {};
    if (::stat(QFile::encodeName(filePath_).constData(), &status) != 0)
        return Stamp{};
    return Stamp{true, status.st_dev, status.st_ino, status.st_size, status.st_mtim.tv_sec, status.st_mtim.tv_nsec};
}

// Caller holds mutex_.
void TypedDefaults::reloadIfChanged() const
{
    // Taken before the file is read: if a write lands in between, the kept stamp is the older one
    // and the next call loads again. Taken afterwards, it could hide that write.
    const Stamp stamp = stampOfFile();
    if (loaded_ && stamp == stamp_)
        return;
    loaded_ = true;
    stamp_ = stamp;
    // Cleared before reading, so a failed load shows no keys rather than outdated ones.
    values_.clear();
    unreadable_ = false;
    // No file is a successful load of an empty suite, which lets change() create it.
    if (!stamp.exists)
        return;
    try {
        std::optional<QByteArray> bytes;
        try {
            bytes = FileSystem::readFileIfExists(filePath_, maximumFileBytes);
        } catch (const FileSystemError& error) {
            // Over the size limit, a symbolic link or a special file: not a suite this code wrote.
            if (error.errorCase() == FileSystemError::Case::fileTooLarge
                || error.errorCase() == FileSystemError::Case::invalidArgument)
                throw InvalidSuite{};
            // Other errors, such as a failed read, go to the outer handler, which treats them as
            // temporary and not as an invalid suite.
            throw;
        }
        // Absent when the file vanished after the stamp was taken; the suite then stays empty.
        if (bytes)
            values_ = parseSuite(*bytes);
    } catch (const FileSystemError& error) {
        qCWarning(lcDefaults) << "Cannot read defaults suite:" << error.debugDescription();
        loaded_ = false;  // try again on the next read
    } catch (const InvalidSuite&) {
        qCWarning(lcDefaults) << "Defaults suite is not valid and is read as empty:" << filePath_;
        // loaded_ stays true, so the file is not parsed and logged again on every read, only once
        // its stamp changes.
        unreadable_ = true;
    }
}

std::optional<DefaultsValue> TypedDefaults::value(const QString& key) const
{
    const std::lock_guard guard(mutex_);
    reloadIfChanged();
    const auto found = values_.find(key);
    if (found == values_.end())
        return std::nullopt;
    // A copy made while the mutex is held; a reference would dangle after the next reload.
    return found->second;
}

QStringList TypedDefaults::keys() const
{
    const std::lock_guard guard(mutex_);
    reloadIfChanged();
    QStringList list;
    for (const auto& entry : values_)
        list << entry.first;
    return list;
}

std::optional<bool> TypedDefaults::boolValue(const QString& key) const
{
    return typedValue(key, &DefaultsValue::toBool);
}
std::optional<qint64> TypedDefaults::integerValue(const QString& key) const
{
    return typedValue(key, &DefaultsValue::toInteger);
}
// Kinds are not converted: after set(key, 3) this is absent, after set(key, 3.0) it is 3.0.
std::optional<double> TypedDefaults::doubleValue(const QString& key) const
{
    return typedValue(key, &DefaultsValue::toDouble);
}
std::optional<QString> TypedDefaults::stringValue(const QString& key) const
{
    return typedValue(key, &DefaultsValue::toString);
}
std::optional<QByteArray> TypedDefaults::dataValue(const QString& key) const
{
    return typedValue(key, &DefaultsValue::toData);
}
std::optional<DefaultsValue::Array> TypedDefaults::arrayValue(const QString& key) const
{
    return typedValue(key, &DefaultsValue::toArray);
}
std::optional<DefaultsValue::Dictionary> TypedDefaults::dictionaryValue(const QString& key) const
{
    return typedValue(key, &DefaultsValue::toDictionary);
}

bool TypedDefaults::set(const QString& key, const DefaultsValue& value)
{
    return change([&](DefaultsValue::Dictionary& values) { values.insert_or_assign(key, value); }, false);
}

bool TypedDefaults::remove(const QString& key)
{
    // Erasing a missing key is not a failure; the file is still written.
    return change([&](DefaultsValue::Dictionary& values) { values.erase(key); }, false);
}

bool TypedDefaults::removePersistentDomain()
{
    // With removeFile set, an invalid file is deleted too instead of being moved aside.
    return change([](DefaultsValue::Dictionary& values) { values.clear(); }, true);
}

// `edit` runs with mutex_ held, and that mutex is not recursive, so it must not call back into
// this object; it should work only on the map it is given.
bool TypedDefaults::update(const std::function<void(DefaultsValue::Dictionary&)>& edit)
{
    return change(edit, false, true);
}

bool TypedDefaults::change(const std::function<void(DefaultsValue::Dictionary&)>& edit, bool removeFile,
                           bool skipUnchanged)
{
    const std::lock_guard guard(mutex_);
    try {
        // The lock file lies in the same directory, so the directory has to exist before the lock
        // can be taken.
        FileSystem::createDirectories(parentOf(filePath_), FileSystem::DirectoryPermissions::OwnerOnly);
        const FileLock lock = FileLock::acquire(filePath_ + QStringLiteral(".lock"));
        loaded_ = false;  // another process may have written since the last read
        reloadIfChanged();
        // The file exists but could not be read. Writing now would replace keys this process has
        // not seen.
        if (!loaded_)
            return false;
        DefaultsValue::Dictionary values = values_;
        edit(values);
        // Comes before the invalid file is moved, so an update() that changes nothing leaves that
        // file in place.
        if (skipUnchanged && values == values_)
            return true;
        if (unreadable_ && !removeFile) {
            // Keep the unreadable file for inspection instead of writing over it.
            const QString aside
                = filePath_ + QStringLiteral(".invalid-") + QString::number(QDateTime::currentMSecsSinceEpoch());
            FileSystem::moveNoReplace(filePath_, aside);
            qCWarning(lcDefaults) << "Moved the invalid defaults suite to" << aside;
        }
        if (removeFile)
            FileSystem::removeIfExists(filePath_);
        else {
            const QByteArray bytes = serialiseSuite(values);
            // Never a file that would read back as invalid.
            if (bytes.size() > maximumFileBytes)
                throw FileSystemError(QStringLiteral("write"), filePath_, EFBIG);
            FileSystem::writeAtomically(filePath_, bytes, 0600);
        }
        // Reached only after the disk operation succeeded; an exception before this point leaves
        // values_ as the reload set it.
        values_ = std::move(values);
        // Taken while the file lock is still held, so it describes the file just written, and the
        // next read need not parse it again.
        stamp_ = stampOfFile();
        unreadable_ = false;
        return true;
    } catch (const FileSystemError& error) {
        qCWarning(lcDefaults) << "Cannot write defaults suite:" << error.debugDescription();
        return false;
    }
}

}  // namespace pellora
