/*
 * Compiles a schema into a flat table of nodes and checks JSON text against it one byte at a time.
 * A state is a stack of frames, one for each value still open, and the top frame decides what the
 * next byte may be. startValue pushes a frame, the feed methods move it along, and finishTop pops
 * it and tells the parent that a child is done. States point back to the grammar and hold only
 * indices into its tables, so it has to stay in place while they are used.
 */
#include "inference/systemmodel/GuidedJsonGrammar.h"

#include "platform/languagemodel/LanguageModelSession.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>

namespace pellora {

namespace {

using Kind = DynamicGenerationSchema::Kind;

// What a UTF-8 lead byte asks of the bytes after it: how many, and the range of the first one
// (which rules out overlong forms, surrogates and code points past U+10FFFF). False for a byte
// that cannot start a character.
bool leadByte(std::uint8_t byte, std::uint8_t& pending, std::uint8_t& low, std::uint8_t& high)
{
    // This is the full range of a continuation byte; four lead bytes narrow it below.
    low = 0x80;
    high = 0xBF;
    if (byte >= 0xC2 && byte <= 0xDF)
        pending = 1;
    else if (byte >= 0xE0 && byte <= 0xEF) {
        pending = 2;
        // E0 A0 80 is U+0800, the first code point that needs three bytes, and ED 9F BF is U+D7FF,
        // the last before the surrogates.
        if (byte == 0xE0)
            low = 0xA0;
        else if (byte == 0xED)
            high = 0x9F;
    } else if (byte >= 0xF0 && byte <= 0xF4) {
        pending = 3;
        if (byte == 0xF0)
            low = 0x90;
        else if (byte == 0xF4)
            high = 0x8F;
    } else
        return false;
    return true;
}

int hexValue(std::uint8_t byte)
{
    if (byte >= '0' && byte <= '9')
        return byte - '0';
    if (byte >= 'a' && byte <= 'f')
        return byte - 'a' + 10;
    if (byte >= 'A' && byte <= 'F')
        return byte - 'A' + 10;
    return -1;
}

[[noreturn]] void refuse()
{
    throw LanguageModelSession::GenerationError(LanguageModelSession::GenerationError::Case::decodingFailure);
}

}  // namespace

// The root is compiled first and so becomes node 0, which advance relies on when it opens the root
// value.
GuidedJsonGrammar::GuidedJsonGrammar(const GenerationSchema& schema)
{
    compile(schema.root());
}

std::uint16_t GuidedJsonGrammar::compile(const DynamicGenerationSchema& schema)
{
    // Node numbers stay below 65535, which start uses as a marker that is no node.
    if (nodes_.size() >= std::numeric_limits<std::uint16_t>::max())
        refuse();
    const auto index = static_cast<std::uint16_t>(nodes_.size());
    nodes_.push_back(Node{schema.kind(), {}, {}, {}, {}, 0, -1});
    switch (schema.kind()) {
    case Kind::string: break;
    case Kind::boolean:
    case Kind::choice: {
        std::vector<std::string> choices;
        if (schema.kind() == Kind::boolean)
            choices = {"false", "true"};
        for (const QString& choice : schema.choices())
            choices.push_back(jsonStringLiteral(choice.toStdString()));
        // feedChoice narrows a range of neighbours, so literals with a common beginning must lie
        // side by side.
        std::sort(choices.begin(), choices.end());
        choices.erase(std::unique(choices.begin(), choices.end()), choices.end());
        // Without choices no byte could start the value, and the upper limit keeps positions
        // within the 16 bits of a frame.
        if (choices.empty() || choices.size() >= std::numeric_limits<std::uint16_t>::max())
            refuse();
        nodes_[index].choices = std::move(choices);
        break;
    }
    case Kind::array: {
        // Compiling the element can grow nodes_ and move its contents, so the reference to this
        // node is taken only afterwards.
        const std::uint16_t element = compile(*schema.element());
        Node& node = nodes_[index];
        node.children = {element};
        node.minimum = schema.minimumElements().value_or(0);
        node.maximum = schema.maximumElements().value_or(-1);
        break;
    }
    case Kind::object: {
        const auto& properties = schema.properties();
        if (properties.size() >= std::numeric_limits<std::uint16_t>::max())
            refuse();
        std::vector<std::string> keys;
        std::vector<std::uint16_t> children;
        for (const auto& property : properties) {
            keys.push_back(jsonStringLiteral(property.name.toStdString()) + ":");
            if (keys.back().size() >= std::numeric_limits<std::uint16_t>::max())
                refuse();
            children.push_back(compile(*property.schema));
        }
        // For members a (optional), b (required) and c (optional) this gives 1, 1, 3, 3: from
        // position 0 or 1 the next required member is 1, and after it there is none, written as
        // the member count 3. Filling from the end lets an optional member take over the answer of
        // the position behind it.
        std::vector<std::uint16_t> required(properties.size() + 1, static_cast<std::uint16_t>(properties.size()));
        for (std::size_t i = properties.size(); i-- > 0;)
            required[i] = properties[i].isOptional ? required[i + 1] : static_cast<std::uint16_t>(i);
        nodes_[index].keys = std::move(keys);
        nodes_[index].required = std::move(required);
        nodes_[index].children = std::move(children);
        break;
    }
    }
    return index;
}

GuidedJsonGrammar::State GuidedJsonGrammar::start() const
{
    State state;
    state.grammar_ = this;
    // The root's frame is made by its first byte, like every other value's.
    state.frames_.push_back(State::Frame{});
    // The marker frame keeps the stack from being empty, since an empty one would already read as
    // complete.
    state.frames_.back().node = std::numeric_limits<std::uint16_t>::max();
    return state;
}

bool GuidedJsonGrammar::State::advance(std::string_view bytes)
{
    for (const char byte : bytes)
        if (!advance(static_cast<std::uint8_t>(byte)))
            return false;
    return true;
}

bool GuidedJsonGrammar::State::isInPlainStringText() const
{
    if (frames_.empty() || frames_.back().node >= grammar_->nodes_.size())
        return false;
    const Frame& top = frames_.back();
    return grammar_->nodes_[top.node].kind == Kind::string && top.lexer == Lexer::text;
}

bool GuidedJsonGrammar::State::advance(std::uint8_t byte)
{
    if (frames_.empty())
        return false;
    // This reference dies as soon as a frame is pushed or popped, so every branch returns straight
    // after startValue or finishTop.
    Frame& top = frames_.back();
    if (top.node >= grammar_->nodes_.size()) {
        // Before the root value.
        frames_.pop_back();
        return startValue(0, byte);
    }
    const Node& node = grammar_->nodes_[top.node];
    switch (node.kind) {
    case Kind::string: return feedString(top, byte);
    case Kind::boolean:
    case Kind::choice: return feedChoice(top, byte);
    case Kind::array:
        switch (top.phase) {
        case Phase::afterOpen:
            if (byte == ']' && node.minimum == 0) {
                finishTop();
                return true;
            }
            // With a maximum of 0 the only array is [], so no element may open.
            if (node.maximum == 0)
                return false;
            return startValue(node.children[0], byte);
        case Phase::afterValue:
            // A comma commits to another element, so it is refused once the array is full: with
            // bounds 1 and 2, the first element may be followed by a comma or a bracket, the
            // second only by a bracket.
            if (byte == ',' && (node.maximum < 0 || top.index < node.maximum)) {
                top.phase = Phase::needValue;
                return true;
            }
            if (byte == ']' && top.index >= node.minimum) {
                finishTop();
                return true;
            }
            return false;
        case Phase::needValue: return startValue(node.children[0], byte);
        case Phase::literal:
        case Phase::afterComma: return false;
        }
        return false;
    case Kind::object: return feedObject(top, byte);
    }
    return false;
}

bool GuidedJsonGrammar::State::feedObject(Frame& frame, std::uint8_t byte)
{
    const Node& node = grammar_->nodes_[frame.node];
    const std::size_t count = node.keys.size();
    // Members from `index` up to the next required one may come next; the object may close once
    // none is required any more.
    const bool mayClose = node.required[frame.index] == count;
    // The next required member is the last candidate, as it cannot be skipped. With the table 1,
    // 1, 3, 3 from compile, position 0 offers members 0 and 1, while position 2 offers only member
    // 2, because 3 is cut back to the last member. Without members this stays 0 and the loop's own
    // bound stops it.
    const std::size_t lastCandidate = std::min<std::size_t>(node.required[frame.index], count - (count > 0));
    const auto startKey = [&]() {
        for (std::size_t member = frame.index; member < count && member <= lastCandidate; ++member)
            if (static_cast<std::uint8_t>(node.keys[member][0]) == byte) {
                frame.first = static_cast<std::uint16_t>(member);
                frame.offset = 1;
                frame.phase = Phase::literal;
                return true;
            }
        return false;
    };
    switch (frame.phase) {
    case Phase::needValue: return startValue(node.children[frame.index], byte);
    case Phase::afterOpen:
        if (byte == '}' && mayClose) {
            finishTop();
            return true;
        }
        return startKey();
    case Phase::afterComma: return startKey();
    case Phase::afterValue:
        if (byte == '}' && mayClose) {
            finishTop();
            return true;
        }
        // A comma is taken only while members are left, because afterComma accepts a key and
        // nothing else, not a closing brace.
        if (byte == ',' && frame.index < count) {
            frame.phase = Phase::afterComma;
            return true;
        }
        return false;
    case Phase::literal: {
        // The candidates still matching share the key's first `offset` bytes.
        const std::string& matched = node.keys[frame.first];
        // With an optional "name": before "note": the bytes up to n keep first on name; an o then
        // moves it to note, and name is out for good. The index does not change until the key is
        // whole, so lastCandidate stays the same meanwhile.
        for (std::size_t member = frame.first; member <= lastCandidate; ++member) {
            const std::string& key = node.keys[member];
            if (key.size() > frame.offset && static_cast<std::uint8_t>(key[frame.offset]) == byte
                && key.compare(0, frame.offset, matched, 0, frame.offset) == 0) {
                frame.first = static_cast<std::uint16_t>(member);
                // A key ends with its only unescaped quote and ":", so none is a prefix of another.
                if (++frame.offset == key.size()) {
                    frame.index = frame.first;
                    frame.phase = Phase::needValue;
                }
                return true;
            }
        }
        return false;
    }
    }
    return false;
}

bool GuidedJsonGrammar::State::startValue(std::uint16_t index, std::uint8_t byte)
{
    const Node& node = grammar_->nodes_[index];
    Frame frame;
    frame.node = index;
    switch (node.kind) {
    case Kind::string:
        if (byte != '"')
            return false;
        frame.lexer = Lexer::text;
        frames_.push_back(frame);
        return true;
    case Kind::boolean:
    case Kind::choice:
        // A choice has no fixed opening byte, so its frame starts with all candidates and this
        // byte goes through the same matching as later ones.
        frame.first = 0;
        frame.last = static_cast<std::uint16_t>(node.choices.size());
        frames_.push_back(frame);
        return feedChoice(frames_.back(), byte);
    case Kind::array:
        if (byte != '[')
            return false;
        frame.phase = Phase::afterOpen;
        frames_.push_back(frame);
        return true;
    case Kind::object:
        if (byte != '{')
            return false;
        frame.phase = Phase::afterOpen;
        frames_.push_back(frame);
        return true;
    }
    return false;
}

bool GuidedJsonGrammar::State::feedString(Frame& frame, std::uint8_t byte)
{
    switch (frame.lexer) {
    case Lexer::open:
        if (byte != '"')
            return false;
        frame.lexer = Lexer::text;
        return true;
    case Lexer::text:
        if (byte == '"') {
            finishTop();
            return true;
        }
        if (byte == '\\') {
            frame.lexer = Lexer::escape;
            return true;
        }
        if (byte < 0x20)
            return false;
        if (byte < 0x80)
            return true;
        if (!leadByte(byte, frame.pending, frame.low, frame.high))
            return false;
        frame.lexer = Lexer::continuation;
        return true;
    case Lexer::continuation:
        if (byte < frame.low || byte > frame.high)
            return false;
        // Only the first byte after the lead has a narrowed range, so later ones get the full one
        // back.
        frame.low = 0x80;
        frame.high = 0xBF;
        if (--frame.pending == 0)
            frame.lexer = Lexer::text;
        return true;
    case Lexer::escape:
        switch (byte) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't': frame.lexer = Lexer::text; return true;
        case 'u':
            frame.lexer = Lexer::hex;
            frame.pending = 0;
            frame.code = 0;
            return true;
        default: return false;
        }
    case Lexer::hex:
    case Lexer::lowHex: {
        const int value = hexValue(byte);
        if (value < 0)
            return false;
        // Here pending counts digits up, whereas for characters it counts bytes down.
        frame.code = static_cast<std::uint16_t>(frame.code * 16 + value);
        ++frame.pending;
        const bool low = frame.lexer == Lexer::lowHex;
        // Decided by the first two digits, so that no accepted prefix is a dead end.
        if (frame.pending == 1 && low && value != 0xD)
            return false;
        if (frame.pending == 2) {
            const bool isLowSurrogate = (frame.code & 0xFC) == 0xDC;
            if (isLowSurrogate != low)
                return false;
        }
        if (frame.pending < 4)
            return true;
        frame.lexer = !low && (frame.code & 0xFC00) == 0xD800 ? Lexer::lowBackslash : Lexer::text;
        return true;
    }
    case Lexer::lowBackslash:
        if (byte != '\\')
            return false;
        frame.lexer = Lexer::lowU;
        return true;
    case Lexer::lowU:
        if (byte != 'u')
            return false;
        frame.lexer = Lexer::lowHex;
        frame.pending = 0;
        frame.code = 0;
        return true;
    }
    return false;
}

