/*
 * Reads JSON text into a document tree and writes a tree back as text. Reading bounds the nesting,
 * then runs the library's event parser into DocumentBuilder, which assembles the tree and can hand
 * array elements to streams as they complete; the parse functions share parseWith for this.
 * Writing is a recursive walk by Writer, which tracks the path to the current value so that an
 * EncodingError can name it. Reading reports bad input as a DecodingError, and both directions
 * keep to maximumDepth.
 */
#include "platform/foundation/Json.h"
#include "platform/foundation/JsonLarge.h"

#include "platform/foundation/DecodingError.h"
#include "platform/foundation/EncodingError.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace pellora {

namespace {

// The parser itself is iterative, but everything that walks a document afterwards recurses, so
// the depth is bounded before parsing. Brackets inside strings do not count.
bool exceedsDepth(const QByteArray& text, int limit)
{
    // An extra closing bracket may take this below zero; the parser stops with an error at that
    // bracket anyway.
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    // Going byte by byte is enough for UTF-8: the bytes of a multi-byte character are all 0x80 or
    // above and cannot look like a quote, backslash or bracket.
    for (const char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            // With a limit of 2, "[[" passes and the third bracket in "[[[" ends the scan.
            if (++depth > limit)
                return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

// Length of the UTF-8 sequence starting at s[i], or 0 when it is not a valid scalar value.
std::size_t utf8SequenceLength(const std::string& s, std::size_t i)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = byte(i);
    // Bytes left after the lead byte. Each branch compares this before it looks at a continuation
    // byte, so a sequence cut off at the end of the string is not read past.
    const std::size_t rest = s.size() - i - 1;
    const auto continuation = [&](std::size_t k) { return (byte(i + k) & 0xC0) == 0x80; };
    if (lead < 0x80)
        return 1;
    // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII.
    if (lead >= 0xC2 && lead <= 0xDF)
        return rest >= 1 && continuation(1) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (rest < 2 || !continuation(1) || !continuation(2))
            return 0;
        // The continuation test has already put this byte in 0x80 to 0xBF, so one bound per
        // special lead is enough. ED A0 80, for instance, would be the surrogate U+D800.
        const unsigned char second = byte(i + 1);
        if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second >= 0xA0))
            return 0;  // overlong, or a surrogate
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (rest < 3 || !continuation(1) || !continuation(2) || !continuation(3))
            return 0;
        const unsigned char second = byte(i + 1);
        if ((lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second >= 0x90))
            return 0;  // overlong, or above U+10FFFF
        return 4;
    }
    // Reached by a stray continuation byte, 0xC0, 0xC1 and 0xF5 upwards.
    return 0;
}

// Appends the shortest digits that read back as the same double. The caller has already refused
// NaN and the infinities, which to_chars would spell as words.
void appendDouble(std::string& out, double value)
{
    char buffer[64];
    std::to_chars_result result{};
    const double magnitude = std::fabs(value);
    // Zero is handled first, since its magnitude is below 1e-4 and it would otherwise come out in
    // scientific notation.
    if (value == 0) {
        out += std::signbit(value) ? "-0" : "0";
        return;
    }
    // Picks the notation by size: 0.5 is written as "0.5" and 0.00001 as "1e-05". Within the fixed
    // range a whole number has no decimal point, so 3.0 becomes "3".
    if (magnitude < 1e-4 || magnitude > 0x1p53)
        result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    else
        result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    out.append(buffer, result.ptr);
}

