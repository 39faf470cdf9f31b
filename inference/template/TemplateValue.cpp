/*
 * Builds the values a chat template works on, tests and compares them, and prints them as plain
 * text, Python repr or JSON, keeping a record of which bytes came from untrusted input. Data
 * usually enters through fromJson, which builds containers from the inside out, so that measure()
 * can derive a container's depth from the depths its items already hold. Printing goes through one
 * growing buffer per call, and its result is then marked as a whole when anything inside the value
 * was untrusted. Copies of a value share their string, list or dictionary through shared pointers,
 * so a list changed through one copy changes in the others too.
 */
#include "inference/template/TemplateValue.h"

#include "inference/template/ChatTemplateError.h"
#include "inference/template/TokenizerUtf8.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace pellora {

TemplateString TemplateString::derived(std::string text, bool untrusted)
{
    TemplateString result{std::move(text), {}};
    // The size is read from result.text because the parameter has already been moved from. Empty
    // text ends up with empty marks even when it is untrusted.
    if (untrusted)
        result.marks.assign(result.text.size(), 1);
    return result;
}

bool TemplateString::anyUntrusted() const
{
    // Checking for non-empty marks would not be enough: a slice of the trusted part of a mixed
    // string carries marks that are all 0.
    return marks.find('\1') != std::string::npos;
}

void TemplateString::append(const TemplateString& other)
{
    // Marks are materialised only once some untrusted byte is present.
    const bool marked = !marks.empty() || !other.marks.empty();
    // This has to run before the text grows, since it fills in zeros for the old bytes only.
    // Appending an untrusted "c" to a trusted "ab" gives the marks 0, 0, 1.
    if (marked && marks.empty())
        marks.assign(text.size(), 0);
    text += other.text;
    if (marked) {
        if (other.marks.empty())
            marks.append(other.text.size(), 0);
        else
            marks += other.marks;
    }
}

TemplateString TemplateString::slice(std::size_t pos, std::size_t length) const
{
    // std::string::substr throws when the start lies past the end, so the start is clamped and
    // such a slice comes out empty. A length that runs over the end is simply cut short, for text
    // and marks alike.
    if (pos > text.size())
        pos = text.size();
    TemplateString result{text.substr(pos, length), {}};
    if (!marks.empty())
        result.marks = marks.substr(pos, length);
    return result;
}

TemplateValue TemplateValue::undefined(std::string name)
{
    TemplateValue value;
    value.name = std::move(name);
    return value;
}

TemplateValue TemplateValue::none()
{
    TemplateValue value;
    value.kind = Kind::none;
    return value;
}

TemplateValue TemplateValue::fromBool(bool flag)
{
    TemplateValue value;
    value.kind = Kind::boolean;
    value.boolean = flag;
    return value;
}

TemplateValue TemplateValue::fromInt(std::int64_t number)
{
    TemplateValue value;
    value.kind = Kind::integer;
    value.integer = number;
    return value;
}

TemplateValue TemplateValue::fromDouble(double number)
{
    TemplateValue value;
    value.kind = Kind::floating;
    value.floating = number;
    return value;
}

TemplateValue TemplateValue::fromString(TemplateString text)
{
    TemplateValue value;
    value.kind = Kind::string;
    value.string = std::make_shared<const TemplateString>(std::move(text));
    return value;
}

TemplateValue TemplateValue::fromList(TemplateList values)
{
    TemplateValue value;
    value.kind = Kind::list;
    value.list = std::make_shared<TemplateList>(std::move(values));
    value.measure();
    return value;
}

TemplateValue TemplateValue::fromTuple(TemplateList values)
{
    // A tuple keeps the kind list and differs only in this flag, so code that switches on the kind
    // handles both; appendRepr reads the flag to choose the brackets.
    TemplateValue value = fromList(std::move(values));
    value.tuple = true;
    return value;
}

TemplateValue TemplateValue::emptyDict()
{
    // The depth stays 0, as for a scalar, until measure() runs. Code that fills the dictionary has
    // to call it afterwards, as fromJson does, or an enclosing container will count the nesting
    // too low.
    TemplateValue value;
    value.kind = Kind::dict;
    value.dict = std::make_shared<TemplateDict>();
    return value;
}

