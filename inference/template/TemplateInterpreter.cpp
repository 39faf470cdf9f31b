#include "inference/template/TemplateInterpreter.h"

#include "inference/template/ChatTemplateError.h"
#include "inference/template/TokenizerUtf8.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <string_view>

namespace pellora {

namespace {

using Kind = TemplateValue::Kind;
using Value = TemplateValue;

constexpr int maxMacroDepth = 64;
constexpr std::size_t maxOutputBytes = templateStringLimit;
constexpr std::int64_t maxRange = templateItemLimit;
// Statements and expressions in progress at once, macro calls included: each is a native stack
// frame or a few.
constexpr int maxNesting = 400;
// A few seconds of the worst a template can ask; real chat templates take thousands of steps.
constexpr std::int64_t maxSteps = 4'000'000;
constexpr std::int64_t maxWork = std::int64_t(256) * 1024 * 1024;

[[noreturn]] void runtimeError(int line, const std::string& message)
{
    throw ChatTemplateError(ChatTemplateError::Case::runtime, "line " + std::to_string(line) + ": " + message);
}

std::string kindName(const Value& value)
{
    return std::string(rawName(value.kind));
}

// Integers are 64-bit here, not Python's unbounded ones: an overflow is an error, not a wrap.
[[noreturn]] void overflow(int line)
{
    runtimeError(line, "integer overflow");
}

std::int64_t checkedAdd(std::int64_t a, std::int64_t b, int line)
{
    std::int64_t result;
    if (__builtin_add_overflow(a, b, &result))
        overflow(line);
    return result;
}

std::int64_t checkedSubtract(std::int64_t a, std::int64_t b, int line)
{
    std::int64_t result;
    if (__builtin_sub_overflow(a, b, &result))
        overflow(line);
    return result;
}

std::int64_t checkedMultiply(std::int64_t a, std::int64_t b, int line)
{
    std::int64_t result;
    if (__builtin_mul_overflow(a, b, &result))
        overflow(line);
    return result;
}

std::int64_t floorDiv(std::int64_t a, std::int64_t b, int line)
{
    if (b == -1)
        return checkedSubtract(0, a, line);
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

std::int64_t floorMod(std::int64_t a, std::int64_t b)
{
    if (b == -1)
        return 0;
    std::int64_t r = a % b;
    if (r != 0 && ((r < 0) != (b < 0)))
        r += b;
    return r;
}

std::int64_t power(std::int64_t base, std::int64_t exponent, int line)
{
    if (base == 0 || base == 1)
        return exponent == 0 ? 1 : base;
    if (base == -1)
        return exponent % 2 == 0 ? 1 : -1;
    std::int64_t result = 1;
    while (exponent > 0) {
        if (exponent & 1)
            result = checkedMultiply(result, base, line);
        exponent >>= 1;
        if (exponent > 0)
            base = checkedMultiply(base, base, line);
    }
    return result;
}

// std::string::find compares naively, which a crafted needle makes quadratic; glibc's memmem
// is linear.
std::size_t findText(const std::string& haystack, const std::string& needle, std::size_t from = 0)
{
    if (from > haystack.size())
        return std::string::npos;
    if (needle.empty())
        return from;
    const void* found = memmem(haystack.data() + from, haystack.size() - from, needle.data(), needle.size());
    return found ? static_cast<std::size_t>(static_cast<const char*>(found) - haystack.data()) : std::string::npos;
}

std::size_t codePointCount(const std::string& text)
{
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < text.size(); ++count)
        TokenizerUtf8::next(text, pos);
    return count;
}

void checkStringSize(std::size_t size, int line)
{
    if (size > templateStringLimit)
        runtimeError(line, "a string would be too large");
}

void checkItemCount(std::size_t count, int line)
{
    if (count > templateItemLimit)
        runtimeError(line, "a list would be too long");
}

// Python's str.isspace() set, which strip() and split() use.
bool isPythonSpace(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Byte offsets of each code point, with the end appended.
std::vector<std::size_t> codePointOffsets(const std::string& text)
{
    std::vector<std::size_t> offsets;
    std::size_t pos = 0;
    while (pos < text.size()) {
        offsets.push_back(pos);
        TokenizerUtf8::next(text, pos);
    }
    offsets.push_back(text.size());
    return offsets;
}

std::vector<char32_t> codePoints(const std::string& text)
{
    std::vector<char32_t> out;
    std::size_t pos = 0;
    while (pos < text.size())
        out.push_back(TokenizerUtf8::next(text, pos));
    return out;
}

// strip / lstrip / rstrip with Python's rules: white space, or any of `chars`.
TemplateString stripped(const TemplateString& text, bool left, bool right, const Value* chars)
{
    const auto offsets = codePointOffsets(text.text);
    const auto points = codePoints(text.text);
    std::vector<char32_t> set;
    if (chars && chars->isString()) {
        set = codePoints(chars->string->text);
        std::sort(set.begin(), set.end());
    }
    auto strip = [&](char32_t c) {
        return chars && chars->isString() ? std::binary_search(set.begin(), set.end(), c) : isPythonSpace(c);
    };
    std::size_t begin = 0, end = points.size();
    if (left)
        while (begin < end && strip(points[begin]))
            ++begin;
    if (right)
        while (end > begin && strip(points[end - 1]))
            --end;
    return text.slice(offsets[begin], offsets[end] - offsets[begin]);
}

TemplateString caseMapped(const TemplateString& text, const std::string& mode)
{
    auto unicode = icu::UnicodeString::fromUTF8(text.text);
    if (mode == "upper")
        unicode.toUpper(icu::Locale::getRoot());
    else if (mode == "lower")
        unicode.toLower(icu::Locale::getRoot());
    else {
        // capitalize: first letter upper, rest lower; title: each word's first letter upper.
        std::string out;
        const auto points = codePoints(text.text);
        bool wordStart = true;
        for (std::size_t i = 0; i < points.size(); ++i) {
            icu::UnicodeString one(static_cast<UChar32>(points[i]));
            const bool upper = mode == "capitalize" ? i == 0 : wordStart;
            if (upper)
                one.toUpper(icu::Locale::getRoot());
            else
                one.toLower(icu::Locale::getRoot());
            one.toUTF8String(out);
            if (mode == "title")
                wordStart = !u_isalnum(static_cast<UChar32>(points[i]));
        }
        return TemplateString::derived(std::move(out), text.anyUntrusted());
    }
    std::string out;
    unicode.toUTF8String(out);
    return TemplateString::derived(std::move(out), text.anyUntrusted());
}

TemplateString replaced(const TemplateString& text, const std::string& old, const TemplateString& with,
                        std::int64_t count, int line)
{
    std::string out;
    std::size_t pos = 0;
    std::int64_t done = 0;
    if (old.empty()) {
        // Python inserts the replacement between every code point.
        const auto offsets = codePointOffsets(text.text);
        for (std::size_t i = 0; i + 1 < offsets.size(); ++i) {
            if (count < 0 || done < count) {
                out += with.text;
                ++done;
            }
            out.append(text.text, offsets[i], offsets[i + 1] - offsets[i]);
            checkStringSize(out.size(), line);
        }
        if (count < 0 || done < count)
            out += with.text;
    } else {
        while (count < 0 || done < count) {
            const std::size_t found = findText(text.text, old, pos);
            if (found == std::string::npos)
                break;
            out.append(text.text, pos, found - pos);
            out += with.text;
            checkStringSize(out.size(), line);
            pos = found + old.size();
            ++done;
        }
        out.append(text.text, pos);
    }
    checkStringSize(out.size(), line);
    return TemplateString::derived(std::move(out), text.anyUntrusted() || with.anyUntrusted());
}

Value listOfStrings(const TemplateString& text, const std::vector<std::pair<std::size_t, std::size_t>>& ranges)
{
    TemplateList parts;
    for (const auto& [begin, end] : ranges)
        parts.push_back(Value::fromString(text.slice(begin, end - begin)));
    return Value::fromList(std::move(parts));
}

Value split(const TemplateString& text, const Value* separator, std::int64_t maxSplit, int line)
{
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    if (!separator || separator->kind == Kind::none) {
        const auto offsets = codePointOffsets(text.text);
        const auto points = codePoints(text.text);
        std::size_t i = 0;
        while (i < points.size()) {
            while (i < points.size() && isPythonSpace(points[i]))
                ++i;
            if (i >= points.size())
                break;
            if (maxSplit >= 0 && static_cast<std::int64_t>(ranges.size()) == maxSplit) {
                std::size_t end = points.size();
                while (end > i && isPythonSpace(points[end - 1]))
                    --end;
                ranges.emplace_back(offsets[i], offsets[end]);
                break;
            }
            const std::size_t start = i;
            while (i < points.size() && !isPythonSpace(points[i]))
                ++i;
            ranges.emplace_back(offsets[start], offsets[i]);
            checkItemCount(ranges.size(), line);
        }
        return listOfStrings(text, ranges);
    }
    const std::string& sep = separator->string->text;
    if (sep.empty())
        runtimeError(line, "split with an empty separator");
    if (!separator->isString())
        runtimeError(line, "split needs a string separator");
    std::size_t pos = 0;
    while (maxSplit < 0 || static_cast<std::int64_t>(ranges.size()) < maxSplit) {
        const std::size_t found = findText(text.text, sep, pos);
        if (found == std::string::npos)
            break;
        ranges.emplace_back(pos, found);
        checkItemCount(ranges.size(), line);
        pos = found + sep.size();
    }
    ranges.emplace_back(pos, text.text.size());
    return listOfStrings(text, ranges);
}

TemplateString htmlEscaped(const TemplateString& text, int line)
{
    std::string out;
    checkStringSize(text.text.size(), line);
    for (const char c : text.text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&#34;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    checkStringSize(out.size(), line);
    return TemplateString::derived(std::move(out), text.anyUntrusted());
}

int compareValues(const Value& a, const Value& b, int line)
{
    if (a.isNumber() && b.isNumber()) {
        const double x = a.asDouble(), y = b.asDouble();
        return x < y ? -1 : x > y ? 1 : 0;
    }
    if (a.isString() && b.isString())
        return a.string->text.compare(b.string->text) < 0 ? -1 : a.string->text == b.string->text ? 0 : 1;
    runtimeError(line, std::string("cannot compare ") + kindName(a) + " with " + kindName(b));
}

// Positional argument `index`, or the keyword argument `name`.
const Value* argument(const std::vector<Value>& args, const std::vector<std::string>& names, std::size_t index,
                      const char* name)
{
    std::size_t positional = 0;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (names[i].empty()) {
            if (positional++ == index)
                return &args[i];
        } else if (names[i] == name) {
            return &args[i];
        }
    }
    return nullptr;
}

std::int64_t intArgument(const Value* value, std::int64_t fallback, int line)
{
    if (!value || value->kind == Kind::none)
        return fallback;
    if (value->kind != Kind::integer && value->kind != Kind::boolean)
        runtimeError(line, "expected an integer argument");
    return value->kind == Kind::boolean ? value->boolean : value->integer;
}

const TemplateString& stringArgument(const Value* value, int line)
{
    if (!value || !value->isString())
        runtimeError(line, "expected a string argument");
    return *value->string;
}

}  // namespace

TemplateInterpreter::TemplateInterpreter(const TemplateProgram& program,
                                         std::unordered_map<std::string, TemplateValue> variables)
    : program_(program)
{
    for (const char* name : {"raise_exception", "namespace", "range", "dict"})
        variables.try_emplace(name, Value::function(name));
    frames_.push_back(std::move(variables));
}

TemplateString TemplateInterpreter::render()
{
    TemplateString out;
    execute(program_.body, out);
    return out;
}

void TemplateInterpreter::step(int line)
{
    if (++steps_ > maxSteps)
        runtimeError(line, "the template takes too many steps");
}

void TemplateInterpreter::charge(std::size_t work, int line)
{
    if (work > static_cast<std::size_t>(maxWork) || (work_ += static_cast<std::int64_t>(work)) > maxWork)
        runtimeError(line, "the template does too much work");
}

TemplateValue TemplateInterpreter::made(TemplateValue value, int line)
{
    switch (value.kind) {
    case Kind::string:
        checkStringSize(value.string->text.size(), line);
        charge(value.string->text.size(), line);
        break;
    case Kind::list:
        checkItemCount(value.list->size(), line);
        charge(value.list->size() * sizeof(Value), line);
        break;
    case Kind::dict:
    case Kind::namespaceObject:
        checkItemCount(value.dict->entries.size(), line);
        charge(value.dict->entries.size() * 2 * sizeof(Value), line);
        break;
    default: break;
    }
    return value;
}

bool TemplateInterpreter::equals(const TemplateValue& a, const TemplateValue& b, int line)
{
    std::int64_t budget = maxWork - work_;
    try {
        const bool same = templateEquals(a, b, budget);
        work_ = maxWork - budget;
        return same;
    } catch (const ChatTemplateError&) {
        runtimeError(line, "the template does too much work");
    }
}

namespace {

// One level of statements or expressions in progress.
class Nesting {
public:
    Nesting(int& nesting, int line) : nesting_(nesting)
    {
        if (++nesting_ > maxNesting) {
            --nesting_;
            runtimeError(line, "the template nests too deeply");
        }
    }
    ~Nesting() { --nesting_; }
    Nesting(const Nesting&) = delete;
    Nesting& operator=(const Nesting&) = delete;

private:
    int& nesting_;
};

}  // namespace

TemplateInterpreter::Flow TemplateInterpreter::execute(const std::vector<TemplateStmt>& body, TemplateString& out)
{
    const Nesting nesting(nesting_, body.empty() ? 0 : body.front().line);
    for (const auto& stmt : body) {
        step(stmt.line);
        switch (stmt.kind) {
        case TemplateStmt::Kind::text:
            charge(stmt.text.size(), stmt.line);
            out.append(TemplateString::trusted(stmt.text));
            break;
        case TemplateStmt::Kind::output: {
            const TemplateString text = evaluate(*stmt.expr).toText();
            charge(text.text.size(), stmt.line);
            checkStringSize(out.text.size() + text.text.size(), stmt.line);
            out.append(text);
            break;
        }
        case TemplateStmt::Kind::ifChain: {
            const std::vector<TemplateStmt>* chosen = &stmt.elseBody;
            for (const auto& [condition, branch] : stmt.branches) {
                if (evaluate(*condition).truthy()) {
                    chosen = &branch;
                    break;
                }
            }
            const Flow flow = execute(*chosen, out);
            if (flow != Flow::normal)
                return flow;
            break;
        }
        case TemplateStmt::Kind::forLoop: executeFor(stmt, out); break;
        case TemplateStmt::Kind::set: assign(stmt, evaluate(*stmt.expr)); break;
        case TemplateStmt::Kind::setBlock: {
            TemplateString captured;
            execute(stmt.body, captured);
            assign(stmt, made(Value::fromString(std::move(captured)), stmt.line));
            break;
        }
        case TemplateStmt::Kind::macro: {
            Value macro;
            macro.kind = Kind::macro;
            macro.macro = std::make_shared<const TemplateMacro>(TemplateMacro{&stmt});
            frames_.back()[stmt.text] = std::move(macro);
            break;
        }
        case TemplateStmt::Kind::breakLoop: return Flow::breakLoop;
        case TemplateStmt::Kind::continueLoop: return Flow::continueLoop;
        }
        if (out.text.size() > maxOutputBytes)
            runtimeError(stmt.line, "the output is too large");
    }
    return Flow::normal;
}

TemplateInterpreter::Flow TemplateInterpreter::executeFor(const TemplateStmt& stmt, TemplateString& out)
{
    TemplateList items = iterate(evaluate(*stmt.expr), stmt.line);
    auto bind = [&](Frame& frame, const Value& item) {
        if (stmt.targets.size() == 1) {
            frame[stmt.targets[0]] = item;
            return;
        }
        if (item.kind != Kind::list || item.list->size() != stmt.targets.size())
            runtimeError(stmt.line, "cannot unpack a loop item into " + std::to_string(stmt.targets.size()) + " names");
        for (std::size_t i = 0; i < stmt.targets.size(); ++i)
            frame[stmt.targets[i]] = (*item.list)[i];
    };
    if (stmt.condition) {
        TemplateList kept;
        for (auto& item : items) {
            step(stmt.line);
            frames_.emplace_back();
            bind(frames_.back(), item);
            const bool keep = evaluate(*stmt.condition).truthy();
            frames_.pop_back();
            if (keep)
                kept.push_back(std::move(item));
        }
        items = std::move(kept);
    }
    if (items.empty())
        return execute(stmt.elseBody, out);
    const auto length = static_cast<std::int64_t>(items.size());
    for (std::int64_t i = 0; i < length; ++i) {
        step(stmt.line);
        Value loop = Value::emptyDict();
        loop.dict->set("index", Value::fromInt(i + 1));
        loop.dict->set("index0", Value::fromInt(i));
        loop.dict->set("revindex", Value::fromInt(length - i));
        loop.dict->set("revindex0", Value::fromInt(length - i - 1));
        loop.dict->set("first", Value::fromBool(i == 0));
        loop.dict->set("last", Value::fromBool(i == length - 1));
        loop.dict->set("length", Value::fromInt(length));
        loop.dict->set("previtem", i > 0 ? items[i - 1] : Value::undefined("previtem"));
        loop.dict->set("nextitem", i + 1 < length ? items[i + 1] : Value::undefined("nextitem"));
        loop.measure();
        frames_.emplace_back();
        bind(frames_.back(), items[i]);
        frames_.back()["loop"] = std::move(loop);
        const Flow flow = execute(stmt.body, out);
        frames_.pop_back();
        if (flow == Flow::breakLoop)
            break;
    }
    return Flow::normal;
}

void TemplateInterpreter::assign(const TemplateStmt& stmt, TemplateValue value)
{
    if (!stmt.attribute.empty()) {
        const Value target = lookup(stmt.targets[0]);
        if (target.kind != Kind::namespaceObject)
            runtimeError(stmt.line, "cannot set an attribute of " + stmt.targets[0] + ", which is not a namespace");
        // Namespaces are the one mutable value: kept out of each other, no value can hold itself.
        if (value.holdsNamespace)
            runtimeError(stmt.line, "a namespace cannot hold a namespace");
        charge(target.dict->entries.size(), stmt.line);
        target.dict->set(stmt.attribute, std::move(value));
        return;
    }
    if (stmt.targets.size() == 1) {
        frames_.back()[stmt.targets[0]] = std::move(value);
        return;
    }
    if (value.kind != Kind::list || value.list->size() != stmt.targets.size())
        runtimeError(stmt.line, "cannot unpack the value");
    for (std::size_t i = 0; i < stmt.targets.size(); ++i)
        frames_.back()[stmt.targets[i]] = (*value.list)[i];
}

TemplateValue TemplateInterpreter::lookup(const std::string& name) const
{
    for (auto frame = frames_.rbegin(); frame != frames_.rend(); ++frame) {
        const auto found = frame->find(name);
        if (found != frame->end())
            return found->second;
    }
    return Value::undefined(name);
}

TemplateList TemplateInterpreter::iterate(const TemplateValue& value, int line)
{
    switch (value.kind) {
    case Kind::undefined: return {};
    case Kind::list: charge(value.list->size() * sizeof(Value), line); return *value.list;
    case Kind::dict: {
        charge(value.dict->entries.size() * sizeof(Value), line);
        TemplateList keys;
        for (const auto& [key, item] : value.dict->entries)
            keys.push_back(key);
        return keys;
    }
    case Kind::string: {
        TemplateList characters;
        checkItemCount(codePointCount(value.string->text), line);
        charge(value.string->text.size() * sizeof(Value), line);
        const auto offsets = codePointOffsets(value.string->text);
        for (std::size_t i = 0; i + 1 < offsets.size(); ++i)
            characters.push_back(Value::fromString(value.string->slice(offsets[i], offsets[i + 1] - offsets[i])));
        return characters;
    }
    default: runtimeError(line, std::string("cannot iterate over ") + kindName(value));
    }
}

TemplateValue TemplateInterpreter::attribute(const TemplateValue& subject, const std::string& name, int line)
{
    if (subject.isUndefined())
        runtimeError(line, "'" + subject.name + "' is undefined");
    if (subject.isMapping()) {
        if (const auto* found = subject.dict->find(name))
            return *found;
    }
    return Value::undefined(name);
}

TemplateValue TemplateInterpreter::item(const TemplateValue& subject, const TemplateValue& index, int line)
{
    if (subject.isUndefined())
        runtimeError(line, "'" + subject.name + "' is undefined");
    if (subject.isMapping()) {
        if (index.isString())
            if (const auto* found = subject.dict->find(index.string->text))
                return *found;
        return Value::undefined(index.toText().text);
    }
    if ((subject.kind == Kind::list || subject.isString())
        && (index.kind == Kind::integer || index.kind == Kind::boolean)) {
        std::int64_t position = index.kind == Kind::boolean ? index.boolean : index.integer;
        if (subject.kind == Kind::list) {
            const auto size = static_cast<std::int64_t>(subject.list->size());
            if (position < 0)
                position += size;
            if (position < 0 || position >= size)
                return Value::undefined("index");
            return (*subject.list)[position];
        }
        charge(subject.string->text.size(), line);
        const auto offsets = codePointOffsets(subject.string->text);
        const auto size = static_cast<std::int64_t>(offsets.size()) - 1;
        if (position < 0)
            position += size;
        if (position < 0 || position >= size)
            return Value::undefined("index");
        return Value::fromString(subject.string->slice(offsets[position], offsets[position + 1] - offsets[position]));
    }
    if (index.isString())
        return attribute(subject, index.string->text, line);
    return Value::undefined("item");
}

TemplateValue TemplateInterpreter::slice(const TemplateExpr& expr)
{
    const Value subject = evaluate(*expr.children[0]);
    std::optional<std::int64_t> bounds[3];
    for (int i = 0; i < 3; ++i) {
        if (!expr.children[i + 1])
            continue;
        const Value bound = evaluate(*expr.children[i + 1]);
        if (bound.kind == Kind::none)
            continue;
        if (bound.kind != Kind::integer)
            runtimeError(expr.line, "slice bounds must be integers");
        bounds[i] = bound.integer;
    }
    const std::int64_t step = bounds[2].value_or(1);
    if (step == 0)
        runtimeError(expr.line, "slice step cannot be zero");
    std::vector<std::size_t> offsets;
    std::int64_t size;
    if (subject.kind == Kind::list)
        size = static_cast<std::int64_t>(subject.list->size());
    else if (subject.isString()) {
        charge(subject.string->text.size() * sizeof(std::size_t), expr.line);
        offsets = codePointOffsets(subject.string->text);
        size = static_cast<std::int64_t>(offsets.size()) - 1;
    } else
        runtimeError(expr.line, std::string("cannot slice ") + kindName(subject));
    // Python's index normalisation for slices.
    auto clampIndex = [&](std::optional<std::int64_t> bound, std::int64_t fallback) {
        if (!bound)
            return fallback;
        std::int64_t value = *bound;
        if (value < 0)
            value += size;
        if (step > 0)
            return std::clamp<std::int64_t>(value, 0, size);
        return std::clamp<std::int64_t>(value, -1, size - 1);
    };
    const std::int64_t start = clampIndex(bounds[0], step > 0 ? 0 : size - 1);
    const std::int64_t stop = clampIndex(bounds[1], step > 0 ? size : -1);
    std::vector<std::int64_t> picked;
    for (std::int64_t i = start; step > 0 ? i < stop : i > stop;) {
        picked.push_back(i);
        if (__builtin_add_overflow(i, step, &i))
            break;
    }
    if (subject.kind == Kind::list) {
        TemplateList items;
        for (const auto i : picked)
            items.push_back((*subject.list)[i]);
        return Value::fromList(std::move(items));
    }
    TemplateString out;
    for (const auto i : picked)
        out.append(subject.string->slice(offsets[i], offsets[i + 1] - offsets[i]));
    return Value::fromString(std::move(out));
}

TemplateValue TemplateInterpreter::evaluate(const TemplateExpr& expr)
{
    using E = TemplateExpr::Kind;
    const Nesting nesting(nesting_, expr.line);
    step(expr.line);
    switch (expr.kind) {
    case E::literal: return expr.literal;
    case E::name: return lookup(expr.name);
    case E::attribute: return attribute(evaluate(*expr.children[0]), expr.name, expr.line);
    case E::item: return item(evaluate(*expr.children[0]), evaluate(*expr.children[1]), expr.line);
    case E::slice: return made(slice(expr), expr.line);
    case E::call: return made(call(expr), expr.line);
    case E::filter: return made(filter(expr), expr.line);
    case E::test: {
        const Value subject = evaluate(*expr.children[0]);
        std::vector<Value> args;
        for (std::size_t i = 1; i < expr.children.size(); ++i)
            args.push_back(evaluate(*expr.children[i]));
        return Value::fromBool(test(expr.name, subject, args, expr.line) != expr.negated);
    }
    case E::negate:
    case E::plus: {
        const Value operand = evaluate(*expr.children[0]);
        if (!operand.isNumber())
            runtimeError(expr.line, std::string("bad operand for unary sign: ") + kindName(operand));
        const bool minus = expr.kind == E::negate;
        if (operand.kind == Kind::floating)
            return Value::fromDouble(minus ? -operand.floating : operand.floating);
        const std::int64_t number = operand.kind == Kind::boolean ? operand.boolean : operand.integer;
        return Value::fromInt(minus ? checkedSubtract(0, number, expr.line) : number);
    }
    case E::logicalNot: return Value::fromBool(!evaluate(*expr.children[0]).truthy());
    case E::binary: return made(binary(expr), expr.line);
    case E::logicalAnd: {
        Value left = evaluate(*expr.children[0]);
        return left.truthy() ? evaluate(*expr.children[1]) : left;
    }
    case E::logicalOr: {
        Value left = evaluate(*expr.children[0]);
        return left.truthy() ? left : evaluate(*expr.children[1]);
    }
    case E::conditional:
        if (evaluate(*expr.children[0]).truthy())
            return evaluate(*expr.children[1]);
        return expr.children.size() > 2 ? evaluate(*expr.children[2]) : Value::undefined();
    case E::listLiteral:
    case E::tupleLiteral: {
        TemplateList items;
        for (const auto& child : expr.children)
            items.push_back(evaluate(*child));
        return made(expr.kind == E::tupleLiteral ? Value::fromTuple(std::move(items))
                                                 : Value::fromList(std::move(items)),
                    expr.line);
    }
    case E::dictLiteral: {
        Value dict = Value::emptyDict();
        for (std::size_t i = 0; i + 1 < expr.children.size(); i += 2) {
            const Value key = evaluate(*expr.children[i]);
            if (!key.isString())
                runtimeError(expr.line, "dictionary keys must be strings");
            charge(dict.dict->entries.size(), expr.line);
            dict.dict->set(key.string->text, evaluate(*expr.children[i + 1]));
        }
        dict.measure();
        return made(std::move(dict), expr.line);
    }
    }
    runtimeError(expr.line, "unknown expression");
}

TemplateValue TemplateInterpreter::binary(const TemplateExpr& expr)
{
    using O = TemplateOperator;
    const TemplateOperator op = expr.op;
    const std::string opText(rawName(op));
    const Value left = evaluate(*expr.children[0]);
    const Value right = evaluate(*expr.children[1]);
    const int line = expr.line;
    if (op == O::equal)
        return Value::fromBool(equals(left, right, line));
    if (op == O::notEqual)
        return Value::fromBool(!equals(left, right, line));
    if (op == O::less)
        return Value::fromBool(compareValues(left, right, line) < 0);
    if (op == O::greater)
        return Value::fromBool(compareValues(left, right, line) > 0);
    if (op == O::lessEqual)
        return Value::fromBool(compareValues(left, right, line) <= 0);
    if (op == O::greaterEqual)
        return Value::fromBool(compareValues(left, right, line) >= 0);
    if (op == O::in || op == O::notIn) {
        bool found = false;
        if (right.isString()) {
            if (!left.isString())
                runtimeError(line, "'in <string>' needs a string on the left");
            found = findText(right.string->text, left.string->text) != std::string::npos;
        } else if (right.kind == Kind::list) {
            found = std::any_of(right.list->begin(), right.list->end(),
                                [&](const Value& v) { return equals(v, left, line); });
        } else if (right.isMapping()) {
            found = left.isString() && right.dict->find(left.string->text) != nullptr;
        } else if (!right.isUndefined()) {
            runtimeError(line, std::string("'in' needs a container, not ") + kindName(right));
        }
        return Value::fromBool(found != (op == O::notIn));
    }
    if (op == O::concatenate) {
        TemplateString text = left.toText();
        const TemplateString more = right.toText();
        checkStringSize(text.text.size() + more.text.size(), line);
        text.append(more);
        return Value::fromString(std::move(text));
    }
    if (op == O::add) {
        if (left.isString() && right.isString()) {
            checkStringSize(left.string->text.size() + right.string->text.size(), line);
            TemplateString text = *left.string;
            text.append(*right.string);
            return Value::fromString(std::move(text));
        }
        if (left.kind == Kind::list && right.kind == Kind::list) {
            checkItemCount(left.list->size() + right.list->size(), line);
            TemplateList items = *left.list;
            items.insert(items.end(), right.list->begin(), right.list->end());
            return Value::fromList(std::move(items));
        }
    }
    if (op == O::multiply && ((left.isString() || left.kind == Kind::list) && right.kind == Kind::integer)) {
        const auto times = static_cast<std::size_t>(std::max<std::int64_t>(0, right.integer));
        const std::size_t size = left.isString() ? left.string->text.size() : left.list->size();
        if (size != 0 && times > (left.isString() ? templateStringLimit : templateItemLimit) / size)
            runtimeError(line, "repetition too large");
        if (left.isString()) {
            TemplateString text;
            for (std::size_t i = 0; i < times && size != 0; ++i)
                text.append(*left.string);
            return Value::fromString(std::move(text));
        }
        TemplateList items;
        for (std::size_t i = 0; i < times && size != 0; ++i)
            items.insert(items.end(), left.list->begin(), left.list->end());
        return Value::fromList(std::move(items));
    }
    if (!left.isNumber() || !right.isNumber())
        runtimeError(line, "unsupported operands for " + opText + ": " + kindName(left) + " and " + kindName(right));
    const bool integers = left.kind != Kind::floating && right.kind != Kind::floating;
    const std::int64_t a = left.kind == Kind::boolean ? left.boolean : left.integer;
    const std::int64_t b = right.kind == Kind::boolean ? right.boolean : right.integer;
    const double x = left.asDouble(), y = right.asDouble();
    if (op == O::add)
        return integers ? Value::fromInt(checkedAdd(a, b, line)) : Value::fromDouble(x + y);
    if (op == O::subtract)
        return integers ? Value::fromInt(checkedSubtract(a, b, line)) : Value::fromDouble(x - y);
    if (op == O::multiply)
        return integers ? Value::fromInt(checkedMultiply(a, b, line)) : Value::fromDouble(x * y);
    if (op == O::divide || op == O::floorDivide || op == O::modulo) {
        if (y == 0)
            runtimeError(line, "division by zero");
        if (op == O::divide)
            return Value::fromDouble(x / y);
        if (op == O::floorDivide)
            return integers ? Value::fromInt(floorDiv(a, b, line)) : Value::fromDouble(std::floor(x / y));
        if (integers)
            return Value::fromInt(floorMod(a, b));
        return Value::fromDouble(x - std::floor(x / y) * y);
    }
    if (op == O::power) {
        if (integers && b >= 0)
            return Value::fromInt(power(a, b, line));
        return Value::fromDouble(std::pow(x, y));
    }
    runtimeError(line, "unknown operator " + opText);
}

TemplateValue TemplateInterpreter::call(const TemplateExpr& expr)
{
    const TemplateExpr& callee = *expr.children[0];
    std::vector<Value> args;
    std::vector<std::string> names(expr.argumentNames.begin() + 1, expr.argumentNames.end());
    auto evaluateArguments = [&] {
        for (std::size_t i = 1; i < expr.children.size(); ++i)
            args.push_back(evaluate(*expr.children[i]));
    };
    if (callee.kind == TemplateExpr::Kind::attribute) {
        const Value subject = evaluate(*callee.children[0]);
        const bool hasMember = subject.isMapping() && subject.dict->find(callee.name);
        if (!hasMember && (subject.isString() || subject.kind == Kind::list || subject.kind == Kind::dict)) {
            evaluateArguments();
            return callMethod(subject, callee.name, args, names, expr.line);
        }
    }
    const Value function = evaluate(callee);
    evaluateArguments();
    if (function.kind == Kind::macro)
        return callMacro(*function.macro, args, names, expr.line);
    if (function.kind != Kind::function)
        runtimeError(expr.line, std::string("a ") + kindName(function) + " is not callable");
    const std::string& name = function.name;
    if (name == "raise_exception") {
        const Value* message = argument(args, names, 0, "message");
        throw ChatTemplateError(ChatTemplateError::Case::raised,
                                message ? message->toText().text : std::string("template error"));
    }
    if (name == "namespace" || name == "dict") {
        Value result = Value::emptyDict();
        if (name == "namespace")
            result.kind = Kind::namespaceObject;
        for (std::size_t i = 0; i < args.size(); ++i) {
            if (names[i].empty()) {
                if (!args[i].isMapping())
                    runtimeError(expr.line, name + "() takes keyword arguments or a dictionary");
                charge(args[i].dict->entries.size() * (result.dict->entries.size() + 1), expr.line);
                for (const auto& [key, value] : args[i].dict->entries)
                    result.dict->set(key.toText().text, value);
            } else {
                charge(result.dict->entries.size(), expr.line);
                result.dict->set(names[i], args[i]);
            }
        }
        if (name == "namespace") {
            for (const auto& [key, value] : result.dict->entries)
                if (value.holdsNamespace)
                    runtimeError(expr.line, "a namespace cannot hold a namespace");
        }
        result.measure();
        return result;
    }
    if (name == "range") {
        std::int64_t start = 0, stop, step = 1;
        if (args.size() == 1)
            stop = intArgument(&args[0], 0, expr.line);
        else if (args.size() >= 2) {
            start = intArgument(&args[0], 0, expr.line);
            stop = intArgument(&args[1], 0, expr.line);
            if (args.size() > 2)
                step = intArgument(&args[2], 1, expr.line);
        } else
            runtimeError(expr.line, "range() needs arguments");
        if (step == 0)
            runtimeError(expr.line, "range() step cannot be zero");
        TemplateList items;
        for (std::int64_t i = start; step > 0 ? i < stop : i > stop;) {
            if (static_cast<std::int64_t>(items.size()) >= maxRange)
                runtimeError(expr.line, "range() too large");
            items.push_back(Value::fromInt(i));
            if (__builtin_add_overflow(i, step, &i))
                break;
        }
        charge(items.size() * sizeof(Value), expr.line);
        return Value::fromList(std::move(items));
    }
    runtimeError(expr.line, "unknown function " + name);
}

TemplateValue TemplateInterpreter::callMethod(const TemplateValue& subject, const std::string& name,
                                              std::vector<TemplateValue>& args, const std::vector<std::string>& names,
                                              int line)
{
    if (subject.isString()) {
        const TemplateString& text = *subject.string;
        if (name == "strip" || name == "lstrip" || name == "rstrip")
            return Value::fromString(
                stripped(text, name != "rstrip", name != "lstrip", argument(args, names, 0, "chars")));
        if (name == "startswith" || name == "endswith") {
            const Value* affix = argument(args, names, 0, "prefix");
            std::vector<const Value*> candidates;
            if (affix && affix->kind == Kind::list)
                for (const auto& item : *affix->list)
                    candidates.push_back(&item);
            else
                candidates.push_back(affix);
            for (const Value* candidate : candidates) {
                const std::string& piece = stringArgument(candidate, line).text;
                const bool hit = name == "startswith" ? text.text.compare(0, piece.size(), piece) == 0
                                                      : text.text.size() >= piece.size()
                        && text.text.compare(text.text.size() - piece.size(), piece.size(), piece) == 0;
                if (hit)
                    return Value::fromBool(true);
            }
            return Value::fromBool(false);
        }
        if (name == "split")
            return split(text, argument(args, names, 0, "sep"),
                         intArgument(argument(args, names, 1, "maxsplit"), -1, line), line);
        if (name == "upper" || name == "lower" || name == "title" || name == "capitalize")
            return Value::fromString(caseMapped(text, name));
        if (name == "replace")
            return Value::fromString(replaced(text, stringArgument(argument(args, names, 0, "old"), line).text,
                                              stringArgument(argument(args, names, 1, "new"), line),
                                              intArgument(argument(args, names, 2, "count"), -1, line), line));
        if (name == "find" || name == "count") {
            const std::string& needle = stringArgument(argument(args, names, 0, "sub"), line).text;
            charge(text.text.size(), line);
            if (name == "find") {
                const std::size_t found = findText(text.text, needle);
                if (found == std::string::npos)
                    return Value::fromInt(-1);
                return Value::fromInt(static_cast<std::int64_t>(codePointCount(text.text.substr(0, found))));
            }
            std::int64_t count = 0;
            if (needle.empty())
                return Value::fromInt(static_cast<std::int64_t>(codePointCount(text.text)) + 1);
            for (std::size_t pos = findText(text.text, needle); pos != std::string::npos;
                 pos = findText(text.text, needle, pos + needle.size()))
                ++count;
            return Value::fromInt(count);
        }
        if (name == "join") {
            TemplateString out;
            bool first = true;
            for (const auto& item : iterate(args.empty() ? Value() : args[0], line)) {
                if (!first)
                    out.append(text);
                first = false;
                if (!item.isString())
                    runtimeError(line, "join() needs strings");
                checkStringSize(out.text.size() + item.string->text.size(), line);
                out.append(*item.string);
            }
            return Value::fromString(std::move(out));
        }
    } else if (subject.kind == Kind::dict) {
        if (name == "items" || name == "keys" || name == "values") {
            TemplateList items;
            for (const auto& [key, value] : subject.dict->entries) {
                if (name == "items")
                    items.push_back(Value::fromTuple({key, value}));
                else
                    items.push_back(name == "keys" ? key : value);
            }
            return Value::fromList(std::move(items));
        }
        if (name == "get") {
            const Value* key = argument(args, names, 0, "key");
            if (key && key->isString())
                if (const auto* found = subject.dict->find(key->string->text))
                    return *found;
            const Value* fallback = argument(args, names, 1, "default");
            return fallback ? *fallback : Value::none();
        }
    }
    runtimeError(line, std::string("a ") + kindName(subject) + " has no method \"" + name + "\" here");
}

TemplateValue TemplateInterpreter::callMacro(const TemplateMacro& macro, std::vector<TemplateValue>& args,
                                             const std::vector<std::string>& names, int line)
{
    const TemplateStmt& definition = *macro.definition;
    if (depth_ >= maxMacroDepth)
        runtimeError(line, "macros nest too deeply");
    step(line);
    Frame locals;
    std::size_t positional = 0;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (!names[i].empty())
            continue;
        if (positional >= definition.targets.size())
            runtimeError(line, "too many arguments for macro " + definition.text);
        locals[definition.targets[positional++]] = args[i];
    }
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (names[i].empty())
            continue;
        if (std::find(definition.targets.begin(), definition.targets.end(), names[i]) == definition.targets.end())
            runtimeError(line, "macro " + definition.text + " has no parameter " + names[i]);
        locals[names[i]] = args[i];
    }
    for (std::size_t i = 0; i < definition.targets.size(); ++i) {
        if (locals.count(definition.targets[i]))
            continue;
        locals[definition.targets[i]]
            = definition.defaults[i] ? evaluate(*definition.defaults[i]) : Value::undefined(definition.targets[i]);
    }
    std::vector<Frame> saved = std::move(frames_);
    frames_ = {saved.front(), std::move(locals)};
    ++depth_;
    TemplateString out;
    execute(definition.body, out);
    --depth_;
    frames_ = std::move(saved);
    return Value::fromString(std::move(out));
}

