// Model output through the guided-decoding grammar of an article schema. Whatever the bytes,
// a prefix the grammar accepts can always go on, and bytes it accepts as a whole value are JSON
// of the schema.

#include "FuzzCheck.h"
#include "inference/systemmodel/GuidedJsonGrammar.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string_view>

using namespace pellora;
using Schema = DynamicGenerationSchema;

namespace {

// Walks the input byte by byte through a grammar built once from a fixed schema, and keeps the
// longest accepted prefix. If that prefix is a complete value, an independent parser reads it and
// the schema's bounds are checked; otherwise at least one further byte must be acceptable.
const GuidedJsonGrammar& grammar()
{
    static const GuidedJsonGrammar made([] {
        Schema tag = Schema::object("Tag", std::nullopt,
                                    {{"name", std::nullopt, Schema::string()},
                                     {"aliases", std::nullopt, Schema::array(Schema::string(), 0, 5)}});
        // "News" is also the start of "Newsletter", so the choice stays open after its fourth
        // letter, and "日本" takes several bytes per character, so a prefix can end inside one.
        return GenerationSchema(Schema::object(
            "ArticleResult", std::nullopt,
            {{"paragraphs", std::nullopt, Schema::array(Schema::string(), 1, 3)},
             {"category", std::nullopt, Schema::choice("Category", std::nullopt, {"News", "Newsletter", "日本"})},
             {"tags", std::nullopt, Schema::array(std::move(tag), 3, 5)}}));
    }());
    return made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto state = grammar().start();
    std::size_t accepted = 0;
    for (; accepted < size; ++accepted) {
        // Advancing a copy leaves state at the last accepted byte, whatever a refused byte does to
        // the copy.
        auto next = state;
        if (!next.advance(data[accepted]))
            break;
        state = next;
    }
    const std::string_view text(reinterpret_cast<const char*>(data), accepted);
    if (state.isComplete()) {
        // With exceptions turned off, a parse failure comes back as a discarded value and reaches
        // the check below.
        const auto value = nlohmann::json::parse(text, nullptr, false);
        PELLORA_FUZZ_CHECK(!value.is_discarded());
        PELLORA_FUZZ_CHECK(value.size() == 3 && value["paragraphs"].size() >= 1 && value["paragraphs"].size() <= 3);
        const auto category = value["category"].get<std::string>();
        PELLORA_FUZZ_CHECK(category == "News" || category == "Newsletter" || category == "日本");
        PELLORA_FUZZ_CHECK(value["tags"].size() >= 3 && value["tags"].size() <= 5);
        for (const auto& tag : value["tags"])
            PELLORA_FUZZ_CHECK(tag["name"].is_string() && tag["aliases"].size() <= 5);
        return 0;
    }
    // Tries each byte value from the same state and stops at the first accepted one; none at all
    // would leave a decoder bound to this grammar stuck.
    bool goesOn = false;
    for (int byte = 0; byte < 256 && !goesOn; ++byte) {
        auto next = state;
        goesOn = next.advance(static_cast<std::uint8_t>(byte));
    }
    PELLORA_FUZZ_CHECK(goesOn);
    return 0;
}
