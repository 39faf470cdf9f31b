/*
 * Handles parser events with a stack of open containers whose top level decides where each value
 * goes: into the JSON tree, or into the vocab or merge tables. A table entry notes the arena
 * length before its bytes are appended, so it is an offset with lengths, not a string of its own.
 * A key is remembered until its value arrives, so the handler relies on the parser's order of
 * events. Malformed JSON and misshapen table entries both leave parse as exceptions.
 */
#include "inference/tokenizer/TokenizerFile.h"

#include "inference/tokenizer/TokenizerError.h"

namespace pellora {

namespace {

[[noreturn]] void invalid(const std::string& detail)
{
    throw TokenizerError(TokenizerError::Case::invalidFile, detail);
}

// Must be called before the entry's bytes are appended, because the current size is where they
// will start. The check keeps the 32-bit cast from wrapping.
std::uint32_t arenaOffset(const std::string& arena)
{
    if (arena.size() > UINT32_MAX)
        invalid("the vocabulary is too large");
    return static_cast<std::uint32_t>(arena.size());
}

// Builds the tree of everything but the two tables, which it fills as their entries arrive.
class Reader final : public nlohmann::json_sax<nlohmann::json> {
public:
    explicit Reader(TokenizerFile& file) : file_(file) {}

    bool null() override { return scalar(nullptr); }
    bool boolean(bool value) override { return scalar(value); }
    bool number_integer(number_integer_t value) override { return number(value, value); }
    bool number_unsigned(number_unsigned_t value) override
    {
        // An unsigned value above INT64_MAX has no signed form, so its id becomes -1, which
        // number() rejects inside the vocab. Elsewhere the id is ignored and the tree gets the
        // full value.
        return number(value, value > static_cast<number_unsigned_t>(INT64_MAX) ? -1 : static_cast<std::int64_t>(value));
    }
    bool number_float(number_float_t value, const string_t&) override { return scalar(value); }
    bool binary(binary_t&) override { return scalar(nullptr); }

    bool string(string_t& value) override
    {
        switch (top()) {
        case Frame::merges: {
            // A merge in string form needs exactly one space. "ab c" has it at 2, so "abc" is
            // appended without the space and the entry holds lengths 2 and 1.
            const auto space = value.find(' ');
            if (space == std::string::npos || value.find(' ', space + 1) != std::string::npos)
                invalid("merge \"" + value + "\" is not two tokens");
            const std::uint32_t offset = arenaOffset(file_.bpe.mergeBytes);
            file_.bpe.mergeBytes.append(value, 0, space);
            file_.bpe.mergeBytes.append(value, space + 1);
            file_.bpe.merges.push_back(
                {offset, static_cast<std::uint32_t>(space), static_cast<std::uint32_t>(value.size() - space - 1)});
            return true;
        }
        case Frame::pair:
            // A third string stops here, before it could index past the two slots of pairLengths_.
            if (pairParts_ == 2)
                invalid("a merge is neither \"a b\" nor [a, b]");
            pairLengths_[pairParts_++] = static_cast<std::uint32_t>(value.size());
            file_.bpe.mergeBytes += value;
            return true;
        default: return scalar(std::move(value));
        }
    }

    bool key(string_t& name) override
    {
        // A token's bytes enter the arena before its id is known. tokenOffset_ marks their start,
        // so number() can finish the entry and invalidVocabId() can quote the token.
        if (top() == Frame::vocab) {
            tokenOffset_ = arenaOffset(file_.bpe.tokenBytes);
            file_.bpe.tokenBytes += name;
        } else {
            key_ = std::move(name);
        }
        return true;
    }

    bool start_object(std::size_t) override
    {
        const Frame frame = top();
        if (frame == Frame::vocab)
            invalidVocabId();
        if (frame == Frame::merges || frame == Frame::pair)
            invalid("a merge is neither \"a b\" nor [a, b]");
        if (frame == Frame::model && key_ == "vocab") {
            // An earlier "vocab" that was not an object would still sit in the tree, so it is
            // erased. The tables are emptied too, so a repeated key keeps its last value here as
            // well.
            stack_.back().container->erase("vocab");
            file_.bpe.hasVocab = true;
            file_.bpe.tokenBytes.clear();
            file_.bpe.vocab.clear();
            stack_.push_back({Frame::vocab, nullptr});
            return true;
        }
        // Only a "model" directly under the root object gets the model frame. One nested deeper,
        // or inside a root array, is ordinary tree data, and its "vocab" and "merges" are not
        // streamed.
        const Frame next = stack_.empty()             ? Frame::root
            : frame == Frame::root && key_ == "model" ? Frame::model
                                                      : Frame::tree;
        if (next == Frame::model)
            file_.bpe = {};  // a later "model" replaces an earlier one, tables included
        // insert() runs before the push, so it still sees the parent on top of the stack. The
        // pointer it returns stays valid while the level is open, because the parent gains no
        // further children until this one is popped.
        stack_.push_back({next, insert(nlohmann::json::object())});
        return true;
    }