// The filters and tests, each once: the parser accepts exactly these names, and the interpreter
// runs them from here.
struct TemplateBuiltins {
    // A filter's call: its subject and arguments, read by position or by the parameter's name.
    struct FilterCall {
        TemplateInterpreter& interpreter;
        const std::string& name;
        const Value& subject;
        const std::vector<Value>& args;
        const std::vector<std::string>& names;
        const std::array<const char*, 3>& parameters;
        int line;

        const Value* operator[](std::size_t index) const
        {
            return argument(args, names, index, parameters[index] ? parameters[index] : "");
        }
        const Value* keyword(const char* parameter) const { return argument(args, names, 99, parameter); }
    };
    using Filter = Value (*)(const FilterCall&);
    struct FilterEntry {
        std::string_view name;
        Filter apply;
        std::array<const char*, 3> parameters;
    };
    struct TestCall {
        TemplateInterpreter& interpreter;
        const std::string& name;
        const Value& value;
        const std::vector<Value>& args;
        int line;

        const Value& other() const
        {
            if (args.empty())
                runtimeError(line, "the test " + name + " needs an argument");
            return args[0];
        }
    };
    using Test = bool (*)(const TestCall&);
    struct TestEntry {
        std::string_view name;
        Test apply;
    };

    static const std::vector<FilterEntry>& filters();
    static const std::vector<TestEntry>& tests();