template <class Integer>
void appendInteger(std::string& out, Integer value)
{
    // The longest 64-bit values take 20 characters, sign included.
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

// Serializes one document: run moves the finished text out, so a Writer is used once. The write
// functions recurse into each other, and `depth` is the number of containers open around the text
// being written, which sets both the indentation and the nesting limit.
class Writer {
public:
    explicit Writer(const JsonWriteOptions& options) : options_(options) {}

    std::string run(const JsonValue& value)
    {
        write(value, 0);
        return std::move(out_);
    }

private:
    // One level of the path to the current value. A null `key` means an array element at `index`;
    // otherwise `key` points into the document itself, which must stay unchanged during the write.
    struct Step {
        const std::string* key;
        std::size_t index;
    };

    // The path is turned into coding keys only here, so a write that succeeds copies no member
    // names for it.
    [[noreturn]] void fail(const QString& description) const
    {
        JsonCodingPath path;
        for (const Step& step : path_)
            path.push_back(step.key ? JsonCodingKey::member(*step.key) : JsonCodingKey::element(qint64(step.index)));
        throw EncodingError(std::move(path), description);
    }

    void newline(int depth)
    {
        out_ += '\n';
        out_.append(std::size_t(depth) * 2, ' ');
    }

    void write(const JsonValue& value, int depth)
    {
        switch (value.type()) {
        case JsonValue::value_t::null:
        case JsonValue::value_t::discarded: out_ += "null"; break;
        case JsonValue::value_t::boolean: out_ += value.get<bool>() ? "true" : "false"; break;
        case JsonValue::value_t::number_integer: appendInteger(out_, value.get<JsonValue::number_integer_t>()); break;
        case JsonValue::value_t::number_unsigned: appendInteger(out_, value.get<JsonValue::number_unsigned_t>()); break;
        case JsonValue::value_t::number_float: {
            const double number = value.get<double>();
            // JSON has no spelling for NaN or the infinities, so they end the write instead of
            // turning into null.
            if (std::isnan(number))
                fail(QStringLiteral("Unable to encode Double.nan directly in JSON."));
            if (std::isinf(number))
                fail(number > 0 ? QStringLiteral("Unable to encode Double.infinity directly in JSON.")
                                : QStringLiteral("Unable to encode -Double.infinity directly in JSON."));
            appendDouble(out_, number);
            break;
        }
        case JsonValue::value_t::string: writeString(value.get_ref<const std::string&>()); break;
        // A container is one level deeper than the value that holds it; the root container has
        // depth 1.
        case JsonValue::value_t::array: writeArray(value.get_ref<const JsonValue::array_t&>(), depth + 1); break;
        case JsonValue::value_t::object: writeObject(value.get_ref<const JsonValue::object_t&>(), depth + 1); break;
        case JsonValue::value_t::binary: fail(QStringLiteral("Unable to encode binary data directly in JSON."));
        }
    }

    // A document built in memory has not been through the parser's depth check, so the limit is
    // enforced here, before the recursion goes further.
    void enter(int depth)
    {
        if (depth > Json::maximumDepth)
            fail(QStringLiteral("Too many nested arrays or dictionaries."));
    }

    void open(char bracket)
    {
        out_ += bracket;
        if (options_.pretty)
            out_ += '\n';
    }

    // The first entry gets no line break because open has already written one; later entries put
    // the comma and the break before themselves.
    void separate(bool first, int depth)
    {
        if (!first)
            out_ += ',';
        if (options_.pretty) {
            if (!first)
                out_ += '\n';
            out_.append(std::size_t(depth) * 2, ' ');
        }
    }

    // The bracket goes one level further out than the entries. With `pretty`, an empty array at
    // the root therefore comes out as "[", an empty line and "]".
    void close(char bracket, int depth)
    {
        if (options_.pretty)
            newline(depth - 1);
        out_ += bracket;
    }

    void writeArray(const JsonValue::array_t& array, int depth)
    {
        enter(depth);
        open('[');
        for (std::size_t i = 0; i < array.size(); ++i) {
            separate(i == 0, depth);
            // Pushed before the element is written and popped after it, so a failure inside sees
            // the full path.
            path_.push_back({nullptr, i});
            write(array[i], depth);
            path_.pop_back();
        }
        close(']', depth);
    }

    void writeObject(const JsonValue::object_t& object, int depth)
    {
        enter(depth);
        // Sorting pointers leaves the document in its own order and copies no members.
        std::vector<const JsonValue::object_t::value_type*> members;
        members.reserve(object.size());
        for (const auto& member : object)
            members.push_back(&member);
        // Compares the keys byte by byte, with no regard to locale: "Z" comes before "a".
        if (options_.sortedKeys)
            std::sort(members.begin(), members.end(), [](auto* a, auto* b) { return a->first < b->first; });
        open('{');
        bool first = true;
        for (const auto* member : members) {
            separate(first, depth);
            first = false;
            // Set before the key is written, so a key with invalid UTF-8 is reported under its own
            // path.
            path_.push_back({&member->first, 0});
            writeString(member->first);
            out_ += options_.pretty ? " : " : ":";
            write(member->second, depth);
            path_.pop_back();
        }
        close('}', depth);
    }

    // Writes the text in quotes, escaping what JSON requires. Characters beyond ASCII are copied
    // as they are, once their bytes have been checked.
    void writeString(const std::string& text)
    {
        static constexpr char hexDigits[] = "0123456789abcdef";
        out_ += '"';
        std::size_t i = 0;
        while (i < text.size()) {
            const unsigned char c = static_cast<unsigned char>(text[i]);
            const char* escape = nullptr;
            switch (c) {
            case '"': escape = "\\\""; break;
            case '\\': escape = "\\\\"; break;
            case '\b': escape = "\\b"; break;
            case '\f': escape = "\\f"; break;
            case '\n': escape = "\\n"; break;
            case '\r': escape = "\\r"; break;
            case '\t': escape = "\\t"; break;
            case '/':
                if (options_.escapeSlashes)
                    escape = "\\/";
                break;
            default: break;
            }
            if (escape) {
                out_ += escape;
                ++i;
            } else if (c < 0x20) {
                out_ += "\\u00";
                out_ += hexDigits[c >> 4];
                out_ += hexDigits[c & 0xF];
                ++i;
            } else {
                // Checks and copies a whole character at a time, so the loop stays on character
                // boundaries.
                const std::size_t length = utf8SequenceLength(text, i);
                if (length == 0)
                    fail(QStringLiteral("Unable to encode text that is not valid UTF-8."));
                out_.append(text, i, length);
                i += length;
            }
        }
        out_ += '"';
    }

    // Held by reference: the options must outlive the Writer.
    const JsonWriteOptions& options_;
    std::string out_;
    std::vector<Step> path_;
};

// Builds the document from the parser's events. A member is placed by a hash lookup once its
// object has grown past a handful of keys: the library's own object insertion searches the
// members linearly, which makes a large flat object quadratic to read. A repeated key keeps its
// first position and takes the last value, as before.
class DocumentBuilder {
public:
    using string_t = JsonValue::string_t;
    using binary_t = JsonValue::binary_t;

    // Each element of an array at one of the streams' paths goes to that stream as soon as it is
    // complete, and the array itself stays empty.
    DocumentBuilder(JsonValue& root, std::span<const Json::ElementStream> streams) : root_(root), streams_(streams) {}

    // An event handler returns true to let the parser go on; only parse_error returns false.
    bool null() { return add(nullptr); }
    bool boolean(bool value) { return add(value); }
    bool number_integer(JsonValue::number_integer_t value) { return add(value); }
    bool number_unsigned(JsonValue::number_unsigned_t value) { return add(value); }
    bool number_float(JsonValue::number_float_t value, const string_t&) { return add(value); }
    bool string(string_t& value) { return add(std::move(value)); }
    bool binary(binary_t& value) { return add(std::move(value)); }

    bool start_object(std::size_t)
    {
        open(JsonValue::object());
        return true;
    }
    bool end_object()
    {
        // The frame is popped first, so that deliver looks at the container that holds the
        // finished object.
        stack_.pop_back();
        deliver();
        return true;
    }
    bool start_array(std::size_t)
    {
        open(JsonValue::array());
        return true;
    }
    bool end_array()
    {
        // As in end_object: after the pop, an inner array counts as a finished element of the
        // outer one.
        stack_.pop_back();
        deliver();
        return true;
    }

    bool key(string_t& name)
    {
        Frame& frame = stack_.back();
        // For a path that ends or passes here, `restart` is also called at the key's first
        // appearance, so it must cope with nothing having been delivered yet.
        if (!frame.routes.empty()) {
            // The value under this key replaces any earlier one, and with it what a stream below
            // the key was handed so far.
            for (const Json::ElementStream* stream : frame.routes)
                if (stream->path[frame.depth] == name && stream->restart)
                    stream->restart();
            frame.key = name;
        }
        // The map's own lookups and insertion search the members linearly: work on its vector.
        auto& members = static_cast<JsonValue::object_t::Container&>(frame.container->get_ref<JsonValue::object_t&>());
        // The index is built once, when a key arrives and 16 members are already there. Smaller
        // objects keep the plain search and pay for no hash table.
        if (frame.index.empty() && members.size() >= indexedFrom) {
            frame.index.reserve(members.size() * 2);
            for (std::size_t i = 0; i < members.size(); ++i)
                frame.index.emplace(members[i].first, i);
        }
        if (frame.index.empty()) {
            for (auto& member : members) {
                if (member.first == name) {
                    member_ = &member.second;
                    return true;
                }
            }
        } else if (const auto found = frame.index.find(name); found != frame.index.end()) {
            // The old value stays in its slot until place overwrites it with the new one.
            member_ = &members[found->second].second;
            return true;
        }
        // The index takes its copy of the name before the next step moves the name away, and
        // members.size() is the position the new member is about to get.
        if (!frame.index.empty())
            frame.index.emplace(name, members.size());
        // The null only holds the place until the value's own event arrives.
        members.emplace_back(std::move(name), nullptr);
        member_ = &members.back().second;
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const JsonValue::exception& error)
    {
        // A syntax error carries a byte position. An exception of another type is taken as a
        // number that does not fit, and has no position to report.
        if (const auto* syntax = dynamic_cast<const JsonValue::parse_error*>(&error))
            errorByte_ = syntax->byte;
        else
            outOfRange_ = true;
        return false;
    }

    std::optional<std::size_t> errorByte() const { return errorByte_; }
    bool outOfRange() const { return outOfRange_; }

private:
    static constexpr std::size_t indexedFrom = 16;

    // The state of one container still open. `depth` counts the member names leading to it, so
    // path[depth] of a route is the next name to match.
    struct Frame {
        JsonValue* container = nullptr;
        // Maps a name to a position, not to an address, because the member vector may move its
        // elements as it grows.
        std::unordered_map<std::string, std::size_t> index;
        std::size_t depth = 0;
        // The streams whose path runs through this object (empty for most frames), the key being
        // read, and the stream that takes this array's elements.
        std::vector<const Json::ElementStream*> routes;
        std::string key;
        const Json::ElementStream* stream = nullptr;
    };

    void open(JsonValue container)
    {
        Frame frame;
        // Placed before the new frame is pushed, while the top of the stack is still the parent.
        // The pointer stays valid because the parent gains no members or elements until this
        // container is closed.
        frame.container = place(std::move(container));
        // At the root no name has been matched yet, so each stream is still a candidate.
        if (stack_.empty()) {
            for (const Json::ElementStream& stream : streams_)
                frame.routes.push_back(&stream);
        } else if (const Frame& parent = stack_.back(); parent.container->is_object()) {
            // A stream follows if its path names the key just read. For the path a, b the root
            // matches "a" at depth 0, that object matches "b" at depth 1, and the array found
            // there has depth 2, the length of the path. Containers inside an array inherit no
            // routes, so a path does not lead through arrays.
            frame.depth = parent.depth + 1;
            for (const Json::ElementStream* stream : parent.routes)
                if (stream->path.size() >= frame.depth && stream->path[parent.depth] == parent.key)
                    frame.routes.push_back(stream);
        }
        // The path ends here. Only an array is streamed, so an object found at this point stays in
        // the document; if two streams have the same path, the later one gets the elements.
        for (const Json::ElementStream* stream : frame.routes)
            if (stream->path.size() == frame.depth && frame.container->is_array())
                frame.stream = stream;
        // Only objects lead further down a member path.
        std::erase_if(frame.routes, [&](const Json::ElementStream* stream) {
            // Dropping finished paths also keeps path[depth] within bounds when key reads it.
            return !frame.container->is_object() || stream->path.size() == frame.depth;
        });
        stack_.push_back(std::move(frame));
    }

    template <class Value>
    bool add(Value&& value)
    {
        place(JsonValue(std::forward<Value>(value)));
        deliver();
        return true;
    }

    // Hands a finished element of a streamed array to its stream.
    void deliver()
    {
        // An empty stack means that the root itself has just been completed, and it belongs to no
        // array.
        if (stack_.empty() || !stack_.back().stream)
            return;
        auto& elements = stack_.back().container->get_ref<JsonValue::array_t&>();
        // Taken out of the array before the stream is called, so the array never holds more than
        // the one element being built.
        JsonValue element = std::move(elements.back());
        elements.pop_back();
        stack_.back().stream->element(std::move(element));
    }

    // Stores a value where the parser currently stands (root, end of the array, or the member last
    // named) and returns its address, which open keeps as the new container.
    JsonValue* place(JsonValue value)
    {
        if (stack_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        JsonValue& container = *stack_.back().container;
        if (container.is_array()) {
            auto& elements = container.get_ref<JsonValue::array_t&>();
            elements.push_back(std::move(value));
            return &elements.back();
        }
        *member_ = std::move(value);
        return member_;
    }

    JsonValue& root_;
    std::span<const Json::ElementStream> streams_;
    std::vector<Frame> stack_;
    // The slot chosen by the latest key. Reading a nested object changes it, but the outer object
    // sets it again with its next key before another value is stored.
    JsonValue* member_ = nullptr;
    std::optional<std::size_t> errorByte_;
    bool outOfRange_ = false;
};

}  // namespace

namespace Json {

namespace {

// Common to the parse functions: checks the depth, builds the document, then rejects what the
// parser lets through. Streams receive their elements while parsing is still under way, so when
// this throws, a caller may already hold elements of a text that turned out to be malformed.
JsonValue parseWith(const QByteArray& text, bool allowFragments, std::span<const ElementStream> streams)
{
    if (exceedsDepth(text, maximumDepth))
        throw DecodingError(
            DecodingError::Case::dataCorrupted, {},
            QStringLiteral("The given data was not valid JSON: too many nested arrays or dictionaries."));
    JsonValue value;
    DocumentBuilder builder(value, streams);
    if (!JsonValue::sax_parse(text.constData(), text.constData() + text.size(), &builder)) {
        // Only the position: the parser's own message quotes the input.
        if (const auto byte = builder.errorByte())
            throw DecodingError(DecodingError::Case::dataCorrupted, {},
                                QStringLiteral("The given data was not valid JSON (at byte %1).").arg(*byte));
        throw DecodingError(DecodingError::Case::dataCorrupted, {},
                            QStringLiteral("The given data was not valid JSON: a number is out of range."));
    }
    // The parser takes a NUL byte for the end of the text; no JSON text holds one, so a NUL after
    // the value is a trailing byte like any other.
    if (const qsizetype nul = text.indexOf('\0'); nul >= 0)
        throw DecodingError(DecodingError::Case::dataCorrupted, {},
                            QStringLiteral("The given data was not valid JSON (at byte %1).").arg(nul + 1));
    // Comes last, so broken text is reported as broken and not as a fragment. A lone 5 is valid
    // JSON but passes only with `allowFragments`.
    if (!allowFragments && !value.is_object() && !value.is_array())
        throw DecodingError(
            DecodingError::Case::dataCorrupted, {},
            QStringLiteral("JSON text did not start with array or object and option to allow fragments not set."));
    return value;
}

}  // namespace

JsonValue parse(const QByteArray& text, bool allowFragments)
{
    return parseWith(text, allowFragments, {});
}

void parseElements(const QByteArray& text, const std::function<void(JsonValue&&)>& element)
{
    // An empty path stands for the root, so the elements of the outermost array go to `element`
    // one at a time.
    const ElementStream stream{.path = {}, .restart = {}, .element = element};
    // The returned array is empty and serves only for the type check. With an object at the root,
    // `element` has not been called; a scalar has already been refused as a fragment.
    if (!parseWith(text, false, std::span(&stream, 1)).is_array())
        throw DecodingError(DecodingError::Case::typeMismatch, {},
                            QStringLiteral("Expected to decode Array but found a dictionary instead."));
}

JsonValue parseStreaming(const QByteArray& text, std::span<const ElementStream> streams)
{
    // In the returned document the streamed arrays are still present, but empty.
    return parseWith(text, false, streams);
}

// Builds an object in time linear in the number of members. A repeated key keeps its first
// position and takes the last value: a=1, b=2, a=3 gives a=3, b=2.
JsonValue objectOf(std::vector<std::pair<std::string, JsonValue>> members)
{
    JsonValue object = JsonValue::object();
    // Appends to the underlying vector directly, because the object's own insertion searches the
    // members for each new key.
    auto& placed = static_cast<JsonValue::object_t::Container&>(object.get_ref<JsonValue::object_t&>());
    placed.reserve(members.size());
    std::unordered_map<std::string, std::size_t> index;
    index.reserve(members.size());
    for (auto& [key, value] : members) {
        // emplace copies the key into the index, so the key can still be moved into the object
        // afterwards. If the key is known, `found` leads to its earlier position.
        const auto [found, added] = index.emplace(key, placed.size());
        if (added)
            placed.emplace_back(std::move(key), std::move(value));
        else
            placed[found->second].second = std::move(value);
    }
    return object;
}

QByteArray write(const JsonValue& value, const JsonWriteOptions& options)
{
    const std::string text = Writer(options).run(value);
    return QByteArray(text.data(), qsizetype(text.size()));
}

}  // namespace Json

}  // namespace pellora
