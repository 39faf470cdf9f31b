/*
 * Turns a decoder description from JSON into a flat list of steps and runs them over token strings
 * to rebuild text. fromJson collects the steps through addSteps, which refuses types it does not
 * know while loading, so decode meets only kinds it handles. decode passes one list of pieces from
 * step to step, so the order of steps matters: some merge pieces, and later ones then see fewer
 * and longer pieces. What remains at the end is joined.
 */
#include "inference/tokenizer/TokenizerDecoder.h"

#include "inference/template/TokenizerUtf8.h"
#include "inference/tokenizer/BpeModel.h"
#include "inference/tokenizer/ByteLevelAlphabet.h"
#include "inference/tokenizer/TokenizerJson.h"

namespace pellora {

// A null description gives no steps, and decode then simply joins the tokens.
TokenizerDecoder TokenizerDecoder::fromJson(const nlohmann::json& json)
{
    TokenizerDecoder decoder;
    if (!json.is_null())
        addSteps(json, decoder.steps_);
    return decoder;
}

void TokenizerDecoder::addSteps(const nlohmann::json& json, std::vector<Step>& steps)
{
    const std::string type = TokenizerJson::type(json);
    // Nested sequences are flattened in order by recursion, so decode needs no notion of nesting.
    if (type == "Sequence") {
        for (const auto& part : TokenizerJson::member(json, "decoders"))
            addSteps(part, steps);
    } else if (type == "ByteLevel") {
        steps.push_back(step(Kind::byteLevel));
    } else if (type == "Metaspace") {
        // The qualified name is needed because the local variable `step` hides the function of the
        // same name.
        Step step = TokenizerDecoder::step(Kind::metaspace);
        step.pattern = TokenizerJson::string(json, "replacement", "\xE2\x96\x81");
        // An explicit prepend_scheme wins. Without one, add_prefix_space chooses "always" or
        // "never", with true as the default. Any scheme but "never" makes decode drop the leading
        // space.
        const std::string scheme = TokenizerJson::string(
            json, "prepend_scheme", TokenizerJson::boolean(json, "add_prefix_space", true) ? "always" : "never");
        step.stripFirstSpace = scheme != "never";
        steps.push_back(step);
    } else if (type == "Replace") {
        const auto pattern = TokenizerJson::pattern(json);
        // decode replaces literal text only, so a regex pattern is refused here and not misread as
        // plain text.
        if (pattern.isRegex)
            throw TokenizerError(TokenizerError::Case::unsupported, "regex Replace decoder");
        Step step = TokenizerDecoder::step(Kind::replace);
        step.pattern = pattern.text;
        step.content = TokenizerJson::string(json, "content");
        steps.push_back(step);
    } else if (type == "ByteFallback") {
        steps.push_back(step(Kind::byteFallback));
    } else if (type == "Fuse") {
        steps.push_back(step(Kind::fuse));
    } else if (type == "Strip") {
        Step step = TokenizerDecoder::step(Kind::strip);
        step.content = TokenizerJson::string(json, "content", " ");
        const auto& start = TokenizerJson::member(json, "start");
        const auto& stop = TokenizerJson::member(json, "stop");
        // A missing or non-integer count becomes 0, which strips nothing on that side.
        step.start = start.is_number_integer() ? start.get<int>() : 0;
        step.stop = stop.is_number_integer() ? stop.get<int>() : 0;
        steps.push_back(step);
    } else {
        throw TokenizerError(TokenizerError::Case::unsupported, "decoder type \"" + type + "\"");
    }
}

std::string TokenizerDecoder::decode(std::vector<std::string> tokens) const
{
    for (const auto& step : steps_) {
        switch (step.kind) {
        case Kind::byteLevel: {
            // The whole run becomes one piece of bytes, as the published decoder does.
            std::string joined;
            // A character's bytes may be spread over several tokens, so the decoded bytes are
            // joined into one piece before later steps see them.
            for (const auto& token : tokens)
                joined += ByteLevelAlphabet::shared().decode(token);
            tokens = {std::move(joined)};
            break;
        }
        case Kind::metaspace:
            for (std::size_t i = 0; i < tokens.size(); ++i) {
                tokens[i] = TokenizerUtf8::replaceAll(tokens[i], step.pattern, " ");
                // Only the first piece loses its space, since the others carry the gaps between
                // words. With "_" as the pattern, "_Hello" and "_world" become "Hello" and "
                // world".
                if (i == 0 && step.stripFirstSpace && !tokens[i].empty() && tokens[i][0] == ' ')
                    tokens[i].erase(0, 1);
            }
            break;
        case Kind::replace:
            for (auto& token : tokens)
                token = TokenizerUtf8::replaceAll(token, step.pattern, step.content);
            break;
        // Neighbouring byte tokens are merged into one piece, so three in a row give one piece of
        // three bytes. An ordinary token ends the run, and the next byte token starts a new piece.
        case Kind::byteFallback: {
            std::vector<std::string> out;
            bool previousWasByte = false;
            for (auto& token : tokens) {
                const auto byte = BpeModel::fallbackByte(token);
                if (byte && previousWasByte)
                    out.back() += static_cast<char>(*byte);
                else if (byte)
                    out.emplace_back(1, static_cast<char>(*byte));
                else
                    out.push_back(std::move(token));
                previousWasByte = byte.has_value();
            }
            tokens = std::move(out);
            break;
        }
        // Leaves a single piece, so a Strip that follows works on the ends of the whole text and
        // not on each token.
        case Kind::fuse: {
            std::string joined;
            for (const auto& token : tokens)
                joined += token;
            tokens = {std::move(joined)};
            break;
        }
        case Kind::strip:
            for (auto& token : tokens) {
                // Removes at most `start` copies from the front: with start 1 and a space as
                // content, two leading spaces become one.
                for (int n = 0; n < step.start && token.compare(0, step.content.size(), step.content) == 0; ++n)
                    token.erase(0, step.content.size());
                // The size test must come first, because the unsigned subtraction would wrap
                // around for a token shorter than the content.
                for (int n = 0; n < step.stop && token.size() >= step.content.size()
                     && token.compare(token.size() - step.content.size(), step.content.size(), step.content) == 0;
                     ++n)
                    token.erase(token.size() - step.content.size());
            }
            break;
        }
    }
    std::string out;
    for (const auto& token : tokens)
        out += token;
    return out;
}

}  // namespace pellora
