/*
 * Flattens the normalizer description into a list of steps once, then runs the text through them
 * in order, each step taking the previous one's output. Regexes are compiled while loading, so a
 * bad pattern fails in fromJson and not during normalize. Normal forms and lowercasing go through
 * ICU's UTF-16 strings and come back as UTF-8.
 */
#include "inference/tokenizer/TokenizerNormalizer.h"

#include "inference/template/TokenizerUtf8.h"
#include "inference/tokenizer/TokenizerJson.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

namespace pellora {

namespace {

// Takes the ICU getter for the wanted form, so one body serves all four. The normalizer it returns
// is a singleton owned by ICU and must not be deleted.
std::string applyNormalForm(const std::string& text, const icu::Normalizer2* (*instance)(UErrorCode&))
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = instance(status);
    if (U_FAILURE(status))
        throw TokenizerError(TokenizerError::Case::unsupported, "Unicode normaliser unavailable");
    // Bytes that are not valid UTF-8 become U+FFFD in this conversion, so they do not survive a
    // normal form step.
    const auto unicode = icu::UnicodeString::fromUTF8(text);
    const icu::UnicodeString normalized = normalizer->normalize(unicode, status);
    std::string out;
    normalized.toUTF8String(out);
    return out;
}

}  // namespace

TokenizerNormalizer TokenizerNormalizer::fromJson(const nlohmann::json& json)
{
    TokenizerNormalizer normalizer;
    if (!json.is_null())
        addSteps(json, normalizer.steps_);
    return normalizer;
}

// Nested sequences are flattened depth first: [NFD, [Lowercase, Prepend]] gives nfd, lowercase,
// prepend. The order matters, as a Replace may look for text that an earlier step produces.
void TokenizerNormalizer::addSteps(const nlohmann::json& json, std::vector<Step>& steps)
{
    const std::string type = TokenizerJson::type(json);
    if (type == "Sequence") {
        for (const auto& part : TokenizerJson::member(json, "normalizers"))
            addSteps(part, steps);
    } else if (type == "NFC")
        steps.push_back({Kind::nfc, {}, {}, {}});
    else if (type == "NFD")
        steps.push_back({Kind::nfd, {}, {}, {}});
    else if (type == "NFKC")
        steps.push_back({Kind::nfkc, {}, {}, {}});
    else if (type == "NFKD")
        steps.push_back({Kind::nfkd, {}, {}, {}});
    else if (type == "Lowercase")
        steps.push_back({Kind::lowercase, {}, {}, {}});
    else if (type == "Prepend")
        steps.push_back({Kind::prepend, {}, {}, TokenizerJson::string(json, "prepend")});
    else if (type == "Replace") {
        const auto pattern = TokenizerJson::pattern(json);
        Step step{Kind::replace, {}, {}, TokenizerJson::string(json, "content")};
        // Just one of regex and pattern is filled; normalize() picks the kind of replacement by
        // whether regex is set.
        if (pattern.isRegex)
            step.regex = std::make_shared<TokenizerRegex>(pattern.text);
        else
            step.pattern = pattern.text;
        steps.push_back(std::move(step));
    } else {
        throw TokenizerError(TokenizerError::Case::unsupported, "normalizer type \"" + type + "\"");
    }
}

std::string TokenizerNormalizer::normalize(std::string text) const
{
    for (const auto& step : steps_) {
        switch (step.kind) {
        case Kind::nfc: text = applyNormalForm(text, &icu::Normalizer2::getNFCInstance); break;
        case Kind::nfd: text = applyNormalForm(text, &icu::Normalizer2::getNFDInstance); break;
        case Kind::nfkc: text = applyNormalForm(text, &icu::Normalizer2::getNFKCInstance); break;
        case Kind::nfkd: text = applyNormalForm(text, &icu::Normalizer2::getNFKDInstance); break;
        case Kind::lowercase: {
            auto unicode = icu::UnicodeString::fromUTF8(text);
            // The root locale keeps the result independent of the machine's language; under
            // Turkish rules "I" would lower to a dotless i.
            unicode.toLower(icu::Locale::getRoot());
            // toUTF8String appends, so the old text has to be cleared first.
            text.clear();
            unicode.toUTF8String(text);
            break;
        }
        case Kind::prepend:
            // Only non-empty text gets the mark, so an empty stretch stays empty.
            if (!text.empty())
                text = step.content + text;
            break;
        case Kind::replace:
            if (step.regex) {
                std::string out;
                std::size_t pos = 0;
                // Copies the gap before each match, then the replacement, which is inserted
                // literally. With "a--b", pattern "-+" and content "_", the match is [1, 3): "a",
                // "_" and the tail "b" give "a_b".
                for (const auto& [begin, end] : step.regex->matches(text)) {
                    out.append(text, pos, begin - pos);
                    out += step.content;
                    pos = end;
                }
                out.append(text, pos);
                text = std::move(out);
            } else {
                text = TokenizerUtf8::replaceAll(text, step.pattern, step.content);
            }
            break;
        }
    }
    return text;
}

}  // namespace pellora