bool GuidedJsonGrammar::State::feedChoice(Frame& frame, std::uint8_t byte)
{
    const auto& choices = grammar_->nodes_[frame.node].choices;
    // The candidates share their first `offset` bytes and are sorted, so those with `byte` next
    // are one run.
    std::uint16_t first = frame.first;
    // With "blue", "brown" and "red" the quote keeps all three as [0, 3), b leaves [0, 2), and r,
    // at offset 2, leaves [1, 2).
    while (
        first < frame.last
        && (choices[first].size() <= frame.offset || static_cast<std::uint8_t>(choices[first][frame.offset]) != byte))
        ++first;
    if (first == frame.last)
        return false;
    std::uint16_t last = first + 1;
    while (last < frame.last && choices[last].size() > frame.offset
           && static_cast<std::uint8_t>(choices[last][frame.offset]) == byte)
        ++last;
    frame.first = first;
    frame.last = last;
    // A literal ends with its only unescaped quote, so no candidate is a prefix of another.
    if (choices[first].size() == ++frame.offset)
        finishTop();
    return true;
}

void GuidedJsonGrammar::State::finishTop()
{
    frames_.pop_back();
    if (frames_.empty())
        return;
    Frame& parent = frames_.back();
    // For an array this counts the elements; for an object it moves past the member just written,
    // so that member cannot come again.
    ++parent.index;
    parent.phase = Phase::afterValue;
}

bool GuidedJsonGrammar::isPlainStringText(std::string_view bytes)
{
    std::uint8_t pending = 0, low = 0x80, high = 0xBF;
    for (const char c : bytes) {
        const auto byte = static_cast<std::uint8_t>(c);
        if (pending > 0) {
            if (byte < low || byte > high)
                return false;
            low = 0x80;
            high = 0xBF;
            --pending;
            continue;
        }
        if (byte == '"' || byte == '\\' || byte < 0x20)
            return false;
        if (byte >= 0x80 && !leadByte(byte, pending, low, high))
            return false;
    }
    // A token that ends in the middle of a character fails, as it would leave feedString waiting
    // for the rest. Empty text passes.
    return pending == 0;
}

std::string GuidedJsonGrammar::jsonStringLiteral(std::string_view text)
{
    return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace pellora
