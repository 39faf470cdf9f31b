#pragma once

#include "platform/languagemodel/GenerationSchema.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pellora {

// The byte language of the JSON values of one generation schema, in the one compact rendering a
// guided answer may take: no white space outside strings, object members in schema order (every
// required one present, an optional one present or left out, never null), a Boolean as true or
// false, a choice as exactly one of its strings in its shortest JSON form, arrays within their
// bounds, and free strings of any Unicode text with any JSON escape (a lone surrogate escape is
// refused, so the text always decodes). Immutable and shared by the states that walk it.
class GuidedJsonGrammar {
public:
    // A position inside a value: the bytes accepted so far form a prefix of at least one value of
    // the schema. A small value type, copied freely while masks are computed.
    class State {
    public:
        // Feeds one byte, or bytes in order; false as soon as one cannot follow, and the state is
        // then spoilt (callers that go on keep a copy).
        bool advance(std::uint8_t byte);
        bool advance(std::string_view bytes);
        // The root value is whole: no byte may follow.
        bool isComplete() const { return frames_.empty(); }
        // Inside a free string with nothing pending (no escape, no unfinished character): every
        // token of plain string text keeps the state as it is.
        bool isInPlainStringText() const;

        friend bool operator==(const State&, const State&) = default;

    private:
        friend class GuidedJsonGrammar;
        enum class Lexer : std::uint8_t {
            open,          // expects the opening quote
            text,          // string text
            escape,        // after a backslash
            hex,           // inside \uXXXX
            lowBackslash,  // after a high surrogate escape: expects "\"
            lowU,          // expects "u"
            lowHex,        // inside the low surrogate's \uXXXX
            continuation,  // inside a multi-byte character
        };
        enum class Phase : std::uint8_t {
            literal,     // object: matching a member's key (its name, quoted, and ":")
            needValue,   // object or array: the next byte starts a child value
            afterOpen,   // array or object: after "[" or "{"
            afterValue,  // array or object: after an element or a member's value
            afterComma,  // object: after "," (a key must follow)
        };
        struct Frame {
            std::uint16_t node = 0;
            Phase phase = Phase::literal;
            Lexer lexer = Lexer::open;
            std::uint8_t pending = 0;              // hex digits read, or continuation bytes still due
            std::uint8_t low = 0x80, high = 0xBF;  // range of the next continuation byte
            std::uint16_t index = 0;               // object: first member that may come next; array: elements so far
            std::uint16_t offset = 0;              // object: position in the key; choice: position in the text
            std::uint16_t first = 0, last = 0;     // choice: candidates still matching, [first, last);
                                                   // object: the first member whose key still matches
            std::uint16_t code = 0;                // the escape's code unit so far
            friend bool operator==(const Frame&, const Frame&) = default;
        };

        bool startValue(std::uint16_t node, std::uint8_t byte);
        bool feedString(Frame& frame, std::uint8_t byte);
        bool feedChoice(Frame& frame, std::uint8_t byte);
        bool feedObject(Frame& frame, std::uint8_t byte);
        void finishTop();

        const GuidedJsonGrammar* grammar_ = nullptr;
        std::vector<Frame> frames_;
    };

    explicit GuidedJsonGrammar(const GenerationSchema& schema);

    // Before the first byte of the root value.
    State start() const;

    // Whether `bytes` are text a free string can hold as they are (no quote, backslash or control
    // character; whole UTF-8 characters): such a token is allowed wherever isInPlainStringText().
    static bool isPlainStringText(std::string_view bytes);
    // The shortest JSON string literal of `text` (UTF-8), quotes included.
    static std::string jsonStringLiteral(std::string_view text);

private:
    struct Node {
        DynamicGenerationSchema::Kind kind;
        std::vector<std::string> choices;     // literals, sorted, without repeats
        std::vector<std::string> keys;        // object: each member's name, quoted, then ":"
        std::vector<std::uint16_t> required;  // object: for each position (and the end), the next required member
        std::vector<std::uint16_t> children;  // object: members' nodes; array: its element
        int minimum = 0;
        int maximum = -1;  // none
    };

    std::uint16_t compile(const DynamicGenerationSchema& schema);

    std::vector<Node> nodes_;
};

}  // namespace pellora