    template <class Entry>
    static const Entry* find(const std::vector<Entry>& table, std::string_view name)
    {
        for (const auto& entry : table)
            if (entry.name == name)
                return &entry;
        return nullptr;
    }

    static Value sorted(const FilterCall& call, TemplateList items, bool reverse, bool caseSensitive,
                        const std::function<Value(const Value&)>& key)
    {
        std::vector<std::pair<Value, Value>> keyed;
        for (auto& item : items) {
            Value sortKey = key(item);
            if (!caseSensitive && sortKey.isString())
                sortKey = Value::fromString(caseMapped(*sortKey.string, "lower"));
            keyed.emplace_back(std::move(sortKey), std::move(item));
        }
        call.interpreter.charge(keyed.size() * 64, call.line);
        std::stable_sort(keyed.begin(), keyed.end(),
                         [&](const auto& a, const auto& b) { return compareValues(a.first, b.first, call.line) < 0; });
        if (reverse)
            std::reverse(keyed.begin(), keyed.end());
        TemplateList out;
        for (auto& [sortKey, item] : keyed)
            out.push_back(std::move(item));
        return Value::fromList(std::move(out));
    }

    static Value selected(const FilterCall& call, bool byAttribute, bool keepMatches)
    {
        std::size_t next = 0;
        std::string attributeName;
        if (byAttribute) {
            if (call.args.empty())
                runtimeError(call.line, call.name + " needs an attribute name");
            attributeName = call.args[next++].toText().text;
        }
        std::string testName;
        if (next < call.args.size())
            testName = call.args[next++].toText().text;
        const std::vector<Value> testArgs(call.args.begin() + static_cast<std::ptrdiff_t>(next), call.args.end());
        TemplateList kept;
        for (const auto& item : call.interpreter.iterate(call.subject, call.line)) {
            const Value probe = byAttribute ? call.interpreter.attribute(item, attributeName, call.line) : item;
            const bool matches
                = testName.empty() ? probe.truthy() : call.interpreter.test(testName, probe, testArgs, call.line);
            if (matches == keepMatches)
                kept.push_back(item);
        }
        return Value::fromList(std::move(kept));
    }
};