TemplateValue TemplateValue::function(std::string name)
{
    TemplateValue value;
    value.kind = Kind::function;
    value.name = std::move(name);
    return value;
}

TemplateValue TemplateValue::fromJson(const nlohmann::ordered_json& json, bool untrusted,
                                      const std::vector<std::string>& trustedMembers)
{
    switch (json.type()) {
    case nlohmann::ordered_json::value_t::null: return none();
    case nlohmann::ordered_json::value_t::boolean: return fromBool(json.get<bool>());
    case nlohmann::ordered_json::value_t::number_integer:
    case nlohmann::ordered_json::value_t::number_unsigned: return fromInt(json.get<std::int64_t>());
    case nlohmann::ordered_json::value_t::number_float: return fromDouble(json.get<double>());
    case nlohmann::ordered_json::value_t::string:
        return fromString(TemplateString::derived(json.get<std::string>(), untrusted));
    case nlohmann::ordered_json::value_t::array: {
        TemplateList items;
        for (const auto& item : json)
            items.push_back(fromJson(item, untrusted, trustedMembers));
        return fromList(std::move(items));
    }
    case nlohmann::ordered_json::value_t::object: {
        TemplateValue value = emptyDict();
        for (const auto& [key, item] : json.items()) {
            // The exemption covers string members only and applies to objects at every level,
            // because the list is passed down. With "role" listed, {"role": "user", "content":
            // "hi"} leaves "user" unmarked and marks "hi"; an array or object stored under "role"
            // keeps the untrusted flag for its contents.
            const bool trustedMember = item.is_string()
                && std::find(trustedMembers.begin(), trustedMembers.end(), key) != trustedMembers.end();
            value.dict->entries.emplace_back(fromString(TemplateString::derived(key, untrusted)),
                                             fromJson(item, untrusted && !trustedMember, trustedMembers));
        }
        value.measure();
        return value;
    }
    default: return undefined();
    }
}

void TemplateValue::measure()
{
    // The attributes are not visited: a namespace has a fixed depth of 1, so it does not need
    // measuring again when an attribute is assigned.
    if (kind == Kind::namespaceObject) {
        depth = 1;
        holdsNamespace = true;
        return;
    }
    int deepest = 0;
    bool inner = false;
    // Reads only what each direct item has stored, without recursing, so the items must have been
    // measured before their container. Dictionary keys are skipped because they are strings, which
    // have depth 0.
    auto visit = [&](const TemplateValue& item) {
        deepest = std::max(deepest, item.depth);
        inner = inner || item.holdsNamespace;
    };
    if (kind == Kind::list)
        std::for_each(list->begin(), list->end(), visit);
    else if (kind == Kind::dict)
        for (const auto& [key, item] : dict->entries)
            visit(item);
    else
        return;
    // Scalars have depth 0 and an empty list has depth 1, so [[1], 2] gets depth 2. A container of
    // depth 128 is still accepted; wrapping it once more throws, before depth is updated.
    if (deepest >= templateDepthLimit)
        throw ChatTemplateError(ChatTemplateError::Case::runtime, "values nest too deeply");
    depth = deepest + 1;
    holdsNamespace = inner;
}

bool TemplateValue::truthy() const
{
    // As in Python, emptiness decides for strings and containers, so the string "0" is true. A
    // namespace, macro or function is true even when a namespace has no attributes.
    switch (kind) {
    case Kind::undefined:
    case Kind::none: return false;
    case Kind::boolean: return boolean;
    case Kind::integer: return integer != 0;
    case Kind::floating: return floating != 0;
    case Kind::string: return !string->text.empty();
    case Kind::list: return !list->empty();
    case Kind::dict: return !dict->entries.empty();
    default: return true;
    }
}

double TemplateValue::asDouble() const
{
    if (kind == Kind::floating)
        return floating;
    if (kind == Kind::boolean)
        return boolean ? 1 : 0;
    // Kinds that are not numbers also get here and yield their unused integer field, so callers
    // check isNumber() first, as templateEquals does.
    return static_cast<double>(integer);
}

