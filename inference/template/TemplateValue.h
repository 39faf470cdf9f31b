#pragma once

#include "platform/foundation/RawName.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace pellora {

// The largest string a render may make, and the largest list or dictionary, whatever makes it: a
// template is outside input, and one that doubles a value in a loop would otherwise take all memory.
constexpr std::size_t templateStringLimit = 16 * 1024 * 1024;
constexpr std::size_t templateItemLimit = 1'000'000;
// How deeply lists, dictionaries and namespaces may nest: printing, comparing and freeing a value
// recurse through it.
constexpr int templateDepthLimit = 128;

// A template string that remembers, byte by byte, which parts came from untrusted input. Slices
// keep the marks; an operation that rewrites text (upper, replace, ...) marks the whole result
// untrusted when any of its input was.
struct TemplateString {
    std::string text;
    std::string marks;  // empty: all trusted; otherwise one byte per text byte, 1 = untrusted

    static TemplateString trusted(std::string text) { return {std::move(text), {}}; }
    static TemplateString derived(std::string text, bool untrusted);
    bool anyUntrusted() const;
    bool untrustedAt(std::size_t pos) const { return !marks.empty() && marks[pos] != 0; }
    void append(const TemplateString& other);
    TemplateString slice(std::size_t pos, std::size_t length) const;
};

struct TemplateValue;
using TemplateList = std::vector<TemplateValue>;
struct TemplateDict;
struct TemplateMacro;

// A value of the template language, with Python's semantics where Jinja borrows them.
struct TemplateValue {
    enum class Kind {
        undefined,
        none,
        boolean,
        integer,
        floating,
        string,
        list,
        dict,
        namespaceObject,
        macro,
        function
    };
    // The kind's name in error messages.
    friend constexpr std::array<RawName<Kind>, 11> rawNames(Kind)
    {
        return {{{Kind::undefined, "undefined"},
                 {Kind::none, "none"},
                 {Kind::boolean, "boolean"},
                 {Kind::integer, "integer"},
                 {Kind::floating, "float"},
                 {Kind::string, "string"},
                 {Kind::list, "list"},
                 {Kind::dict, "dict"},
                 {Kind::namespaceObject, "namespace"},
                 {Kind::macro, "macro"},
                 {Kind::function, "function"}}};
    }

    Kind kind = Kind::undefined;
    bool boolean = false;
    std::int64_t integer = 0;
    double floating = 0;
    std::shared_ptr<const TemplateString> string;
    std::shared_ptr<TemplateList> list;
    std::shared_ptr<TemplateDict> dict;  // also the attributes of a namespace
    std::shared_ptr<const TemplateMacro> macro;
    std::string name;    // function name, or the name an undefined value was looked up by
    bool tuple = false;  // a list written as a tuple, printed with parentheses
    // Of a list or dictionary as built (see measure()): how deeply it nests, and whether a
    // namespace is inside. A namespace counts as depth 1, since its attributes never hold one.
    int depth = 0;
    bool holdsNamespace = false;

    static TemplateValue fromTuple(TemplateList values);

    static TemplateValue undefined(std::string name = {});
    static TemplateValue none();
    static TemplateValue fromBool(bool value);
    static TemplateValue fromInt(std::int64_t value);
    static TemplateValue fromDouble(double value);
    static TemplateValue fromString(TemplateString value);
    static TemplateValue trustedString(std::string value)
    {
        return fromString(TemplateString::trusted(std::move(value)));
    }
    static TemplateValue fromList(TemplateList values);
    static TemplateValue emptyDict();
    static TemplateValue function(std::string name);
    // JSON into values; strings are marked untrusted when `untrusted` is set, except string
    // members of objects named in `trustedMembers` (such as a message's "role").
    static TemplateValue fromJson(const nlohmann::ordered_json& json, bool untrusted,
                                  const std::vector<std::string>& trustedMembers = {});

    bool isUndefined() const { return kind == Kind::undefined; }
    bool isString() const { return kind == Kind::string; }
    bool isNumber() const { return kind == Kind::integer || kind == Kind::floating || kind == Kind::boolean; }
    bool isMapping() const { return kind == Kind::dict || kind == Kind::namespaceObject; }
    bool truthy() const;
    double asDouble() const;

    // Python str(): the text a template prints for the value.
    TemplateString toText() const;
    // Python repr(), used for lists and dictionaries.
    TemplateString repr() const;
    // json.dumps(ensure_ascii=False) with the given indent (negative: none).
    TemplateString toJson(int indent, int depth = 0) const;
    bool anyUntrusted() const;
    // Sets depth and holdsNamespace from the direct items, once a list or dictionary is built;
    // throws ChatTemplateError past templateDepthLimit.
    void measure();
};

struct TemplateDict {
    std::vector<std::pair<TemplateValue, TemplateValue>> entries;  // keys are strings, in insertion order

    const TemplateValue* find(const std::string& key) const;
    void set(const std::string& key, TemplateValue value);
};

// Python ==. Each value visited takes one from `budget`; ChatTemplateError once it runs out, since
// lists that share their items can make a comparison exponential in what a template wrote.
bool templateEquals(const TemplateValue& a, const TemplateValue& b, std::int64_t& budget);
// Python float repr ("1.0", "1e+20", "0.0001").
std::string templateFloatText(double value);

}  // namespace pellora