const std::vector<TemplateBuiltins::FilterEntry>& TemplateBuiltins::filters()
{
    using Call = FilterCall;
    static const auto length = +[](const Call& c) {
        const Value& subject = c.subject;
        if (subject.isString())
            return Value::fromInt(static_cast<std::int64_t>(codePointCount(subject.string->text)));
        if (subject.kind == Kind::list)
            return Value::fromInt(static_cast<std::int64_t>(subject.list->size()));
        if (subject.isMapping())
            return Value::fromInt(static_cast<std::int64_t>(subject.dict->entries.size()));
        if (subject.isUndefined())
            return Value::fromInt(0);
        runtimeError(c.line, std::string("a ") + kindName(subject) + " has no length");
    };
    static const auto defaulted = +[](const Call& c) {
        const bool useFallback = c.subject.isUndefined() || (c[1] && c[1]->truthy() && !c.subject.truthy());
        return useFallback ? (c[0] ? *c[0] : Value::trustedString("")) : c.subject;
    };
    static const auto escaped
        = +[](const Call& c) { return Value::fromString(htmlEscaped(c.subject.toText(), c.line)); };
    static const auto caseFilter
        = +[](const Call& c) { return Value::fromString(caseMapped(c.subject.toText(), c.name)); };
    static const auto number = +[](const Call& c) {
        const Value& subject = c.subject;
        const bool integer = c.name == "int";
        double value = 0;
        bool ok = true;
        if (subject.isNumber()) {
            value = subject.asDouble();
        } else if (subject.isString()) {
            try {
                std::size_t used = 0;
                const std::string text = stripped(*subject.string, true, true, nullptr).text;
                value = std::stod(text, &used);
                ok = used == text.size() && (!integer || text.find_first_of(".eE") == std::string::npos);
            } catch (const std::exception&) {
                ok = false;
            }
        } else {
            ok = false;
        }
        if (!ok || (integer && std::isnan(value)))
            return c[0] ? *c[0] : (integer ? Value::fromInt(0) : Value::fromDouble(0));
        if (!integer)
            return Value::fromDouble(value);
        if (subject.kind == Kind::integer)
            return subject;
        // Every double in [-2^63, 2^63) converts; the rest would be undefined behaviour.
        if (!(value >= -0x1p63 && value < 0x1p63))
            overflow(c.line);
        return Value::fromInt(static_cast<std::int64_t>(value));
    };
    static const auto endItem = +[](const Call& c) {
        TemplateList items = c.interpreter.iterate(c.subject, c.line);
        if (items.empty())
            return Value::undefined(c.name);
        return c.name == "first" ? items.front() : items.back();
    };
    static const auto select = +[](const Call& c) { return selected(c, false, true); };
    static const auto reject = +[](const Call& c) { return selected(c, false, false); };
    static const auto selectAttribute = +[](const Call& c) { return selected(c, true, true); };
    static const auto rejectAttribute = +[](const Call& c) { return selected(c, true, false); };

    static const std::vector<FilterEntry> table = {
        {"default", defaulted, {"default_value", "boolean"}},
        {"d", defaulted, {"default_value", "boolean"}},
        {"safe", [](const Call& c) { return c.subject; }, {}},
        {"string", [](const Call& c) { return Value::fromString(c.subject.toText()); }, {}},
        {"tojson",
         [](const Call& c) {
             const Value* indent = c[0];
             if (indent && indent->kind == Kind::integer && (indent->integer < 0 || indent->integer > 1024))
                 runtimeError(c.line, "tojson indent out of range");
             return Value::fromString(
                 c.subject.toJson(indent && indent->kind == Kind::integer ? static_cast<int>(indent->integer) : -1));
         },
         {"indent"}},
        {"length", length, {}},
        {"count", length, {}},
        {"items",
         [](const Call& c) {
             if (c.subject.isUndefined())
                 return Value::fromList({});
             if (!c.subject.isMapping())
                 runtimeError(c.line, "items needs a mapping");
             c.interpreter.charge(c.subject.dict->entries.size() * sizeof(Value), c.line);
             TemplateList items;
             for (const auto& [key, value] : c.subject.dict->entries)
                 items.push_back(Value::fromTuple({key, value}));
             return Value::fromList(std::move(items));
         },
         {}},
        {"list", [](const Call& c) { return Value::fromList(c.interpreter.iterate(c.subject, c.line)); }, {}},
        {"first", endItem, {}},
        {"last", endItem, {}},
        {"reverse",
         [](const Call& c) {
             TemplateList items = c.interpreter.iterate(c.subject, c.line);
             std::reverse(items.begin(), items.end());
             if (!c.subject.isString())
                 return Value::fromList(std::move(items));
             TemplateString out;
             for (const auto& character : items)
                 out.append(*character.string);
             return Value::fromString(std::move(out));
         },
         {}},
        {"join",
         [](const Call& c) {
             const Value* attributeName = c[1];
             TemplateString out;
             bool first = true;
             const TemplateString between = c[0] ? c[0]->toText() : TemplateString();
             for (const auto& item : c.interpreter.iterate(c.subject, c.line)) {
                 if (!first)
                     out.append(between);
                 first = false;
                 const TemplateString text
                     = (attributeName ? c.interpreter.attribute(item, attributeName->toText().text, c.line) : item)
                           .toText();
                 checkStringSize(out.text.size() + text.text.size(), c.line);
                 c.interpreter.charge(text.text.size() + between.text.size(), c.line);
                 out.append(text);
             }
             return Value::fromString(std::move(out));
         },
         {"d", "attribute"}},
        {"trim",
         [](const Call& c) { return Value::fromString(stripped(c.subject.toText(), true, true, c[0])); },
         {"chars"}},
        {"upper", caseFilter, {}},
        {"lower", caseFilter, {}},
        {"title", caseFilter, {}},
        {"capitalize", caseFilter, {}},
        {"replace",
         [](const Call& c) {
             return Value::fromString(replaced(c.subject.toText(), stringArgument(c[0], c.line).text,
                                               stringArgument(c[1], c.line), intArgument(c[2], -1, c.line), c.line));
         },
         {"old", "new", "count"}},
        {"e", escaped, {}},
        {"escape", escaped, {}},
        {"int", number, {"default"}},
        {"float", number, {"default"}},
        {"abs",
         [](const Call& c) {
             if (c.subject.kind == Kind::integer)
                 return Value::fromInt(c.subject.integer < 0 ? checkedSubtract(0, c.subject.integer, c.line)
                                                             : c.subject.integer);
             if (!c.subject.isNumber())
                 runtimeError(c.line, "abs needs a number");
             return Value::fromDouble(std::fabs(c.subject.asDouble()));
         },
         {}},
        {"round",
         [](const Call& c) {
             if (!c.subject.isNumber())
                 runtimeError(c.line, "round needs a number");
             const std::int64_t precision = intArgument(c[0], 0, c.line);
             const std::string method = c[1] ? c[1]->toText().text : "common";
             if (precision < 0 || precision > 15 || (method != "common" && method != "floor" && method != "ceil"))
                 runtimeError(c.line, "bad round arguments");
             const double scale = std::pow(10.0, static_cast<double>(precision));
             const double x = c.subject.asDouble() * scale;
             // Python's round() ties to even; floor and ceil as named.
             const double rounded = method == "floor" ? std::floor(x)
                 : method == "ceil"                   ? std::ceil(x)
                                                      : std::nearbyint(x);
             return Value::fromDouble(rounded / scale);
         },
         {"precision", "method"}},
        {"wordcount",
         [](const Call& c) {
             std::int64_t words = 0;
             bool inWord = false;
             for (const char32_t point : codePoints(c.subject.toText().text)) {
                 const bool wordCharacter = u_isalnum(static_cast<UChar32>(point)) || point == U'_';
                 words += wordCharacter && !inWord;
                 inWord = wordCharacter;
             }
             return Value::fromInt(words);
         },
         {}},
        {"sum",
         [](const Call& c) {
             bool integers = true;
             std::int64_t total = 0;
             double floating = 0;
             for (const auto& item : c.interpreter.iterate(c.subject, c.line)) {
                 if (!item.isNumber())
                     runtimeError(c.line, "sum needs numbers");
                 if (item.kind == Kind::floating)
                     integers = false;
                 if (integers)
                     total = checkedAdd(total, item.kind == Kind::boolean ? item.boolean : item.integer, c.line);
                 floating += item.asDouble();
             }
             return integers ? Value::fromInt(total) : Value::fromDouble(floating);
         },
         {}},
        {"unique",
         [](const Call& c) {
             TemplateList kept;
             for (const auto& item : c.interpreter.iterate(c.subject, c.line))
                 if (std::none_of(kept.begin(), kept.end(),
                                  [&](const Value& v) { return c.interpreter.equals(v, item, c.line); }))
                     kept.push_back(item);
             return Value::fromList(std::move(kept));
         },
         {}},
        {"sort",
         [](const Call& c) {
             const Value* attributeName = c[2];
             return sorted(c, c.interpreter.iterate(c.subject, c.line), c[0] && c[0]->truthy(), c[1] && c[1]->truthy(),
                           [&](const Value& item) {
                               return attributeName
                                   ? c.interpreter.attribute(item, attributeName->toText().text, c.line)
                                   : item;
                           });
         },
         {"reverse", "case_sensitive", "attribute"}},
        {"dictsort",
         [](const Call& c) {
             if (!c.subject.isMapping())
                 runtimeError(c.line, "dictsort needs a mapping");
             const bool byValue = c[1] && c[1]->toText().text == "value";
             TemplateList pairs;
             for (const auto& [key, value] : c.subject.dict->entries)
                 pairs.push_back(Value::fromTuple({key, value}));
             return sorted(c, std::move(pairs), c[2] && c[2]->truthy(), c[0] && c[0]->truthy(),
                           [&](const Value& pair) { return (*pair.list)[byValue ? 1 : 0]; });
         },
         {"case_sensitive", "by", "reverse"}},
        {"map",
         [](const Call& c) {
             TemplateList mapped;
             const Value* attributeName = c.keyword("attribute");
             const Value* fallback = c.keyword("default");
             const FilterEntry* named = nullptr;
             if (!attributeName) {
                 if (c.args.empty() || !c.args[0].isString())
                     runtimeError(c.line, "map needs a filter name or attribute=");
                 named = find(filters(), c.args[0].string->text);
                 if (!named || named->name == "map")
                     throw ChatTemplateError(ChatTemplateError::Case::unsupported,
                                             "map with the filter " + c.args[0].string->text);
             }
             // The named filter gets the remaining arguments, as Jinja passes them.
             const std::vector<Value> rest(c.args.begin() + (named ? 1 : 0), c.args.end());
             const std::vector<std::string> restNames(c.names.begin() + (named ? 1 : 0), c.names.end());
             for (const auto& item : c.interpreter.iterate(c.subject, c.line)) {
                 if (attributeName) {
                     Value found = c.interpreter.attribute(item, attributeName->toText().text, c.line);
                     mapped.push_back(found.isUndefined() && fallback ? *fallback : found);
                     continue;
                 }
                 const std::string filterName(named->name);
                 mapped.push_back(c.interpreter.made(
                     named->apply({c.interpreter, filterName, item, rest, restNames, named->parameters, c.line}),
                     c.line));
             }
             return Value::fromList(std::move(mapped));
         },
         {}},
        {"select", select, {}},
        {"reject", reject, {}},
        {"selectattr", selectAttribute, {}},
        {"rejectattr", rejectAttribute, {}},
    };
    return table;
}