    bool start_array(std::size_t) override
    {
        const Frame frame = top();
        if (frame == Frame::vocab)
            invalidVocabId();
        if (frame == Frame::pair)
            invalid("a merge is neither \"a b\" nor [a, b]");
        // An array inside the merge list opens a merge in [a, b] form. Its offset is taken now and
        // its entry is written by end_array(), once both lengths are known.
        if (frame == Frame::merges) {
            pairOffset_ = arenaOffset(file_.bpe.mergeBytes);
            pairParts_ = 0;
            stack_.push_back({Frame::pair, nullptr});
            return true;
        }
        if (frame == Frame::model && key_ == "merges") {
            stack_.back().container->erase("merges");
            file_.bpe.mergeBytes.clear();
            file_.bpe.merges.clear();
            stack_.push_back({Frame::merges, nullptr});
            return true;
        }
        stack_.push_back({Frame::tree, insert(nlohmann::json::array())});
        return true;
    }

    bool end_object() override
    {
        stack_.pop_back();
        return true;
    }

    bool end_array() override
    {
        if (top() == Frame::pair) {
            // Catches arrays with fewer than two strings, which string() alone cannot notice.
            if (pairParts_ != 2)
                invalid("a merge is neither \"a b\" nor [a, b]");
            file_.bpe.merges.push_back({pairOffset_, pairLengths_[0], pairLengths_[1]});
        }
        stack_.pop_back();
        return true;
    }

    // Returning false makes sax_parse return false, which parse() turns into a TokenizerError.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    enum class Frame { none, root, model, tree, vocab, merges, pair };
    struct Level {
        Frame frame;
        nlohmann::json* container;  // the tree node being filled; none for the tables
    };

    // Frame::none stands for an empty stack, that is, before the root value has opened.
    Frame top() const { return stack_.empty() ? Frame::none : stack_.back().frame; }

    [[noreturn]] void invalidVocabId() const
    {
        invalid("vocab id of \"" + file_.bpe.tokenBytes.substr(tokenOffset_)
                + "\" is not a small non-negative integer");
    }

    // Takes the number twice: value keeps its JSON type for the tree, while id is the signed form
    // used for the vocab range check.
    template <typename Value>
    bool number(Value value, std::int64_t id)
    {
        if (top() != Frame::vocab)
            return scalar(value);
        // Ids are stored as int32, so the accepted range is 0 to INT32_MAX.
        if (id < 0 || id > INT32_MAX)
            invalidVocabId();
        // Nothing else has been appended since key(), so the bytes from tokenOffset_ to the end
        // are exactly this token.
        const std::uint32_t length = static_cast<std::uint32_t>(file_.bpe.tokenBytes.size() - tokenOffset_);
        file_.bpe.vocab.push_back({tokenOffset_, length, static_cast<std::int32_t>(id)});
        return true;
    }

    // Shared end point for plain values. Inside the tables these are errors, since the vocab
    // accepts just integers and merges are made of strings.
    bool scalar(nlohmann::json value)
    {
        const Frame frame = top();
        if (frame == Frame::vocab)
            invalidVocabId();
        if (frame == Frame::merges || frame == Frame::pair)
            invalid("a merge is neither \"a b\" nor [a, b]");
        insert(std::move(value));
        return true;
    }

    // Stores a value in the innermost open container and returns its address there, so that a new
    // object or array can be filled in place.
    nlohmann::json* insert(nlohmann::json value)
    {
        if (stack_.empty()) {
            file_.json = std::move(value);
            return &file_.json;
        }
        if (top() == Frame::model && key_ == "vocab") {
            // A later "vocab" that is no object replaces the streamed one.
            file_.bpe.hasVocab = false;
            file_.bpe.tokenBytes.clear();
            file_.bpe.vocab.clear();
        } else if (top() == Frame::model && key_ == "merges") {
            file_.bpe.mergeBytes.clear();
            file_.bpe.merges.clear();
        }
        // The container is null for the table frames, but their events are handled or rejected
        // before they can reach this point.
        nlohmann::json& container = *stack_.back().container;
        if (container.is_array()) {
            container.push_back(std::move(value));
            return &container.back();
        }
        // A member given twice keeps its last value, as a JSON object read whole does.
        nlohmann::json& member = container[key_];
        member = std::move(value);
        return &member;
    }

    TokenizerFile& file_;
    std::vector<Level> stack_;
    std::string key_;
    std::uint32_t tokenOffset_ = 0;
    std::uint32_t pairOffset_ = 0;
    std::uint32_t pairLengths_[2] = {0, 0};
    int pairParts_ = 0;
};

}  // namespace

TokenizerFile TokenizerFile::parse(std::string_view bytes)
{
    TokenizerFile file;
    Reader reader(file);
    // The handler's own exceptions pass straight through this call. A false result means the JSON
    // syntax was broken, which includes extra content after the root value.
    if (!nlohmann::json::sax_parse(bytes.begin(), bytes.end(), &reader))
        invalid("tokenizer.json is not valid JSON");
    return file;
}

}  // namespace pellora