std::string templateFloatText(double value)
{
    // NaN and infinity have to leave early, because their text has no exponent for the code below
    // to split off.
    if (std::isnan(value))
        return "nan";
    if (std::isinf(value))
        return value < 0 ? "-inf" : "inf";
    // Shortest round-trip digits, then Python's choice between plain and exponent notation.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string scientific(buffer, result.ptr);
    const auto e = scientific.find('e');
    std::string mantissa = scientific.substr(0, e);
    const int exponent = std::stoi(scientific.substr(e + 1));
    const bool negative = mantissa[0] == '-';
    if (negative)
        mantissa.erase(0, 1);
    // The digits without their point, together with the exponent, are enough to build either
    // notation: 1234.5 arrives as "1.2345e+03" and becomes the digits "12345" with exponent 3.
    std::string digits;
    for (const char c : mantissa)
        if (c != '.')
            digits += c;
    std::string out;
    // Exponents from -4 to 15 are written plainly, so 1e15 prints as "1000000000000000.0" and 1e16
    // as "1e+16".
    if (exponent < -4 || exponent >= 16) {
        out = digits.substr(0, 1);
        if (digits.size() > 1)
            out += "." + digits.substr(1);
        char exponentText[16];
        std::snprintf(exponentText, sizeof exponentText, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
        out += exponentText;
    } else if (exponent < 0) {
        // The zeros fill the gap between the point and the first digit: for 0.0001 the exponent is
        // -4, giving three zeros and then "1".
        out = "0." + std::string(-exponent - 1, '0') + digits;
    } else {
        // With exponent 3, "12345" splits after four digits into "1234.5". When there are too few
        // digits, zeros pad them and ".0" keeps the result recognisable as a float: 100 has the
        // single digit "1" and prints as "100.0".
        const std::size_t integerDigits = exponent + 1;
        if (digits.size() <= integerDigits)
            out = digits + std::string(integerDigits - digits.size(), '0') + ".0";
        else
            out = digits.substr(0, integerDigits) + "." + digits.substr(integerDigits);
    }
    return negative ? "-" + out : out;
}

TemplateString TemplateValue::toText() const
{
    switch (kind) {
    case Kind::undefined: return {};
    case Kind::none: return TemplateString::trusted("None");
    case Kind::boolean: return TemplateString::trusted(boolean ? "True" : "False");
    case Kind::integer: return TemplateString::trusted(std::to_string(integer));
    case Kind::floating: return TemplateString::trusted(templateFloatText(floating));
    case Kind::string: return *string;
    case Kind::list:
    // repr() sends every kind except strings, lists and dictionaries back to toText(). A kind that
    // each of the two passed to the other would recurse without end.
    case Kind::dict: return repr();
    case Kind::namespaceObject: return TemplateString::trusted("<Namespace>");
    case Kind::macro: return TemplateString::trusted("<Macro>");
    case Kind::function: return TemplateString::trusted("<function " + name + ">");
    }
    return {};
}

namespace {

std::string pythonQuoted(const std::string& text)
{
    const bool hasSingle = text.find('\'') != std::string::npos;
    const bool hasDouble = text.find('"') != std::string::npos;
    // Double quotes are used only when they save escaping: it's prints as "it's", while text
    // holding both sorts of quote stays in single quotes with the inner single ones escaped.
    const char quote = hasSingle && !hasDouble ? '"' : '\'';
    std::string out(1, quote);
    for (const char c : text) {
        // Where char is signed, the bytes of a multi-byte UTF-8 character are negative and would
        // pass the test for control characters below. As unsigned values they are 0x80 or more and
        // are copied unchanged.
        const auto byte = static_cast<unsigned char>(c);
        if (c == quote || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else if (byte < 0x20 || byte == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            out += escaped;
        } else
            out += c;
    }
    return out + quote;
}

std::string jsonQuoted(const std::string& text)
{
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            if (byte < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
                out += escaped;
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

}  // namespace

bool TemplateValue::anyUntrusted() const
{
    switch (kind) {
    case Kind::string: return string->anyUntrusted();
    case Kind::list:
        for (const auto& item : *list)
            if (item.anyUntrusted())
                return true;
        return false;
    // Keys count as well as values, since both get printed. Namespaces are searched because
    // toJson() writes out their attributes.
    case Kind::dict:
    case Kind::namespaceObject:
        for (const auto& [key, item] : dict->entries)
            if (key.anyUntrusted() || item.anyUntrusted())
                return true;
        return false;
    default: return false;
    }
}

namespace {

// Runs after each value is appended, nested ones included, so lists that share their items are
// stopped soon after the buffer passes the limit rather than once the whole text has been built.
void checkLength(const std::string& out)
{
    if (out.size() > templateStringLimit)
        throw ChatTemplateError(ChatTemplateError::Case::runtime, "a value is too large to print");
}

// Both write into one buffer, so that the limit holds for the whole text, however deep.
void appendRepr(const TemplateValue& value, std::string& out)
{
    using Kind = TemplateValue::Kind;
    switch (value.kind) {
    case Kind::string: out += pythonQuoted(value.string->text); break;
    case Kind::list:
        out += value.tuple ? "(" : "[";
        for (std::size_t i = 0; i < value.list->size(); ++i) {
            if (i)
                out += ", ";
            appendRepr((*value.list)[i], out);
        }
        // A tuple of one item needs the trailing comma, (1,), because (1) would read as a plain
        // number in parentheses.
        out += value.tuple ? (value.list->size() == 1 ? ",)" : ")") : "]";
        break;
    case Kind::dict:
        out += "{";
        for (std::size_t i = 0; i < value.dict->entries.size(); ++i) {
            if (i)
                out += ", ";
            appendRepr(value.dict->entries[i].first, out);
            out += ": ";
            appendRepr(value.dict->entries[i].second, out);
        }
        out += "}";
        break;
    default: out += value.toText().text;
    }
    checkLength(out);
}

void appendJson(const TemplateValue& value, int indent, int depth, std::string& out)
{
    using Kind = TemplateValue::Kind;
    // A single line break can add (depth + 1) * indent spaces before checkLength next runs, so a
    // huge indent has to be refused up front. Both factors are widened first, which keeps the
    // product from overflowing int.
    if (indent >= 0 && static_cast<std::size_t>(depth + 1) * static_cast<std::size_t>(indent) > templateStringLimit)
        throw ChatTemplateError(ChatTemplateError::Case::runtime, "a value is too large to print");
    auto newline = [&](int level) {
        if (indent >= 0) {
            out += '\n';
            out.append(static_cast<std::size_t>(level) * static_cast<std::size_t>(indent), ' ');
        }
    };
    // With an indent, a line break follows the comma, so the space is dropped to avoid trailing
    // blanks. An indent of 0 still breaks lines: only a negative one keeps everything on one line.
    const char* itemSeparator = indent >= 0 ? "," : ", ";
    switch (value.kind) {
    case Kind::undefined:
    case Kind::none: out += "null"; break;
    case Kind::boolean: out += value.boolean ? "true" : "false"; break;
    case Kind::integer: out += std::to_string(value.integer); break;
    case Kind::floating:
        out += std::isnan(value.floating) ? "NaN"
            : std::isinf(value.floating)  ? (value.floating < 0 ? "-Infinity" : "Infinity")
                                          : templateFloatText(value.floating);
        break;
    case Kind::string: out += jsonQuoted(value.string->text); break;
    case Kind::list:
        if (value.list->empty()) {
            out += "[]";
            break;
        }
        out += "[";
        for (std::size_t i = 0; i < value.list->size(); ++i) {
            if (i)
                out += itemSeparator;
            newline(depth + 1);
            appendJson((*value.list)[i], indent, depth + 1, out);
        }
        // The closing bracket goes back to the container's own level, so [1, 2] with indent 2 puts
        // each item on a line indented by two spaces and the bracket at the margin.
        newline(depth);
        out += "]";
        break;
    case Kind::dict:
    case Kind::namespaceObject:
        if (value.dict->entries.empty()) {
            out += "{}";
            break;
        }
        out += "{";
        for (std::size_t i = 0; i < value.dict->entries.size(); ++i) {
            if (i)
                out += itemSeparator;
            newline(depth + 1);
            out += jsonQuoted(value.dict->entries[i].first.toText().text) + ": ";
            appendJson(value.dict->entries[i].second, indent, depth + 1, out);
        }
        newline(depth);
        out += "}";
        break;
    default: out += "null"; break;
    }
    checkLength(out);
}

}  // namespace

TemplateString TemplateValue::repr() const
{
    if (kind != Kind::string && kind != Kind::list && kind != Kind::dict)
        return toText();
    std::string out;
    appendRepr(*this, out);
    // The printed text mixes brackets, escapes and content, so marks cannot be carried over byte
    // by byte; one untrusted string anywhere inside marks the whole result.
    return TemplateString::derived(std::move(out), anyUntrusted());
}

TemplateString TemplateValue::toJson(int indent, int depth) const
{
    std::string out;
    appendJson(*this, indent, depth, out);
    return TemplateString::derived(std::move(out), anyUntrusted());
}

const TemplateValue* TemplateDict::find(const std::string& key) const
{
    // A linear search that compares text only and ignores the marks. The pointer returned leads
    // into entries, so adding an entry may invalidate it.
    for (const auto& [entryKey, value] : entries)
        if (entryKey.isString() && entryKey.string->text == key)
            return &value;
    return nullptr;
}

void TemplateDict::set(const std::string& key, TemplateValue value)
{
    for (auto& [entryKey, entryValue] : entries) {
        if (entryKey.isString() && entryKey.string->text == key) {
            // Replacing keeps the entry's key and its place in the insertion order. Only entries
            // change here: the depth and holdsNamespace of the value that owns this dictionary
            // stay as they were until measure() runs on it.
            entryValue = std::move(value);
            return;
        }
    }
    entries.emplace_back(TemplateValue::trustedString(key), std::move(value));
}

bool templateEquals(const TemplateValue& a, const TemplateValue& b, std::int64_t& budget)
{
    using Kind = TemplateValue::Kind;
    // The budget is passed by reference through the whole recursion, so it limits the total number
    // of visits and not the depth.
    if (--budget < 0)
        throw ChatTemplateError(ChatTemplateError::Case::runtime, "the template does too much work");
    // Numbers are compared before the kinds are, because equal numbers may differ in kind: True ==
    // 1 and 1 == 1.0 both hold.
    if (a.isNumber() && b.isNumber()) {
        if (a.kind == Kind::floating || b.kind == Kind::floating)
            return a.asDouble() == b.asDouble();
        return (a.kind == Kind::boolean ? a.boolean : a.integer) == (b.kind == Kind::boolean ? b.boolean : b.integer);
    }
    if (a.kind != b.kind)
        return false;
    switch (a.kind) {
    case Kind::undefined:
    case Kind::none: return true;
    case Kind::string: return a.string->text == b.string->text;
    case Kind::list:
        if (a.list->size() != b.list->size())
            return false;
        // Two values sharing one list are equal without a walk through it, which also spares the
        // budget.
        if (a.list == b.list)
            return true;
        for (std::size_t i = 0; i < a.list->size(); ++i)
            if (!templateEquals((*a.list)[i], (*b.list)[i], budget))
                return false;
        return true;
    case Kind::dict:
        if (a.dict->entries.size() != b.dict->entries.size())
            return false;
        for (const auto& [key, value] : a.dict->entries) {
            // Looking up by key makes the order of entries irrelevant: {"a": 1, "b": 2} equals
            // {"b": 2, "a": 1}. As the sizes already match and keys are distinct, checking one
            // direction is enough.
            const auto* other = b.dict->find(key.toText().text);
            if (!other || !templateEquals(value, *other, budget))
                return false;
        }
        return true;
    // Namespaces and macros are equal only when they share the same object, and functions when
    // their names match; the pointers a kind does not use are null on both sides.
    default: return a.dict == b.dict && a.macro == b.macro && a.name == b.name;
    }
}

}  // namespace pellora