const std::vector<TemplateBuiltins::TestEntry>& TemplateBuiltins::tests()
{
    using Call = TestCall;
    static const auto equal = +[](const Call& c) { return c.interpreter.equals(c.value, c.other(), c.line); };
    static const auto notEqual = +[](const Call& c) { return !c.interpreter.equals(c.value, c.other(), c.line); };
    static const auto less = +[](const Call& c) { return compareValues(c.value, c.other(), c.line) < 0; };
    static const auto lessEqual = +[](const Call& c) { return compareValues(c.value, c.other(), c.line) <= 0; };
    static const auto greater = +[](const Call& c) { return compareValues(c.value, c.other(), c.line) > 0; };
    static const auto greaterEqual = +[](const Call& c) { return compareValues(c.value, c.other(), c.line) >= 0; };
    static const auto parity = +[](const Call& c) {
        if (c.value.kind != Kind::integer)
            runtimeError(c.line, "even/odd need an integer");
        return (c.value.integer % 2 == 0) == (c.name == "even");
    };
    static const auto letterCase = +[](const Call& c) {
        return c.value.isString() && caseMapped(*c.value.string, c.name).text == c.value.string->text;
    };
    static const std::vector<TestEntry> table = {
        {"defined", [](const Call& c) { return !c.value.isUndefined(); }},
        {"undefined", [](const Call& c) { return c.value.isUndefined(); }},
        {"none", [](const Call& c) { return c.value.kind == Kind::none; }},
        {"boolean", [](const Call& c) { return c.value.kind == Kind::boolean; }},
        {"true", [](const Call& c) { return c.value.kind == Kind::boolean && c.value.boolean; }},
        {"false", [](const Call& c) { return c.value.kind == Kind::boolean && !c.value.boolean; }},
        {"integer", [](const Call& c) { return c.value.kind == Kind::integer; }},
        {"float", [](const Call& c) { return c.value.kind == Kind::floating; }},
        {"number", [](const Call& c) { return c.value.isNumber(); }},
        {"string", [](const Call& c) { return c.value.isString(); }},
        {"mapping", [](const Call& c) { return c.value.isMapping(); }},
        {"iterable",
         [](const Call& c) {
             return c.value.kind == Kind::list || c.value.kind == Kind::dict || c.value.isString()
                 || c.value.isUndefined();
         }},
        {"sequence",
         [](const Call& c) { return c.value.kind == Kind::list || c.value.kind == Kind::dict || c.value.isString(); }},
        {"callable", [](const Call& c) { return c.value.kind == Kind::macro || c.value.kind == Kind::function; }},
        {"even", parity},
        {"odd", parity},
        {"divisibleby",
         [](const Call& c) {
             const Value& divisor = c.other();
             if (c.value.kind != Kind::integer || divisor.kind != Kind::integer || divisor.integer == 0)
                 runtimeError(c.line, "bad divisibleby");
             return floorMod(c.value.integer, divisor.integer) == 0;
         }},
        {"eq", equal},
        {"equalto", equal},
        {"==", equal},
        {"sameas", equal},
        {"ne", notEqual},
        {"!=", notEqual},
        {"lt", less},
        {"<", less},
        {"le", lessEqual},
        {"<=", lessEqual},
        {"gt", greater},
        {">", greater},
        {"ge", greaterEqual},
        {">=", greaterEqual},
        {"in",
         [](const Call& c) {
             const Value& container = c.other();
             if (container.isString())
                 return c.value.isString()
                     && findText(container.string->text, c.value.string->text) != std::string::npos;
             if (container.kind == Kind::list)
                 return std::any_of(container.list->begin(), container.list->end(),
                                    [&](const Value& v) { return c.interpreter.equals(v, c.value, c.line); });
             if (container.isMapping())
                 return c.value.isString() && container.dict->find(c.value.string->text);
             return false;
         }},
        {"lower", letterCase},
        {"upper", letterCase},
    };
    return table;
}

