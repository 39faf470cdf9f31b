/*
 * Turns the pre-tokenizer description into a flat list of steps, then passes a growing list of
 * pieces through them, each step cutting the pieces left by the one before. Regex and literal
 * steps both reduce to byte ranges of matches, which cut() turns into pieces under one of five
 * behaviours. Byte-level steps also re-encode their pieces, so any step after them sees mapped
 * text and not the original bytes.
 */
#include "inference/tokenizer/TokenizerPreTokenizer.h"

#include "inference/template/TokenizerUtf8.h"
#include "inference/tokenizer/ByteLevelAlphabet.h"
#include "inference/tokenizer/TokenizerJson.h"

namespace pellora {

namespace {

// The split that byte-level pre-tokenizers apply when asked to use their own pattern.
const char* const byteLevelPattern = R"('s|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+)";

// Finds matches left to right without overlap: "aa" in "aaa" gives just [0, 2). An empty literal
// matches nothing; without that check the search would stay at the same position forever.
std::vector<std::pair<std::size_t, std::size_t>> literalMatches(const std::string& text, const std::string& literal)
{
    std::vector<std::pair<std::size_t, std::size_t>> found;
    if (literal.empty())
        return found;
    for (std::size_t pos = text.find(literal); pos != std::string::npos; pos = text.find(literal, pos + literal.size()))
        found.emplace_back(pos, pos + literal.size());
    return found;
}

}  // namespace

TokenizerPreTokenizer TokenizerPreTokenizer::fromJson(const nlohmann::json& json)
{
    TokenizerPreTokenizer preTokenizer;
    if (!json.is_null())
        addSteps(json, preTokenizer.steps_);
    return preTokenizer;
}

void TokenizerPreTokenizer::addSteps(const nlohmann::json& json, std::vector<Step>& steps)
{
    const std::string type = TokenizerJson::type(json);
    // kind has no default, so each branch that reaches the push at the end must set it. A sequence
    // adds its parts and returns without a step of its own.
    Step step;
    if (type == "Sequence") {
        for (const auto& part : TokenizerJson::member(json, "pretokenizers"))
            addSteps(part, steps);
        return;
    }
    if (type == "Split") {
        step.kind = Kind::split;
        const auto pattern = TokenizerJson::pattern(json);
        if (pattern.isRegex)
            step.regex = std::make_shared<TokenizerRegex>(pattern.text);
        else
            step.literal = pattern.text;
        // A Split without a "behavior" isolates its matches; an unknown name is refused, not
        // replaced by the default.
        const std::string behavior = TokenizerJson::string(json, "behavior", "Isolated");
        if (behavior == "Removed")
            step.behavior = Behavior::removed;
        else if (behavior == "Isolated")
            step.behavior = Behavior::isolated;
        else if (behavior == "MergedWithPrevious")
            step.behavior = Behavior::mergedWithPrevious;
        else if (behavior == "MergedWithNext")
            step.behavior = Behavior::mergedWithNext;
        else if (behavior == "Contiguous")
            step.behavior = Behavior::contiguous;
        else
            throw TokenizerError(TokenizerError::Case::unsupported, "split behavior \"" + behavior + "\"");
        step.invert = TokenizerJson::boolean(json, "invert", false);
    } else if (type == "ByteLevel") {
        step.kind = Kind::byteLevel;
        step.addPrefixSpace = TokenizerJson::boolean(json, "add_prefix_space", true);
        // Without use_regex the regex stays null, and apply() then encodes the piece whole.
        if (TokenizerJson::boolean(json, "use_regex", true))
            step.regex = std::make_shared<TokenizerRegex>(byteLevelPattern);
    } else if (type == "Metaspace") {
        step.kind = Kind::metaspace;
        step.replacement = TokenizerJson::string(json, "replacement", "\xE2\x96\x81");
        // "prepend_scheme" decides when present, and "add_prefix_space" merely supplies its
        // default. The boolean is read either way, so a value of the wrong type is an error even
        // beside a valid scheme.
        const std::string scheme = TokenizerJson::string(
            json, "prepend_scheme", TokenizerJson::boolean(json, "add_prefix_space", true) ? "always" : "never");
        if (scheme == "always")
            step.prepend = Prepend::always;
        else if (scheme == "first")
            step.prepend = Prepend::first;
        else if (scheme == "never")
            step.prepend = Prepend::never;
        else
            throw TokenizerError(TokenizerError::Case::unsupported, "metaspace prepend_scheme \"" + scheme + "\"");
        step.splitOnMark = TokenizerJson::boolean(json, "split", true);
    } else if (type == "Digits") {
        step.kind = Kind::digits;
        step.individualDigits = TokenizerJson::boolean(json, "individual_digits", false);
        // On "a12" the single-digit pattern leads to "a", "1", "2", and the run pattern to "a",
        // "12".
        step.regex = std::make_shared<TokenizerRegex>(step.individualDigits ? "\\p{N}" : "\\p{N}+");
    } else {
        throw TokenizerError(TokenizerError::Case::unsupported, "pre_tokenizer type \"" + type + "\"");
    }
    steps.push_back(std::move(step));
}

std::vector<std::string> TokenizerPreTokenizer::split(const std::string& text, bool atStart) const
{
    std::vector<std::string> pieces{text};
    for (const auto& step : steps_)
        apply(step, pieces, atStart);
    // With no steps the list still holds the text itself, so this is what turns empty input into
    // an empty result.
    std::erase_if(pieces, [](const std::string& piece) { return piece.empty(); });
    return pieces;
}

// Runs one step over all pieces and replaces the list with the result, keeping the text order.
// Pieces may be changed in place along the way, since the old list is discarded at the end.
void TokenizerPreTokenizer::apply(const Step& step, std::vector<std::string>& pieces, bool atStart)
{
    std::vector<std::string> out;
    for (std::size_t index = 0; index < pieces.size(); ++index) {
        std::string& piece = pieces[index];
        // An empty piece is dropped here, before a prefix space or mark could turn it into a
        // visible token.
        if (piece.empty())
            continue;
        switch (step.kind) {
        case Kind::split: {
            const auto matches = step.regex ? step.regex->matches(piece) : literalMatches(piece, step.literal);
            for (auto& part : cut(piece, matches, step.behavior, step.invert))
                out.push_back(std::move(part));
            break;
        }
        case Kind::digits:
            for (auto& part : cut(piece, step.regex->matches(piece), Behavior::isolated, false))
                out.push_back(std::move(part));
            break;
        case Kind::byteLevel: {
            // The space goes in before matching, so the match offsets fit the changed piece. This
            // applies to each piece that does not start with a space, whatever atStart says.
            if (step.addPrefixSpace && piece[0] != ' ')
                piece.insert(piece.begin(), ' ');
            const auto& alphabet = ByteLevelAlphabet::shared();
            if (step.regex) {
                // Cutting comes before encoding because the pattern looks for real spaces and
                // letters. "Hi there" becomes " Hi there", is cut into " Hi" and " there", and
                // each part is then encoded.
                for (auto& part : cut(piece, step.regex->matches(piece), Behavior::isolated, false))
                    out.push_back(alphabet.encode(part));
            } else {
                out.push_back(alphabet.encode(piece));
            }
            break;
        }
        case Kind::metaspace: {
            // Spaces become marks first, so a piece that began with a space already starts marked
            // and does not get a second mark.
            std::string marked = TokenizerUtf8::replaceAll(piece, " ", step.replacement);
            const bool startsMarked = marked.compare(0, step.replacement.size(), step.replacement) == 0;
            // The "first" scheme marks one piece at most: the first in the list as it stands at
            // this step, and only if the stretch opens the input.
            const bool prepend
                = step.prepend == Prepend::always || (step.prepend == Prepend::first && atStart && index == 0);
            if (prepend && !startsMarked)
                marked = step.replacement + marked;
            // Each mark opens a new piece and takes the text after it. With "_" as the mark,
            // "_Hi_you" gives "_Hi" and "_you", while "__a" gives "_" and "_a".
            if (step.splitOnMark) {
                for (auto& part :
                     cut(marked, literalMatches(marked, step.replacement), Behavior::mergedWithNext, false))
                    out.push_back(std::move(part));
            } else {
                out.push_back(std::move(marked));
            }
            break;
        }
        }
    }
    pieces = std::move(out);
}

// Matches must be non-empty, in ascending order and not overlapping. Splitting "a--b" on each "-"
// gives: removed "a", "b"; isolated "a", "-", "-", "b"; mergedWithPrevious "a-", "-", "b";
// mergedWithNext "a", "-", "-b"; contiguous "a", "--", "b".
std::vector<std::string> TokenizerPreTokenizer::cut(const std::string& text,
                                                    const std::vector<std::pair<std::size_t, std::size_t>>& matches,
                                                    Behavior behavior, bool invert)
{
    // Spans alternate between gaps and matches; `isMatch` is inverted when the pattern marks
    // what to keep apart rather than where to split.
    struct Span {
        std::size_t begin, end;
        bool isMatch;
    };
    std::vector<Span> spans;
    std::size_t pos = 0;
    for (const auto& [begin, end] : matches) {
        // Gaps and matches together cover the whole text, so removed is the one behaviour that
        // loses bytes. With invert, pattern \p{L}+ and removed, "Hi you" keeps "Hi" and "you" and
        // drops the space.
        if (begin > pos)
            spans.push_back({pos, begin, invert});
        spans.push_back({begin, end, !invert});
        pos = end;
    }
    if (pos < text.size())
        spans.push_back({pos, text.size(), invert});

    std::vector<std::string> out;
    bool previousWasMatch = false;
    bool pendingNext = false;  // mergedWithNext: the last piece waits for the following span
    for (const auto& span : spans) {
        const std::string part = text.substr(span.begin, span.end - span.begin);
        switch (behavior) {
        case Behavior::removed:
            if (!span.isMatch)
                out.push_back(part);
            break;
        case Behavior::isolated: out.push_back(part); break;
        case Behavior::mergedWithPrevious:
            // A match joins the piece before it unless that piece ended in a match too, or the
            // text starts with this match and there is nothing to join.
            if (span.isMatch && !out.empty() && !previousWasMatch)
                out.back() += part;
            else
                out.push_back(part);
            break;
        case Behavior::mergedWithNext:
            // The match was already pushed as a piece of its own, so the gap after it is appended
            // to that piece. A match at the very end simply stays alone.
            if (pendingNext && !span.isMatch)
                out.back() += part;
            else
                out.push_back(part);
            pendingNext = span.isMatch;
            break;
        case Behavior::contiguous:
            if (span.isMatch && previousWasMatch && !out.empty())
                out.back() += part;
            else
                out.push_back(part);
            break;
        }
        previousWasMatch = span.isMatch;
    }
    return out;
}

}  // namespace pellora