bool isTemplateFilter(std::string_view name)
{
    return TemplateBuiltins::find(TemplateBuiltins::filters(), name) != nullptr;
}

bool isTemplateTest(std::string_view name)
{
    return TemplateBuiltins::find(TemplateBuiltins::tests(), name) != nullptr;
}

bool TemplateInterpreter::test(const std::string& name, const TemplateValue& value,
                               const std::vector<TemplateValue>& args, int line)
{
    const auto* entry = TemplateBuiltins::find(TemplateBuiltins::tests(), name);
    if (!entry)
        runtimeError(line, "unknown test " + name);
    return entry->apply({*this, name, value, args, line});
}

TemplateValue TemplateInterpreter::filter(const TemplateExpr& expr)
{
    const Value subject = evaluate(*expr.children[0]);
    std::vector<Value> args;
    for (std::size_t i = 1; i < expr.children.size(); ++i)
        args.push_back(evaluate(*expr.children[i]));
    const std::vector<std::string> names(expr.argumentNames.begin() + 1, expr.argumentNames.end());
    const auto* entry = TemplateBuiltins::find(TemplateBuiltins::filters(), expr.name);
    if (!entry)
        throw ChatTemplateError(ChatTemplateError::Case::unsupported, "the filter " + expr.name);
    return entry->apply({*this, expr.name, subject, args, names, entry->parameters, expr.line});
}

}  // namespace pellora
