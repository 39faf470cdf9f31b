/*
 * Learns small BPE vocabularies from a built-in text and writes them as complete tokenizer
 * folders, three byte-level ones and one in the SentencePiece style. The text is split into words,
 * the words into symbols, and repeated merging of frequent pairs gives the merge list. The writers
 * then number the base symbols, the merged strings and the added tokens in that order, and the
 * configuration files refer to those numbers, so ids must be settled before any of them is
 * written. Nothing is carried over from one folder to the next, and sorted maps with fixed
 * tie-breaking make the result repeatable.
 */
#include "tools/tokenizer-fixtures/TokenizerFixtureWriter.h"

#include "inference/template/TokenizerUtf8.h"
#include "inference/tokenizer/ByteLevelAlphabet.h"

#include <nlohmann/json.hpp>
#include <unicode/uchar.h>

#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace pellora::fixtures {

namespace {

using Json = nlohmann::ordered_json;
using Symbols = std::vector<std::string>;

// The text the vocabularies are learned from: plain English and Japanese prose with numbers,
// contractions and punctuation, so that merges cover what the tests encode.
const char* const corpus = R"(The city council met on Tuesday to discuss the new library. It's the first public building
in the district since 1998, and the vote wasn't close: 7 members supported the plan and 2 opposed it.
Residents said they'd waited a long time for a quiet place to read, study and work. "We're grateful,"
said one teacher, who has lived there for 25 years. The library will open in March 2027 with 40,000
books, a children's room and free wireless access. Critics argued that the budget of 12.5 million
should have gone to roads, but the mayor replied that reading is the road to everything else.
Scientists reported that the river is cleaner than at any time in the last 30 years. The study, which
measured water quality at 120 sites, found fewer chemicals and more fish. They'll publish the full data
next month. The researchers don't expect the trend to continue without further investment.
今日は市議会が新しい図書館について話し合いました。図書館は二〇二七年三月に開館する予定です。
住民は静かに本を読める場所を長い間待っていたと話しています。建設費は十二億五千万円で、
道路の整備に使うべきだという意見もありました。市長は、読書はすべての道につながると答えました。
研究者によると、川の水は過去三十年で最もきれいになりました。調査では百二十か所の水質を測定し、
化学物質が減り、魚が増えたことがわかりました。来月、詳しいデータを公開する予定です。
東京、大阪、京都の図書館も利用者が増えています。新しい本と静かな部屋が人気です。)";

// True for kana and kanji as well as Latin letters, so Japanese text without spaces forms one long
// word up to the next punctuation mark.
bool isLetter(char32_t c)
{
    return u_isalpha(static_cast<UChar32>(c));
}
// Decimal digits only. The 〇 in 二〇二七 is a letter number in Unicode, neither letter nor digit here,
// so that run is cut into 二, 〇 and a word starting with 二七.
bool isDigit(char32_t c)
{
    return u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER;
}
bool isSpace(char32_t c)
{
    return u_isUWhiteSpace(static_cast<UChar32>(c));
}

// A rough word split for learning merges (the exact pre-tokenizer does not matter here).
std::vector<std::string> trainingWords(const std::string& text, bool spaceJoinsWord)
{
    // The words joined together give the text back, as each starts where the last ended. For "met
    // on" the result is "met", " on" with spaceJoinsWord and "met", " ", "on" without it. "It's"
    // gives "It", "'", "s".
    std::vector<std::string> words;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t start = pos;
        std::size_t probe = pos;
        char32_t c = TokenizerUtf8::next(text, probe);
        // A single space goes to the word after it: start stays on the space while c becomes the
        // next character, so the word's class is not whitespace. The size test keeps next from
        // reading past a final space, and a space before more whitespace stays in the whitespace
        // run.
        if (c == ' ' && spaceJoinsWord && probe < text.size()) {
            std::size_t after = probe;
            const char32_t following = TokenizerUtf8::next(text, after);
            if (!isSpace(following)) {
                pos = probe;
                c = following;
                probe = after;
            }
        }
        // Whatever is neither letter, digit nor space forms a fourth class, so the comma and
        // quotation mark after "grateful" stay together as one word.
        auto sameClass = [&](char32_t d) {
            if (isLetter(c))
                return isLetter(d);
            if (isDigit(c))
                return isDigit(d);
            if (isSpace(c))
                return isSpace(d);
            return !isLetter(d) && !isDigit(d) && !isSpace(d);
        };
        pos = probe;
        while (pos < text.size()) {
            // Decodes ahead on a copy of the position, so a character of another class is left for
            // the next word.
            std::size_t look = pos;
            const char32_t d = TokenizerUtf8::next(text, look);
            if (!sameClass(d))
                break;
            pos = look;
        }
        words.push_back(text.substr(start, pos - start));
    }
    return words;
}

// Cuts a word into the single characters that merging starts from. In byte-level words a character
// stands for one byte, so の begins as three symbols; in the SentencePiece words it is one.
Symbols codePointSymbols(const std::string& word)
{
    Symbols symbols;
    std::size_t pos = 0;
    while (pos < word.size()) {
        const std::size_t start = pos;
        TokenizerUtf8::next(word, pos);
        symbols.push_back(word.substr(start, pos - start));
    }
    return symbols;
}

// Greedy BPE learning: the most frequent adjacent pair (ties: the smaller pair) merges next.
std::vector<std::pair<std::string, std::string>> learnMerges(std::map<Symbols, int> words, std::size_t count)
{
    // The list order is the merge priority, and a later merge may build on an earlier one. From
    // "low" twice and "lo" once, (l, o) with count 3 comes first and (lo, w) with count 2 second;
    // then no pair is left, and the list ends short of the requested count.
    std::vector<std::pair<std::string, std::string>> merges;
    while (merges.size() < count) {
        // Counted anew each round, because a merge removes pairs and creates others around it. The
        // sorted map also fixes the order in which ties are met.
        std::map<std::pair<std::string, std::string>, int> pairs;
        for (const auto& [symbols, frequency] : words)
            for (std::size_t i = 0; i + 1 < symbols.size(); ++i)
                pairs[{symbols[i], symbols[i + 1]}] += frequency;
        const std::pair<std::string, std::string>* best = nullptr;
        // Starting at 1 means a pair must occur at least twice to be merged. The strict comparison
        // below keeps the first of equally frequent pairs, which is the smaller one in map order.
        int bestCount = 1;
        for (const auto& [pair, frequency] : pairs)
            if (frequency > bestCount) {
                best = &pair;
                bestCount = frequency;
            }
        if (!best)
            break;
        const auto merge = *best;
        merges.push_back(merge);
        // The symbol lists are map keys and cannot be changed in place, so each round builds a new
        // map.
        std::map<Symbols, int> next;
        for (const auto& [symbols, frequency] : words) {
            Symbols merged;
            for (std::size_t i = 0; i < symbols.size(); ++i) {
                // Replaces from left to right without overlap: merging (a, a) in a a a gives aa,
                // a. The extra ++i skips the right half that has just been used.
                if (i + 1 < symbols.size() && symbols[i] == merge.first && symbols[i + 1] == merge.second) {
                    merged.push_back(merge.first + merge.second);
                    ++i;
                } else {
                    merged.push_back(symbols[i]);
                }
            }
            next[merged] += frequency;
        }
        words = std::move(next);
    }
    return merges;
}

// With normalized false the token is looked for in the raw text, before the normalizer changes it.
// A token that is not special survives decoding that skips special tokens.
Json addedToken(int id, const std::string& content, bool special)
{
    return {{"id", id},        {"content", content},  {"single_word", false}, {"lstrip", false},
            {"rstrip", false}, {"normalized", false}, {"special", special}};
}

void writeJson(const std::filesystem::path& path, const Json& json)
{
    // Binary mode keeps the line ends the same on each platform. The folder must already exist, as
    // opening a file does not create it.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file)
        throw std::runtime_error("cannot write " + path.string());
    file << json.dump(2) << "\n";
}

// What sets one byte-level tokenizer apart from another. The table in writeTokenizerFixtures fills
// it by position, so a new or moved field must be changed there too.
struct Family {
    std::string folder;
    std::string splitPattern;
    bool nfc;
    // Written to the model as ignore_merges: a word that is itself in the vocabulary is then taken
    // whole, without applying merges.
    bool ignoreMerges;
    // Chooses between ["a", "b"] and "a b" as the spelling of a merge in the file.
    bool mergesAsPairs;
    std::vector<std::pair<std::string, bool>> addedTokens;  // content, special
    Json tokenizerConfig;
    // Positions in addedTokens, not ids, since the ids depend on how many merges are learned;
    // writeByteLevel translates them.
    Json generationEos;
    int configEos;  // index into addedTokens
    // Makes the tokenizer put the first added token before the text, so that entry must be the one
    // that begins a text.
    bool bosPostProcessor;
};

// The order of alternatives matters: contractions are tried before plain letters. Digits go in
// groups of up to three, so 1998 becomes 199 and 8. The part \s+(?!\S) leaves the last space of a
// run to the word after it: "a  b" gives "a", " ", " b".
const char* const llama3Pattern
    = R"((?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\r\n\p{L}\p{N}]?\p{L}+|\p{N}{1,3}| ?[^\s\p{L}\p{N}]+[\r\n]*|\s*[\r\n]+|\s+(?!\S)|\s+)";
// Differs from the pattern above in the digits alone: each is a piece of its own, so 1998 becomes
// four pieces.
const char* const qwenPattern
    = R"((?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\r\n\p{L}\p{N}]?\p{L}+|\p{N}| ?[^\s\p{L}\p{N}]+[\r\n]*|\s*[\r\n]+|\s+(?!\S)|\s+)";

// Takes a system text from the first message only and leaves it out when it is blank after
// trimming; a system message further on raises an exception. The trim filter binds tighter than ~,
// so it acts on the content and not on the joined markers.
const char* const llama3Template = R"({{- bos_token }}
{%- if messages[0]['role'] == 'system' %}
    {%- set system_text = messages[0]['content'] | trim %}
    {%- set turns = messages[1:] %}
{%- else %}
    {%- set system_text = '' %}
    {%- set turns = messages %}
{%- endif %}
{%- if system_text %}
    {{- '<|start_header_id|>system<|end_header_id|>\n\n' ~ system_text ~ '<|eot_id|>' }}
{%- endif %}
{%- for turn in turns %}
    {%- if turn.role not in ['user', 'assistant'] %}
        {{- raise_exception('Unexpected role ' ~ turn.role) }}
    {%- endif %}
    {{- '<|start_header_id|>' ~ turn.role ~ '<|end_header_id|>\n\n' ~ turn.content | trim ~ '<|eot_id|>' }}
{%- endfor %}
{%- if add_generation_prompt %}
    {{- '<|start_header_id|>assistant<|end_header_id|>\n\n' }}
{%- endif %}
)";

// The tags carry no minus signs, so the line breaks and indentation around them vanish only when
// the renderer sets trim_blocks and lstrip_blocks. A conversation that does not open with a system
// message gets the default one.
const char* const qwen2Template = R"({% for message in messages %}
    {% if loop.first and message['role'] != 'system' %}
<|im_start|>system
You are a helpful assistant.<|im_end|>
    {% endif %}
<|im_start|>{{ message['role'] }}
{{ message['content'] }}<|im_end|>
{% endfor %}
{% if add_generation_prompt %}
<|im_start|>assistant
{% endif %}
)";

// Keeps an assistant's reasoning only after the last user message. For user, assistant, user,
// assistant the backward loop sets last_user to 2, so the reasoning at position 1 is dropped and
// that at 3 is kept. The position lives in a namespace because a plain set inside a Jinja loop is
// lost when the iteration ends. Content given as a list contributes just its text parts, and
// enable_thinking=false opens the answer with an empty think block.
const char* const qwen3Template = R"({%- macro text_of(content) -%}
    {%- if content is string -%}
        {{- content -}}
    {%- elif content is iterable and content is not mapping -%}
        {%- for part in content -%}
            {%- if part is mapping and part.type == 'text' -%}
                {{- part.text -}}
            {%- endif -%}
        {%- endfor -%}
    {%- endif -%}
{%- endmacro -%}
{%- set state = namespace(last_user=-1) %}
{%- for message in messages[::-1] %}
    {%- set position = messages|length - 1 - loop.index0 %}
    {%- if state.last_user < 0 and message.role == 'user' %}
        {%- set state.last_user = position %}
    {%- endif %}
{%- endfor %}
{%- if messages|length > 0 and messages[0].role == 'system' %}
    {{- '<|im_start|>system\n' + text_of(messages[0].content) | trim + '<|im_end|>\n' }}
{%- endif %}
{%- for message in messages %}
    {%- set body = text_of(message.content) %}
    {%- if message.role == 'system' %}
        {%- if not loop.first %}
            {{- raise_exception('A system message may only open the conversation.') }}
        {%- endif %}
    {%- elif message.role == 'user' %}
        {{- '<|im_start|>user\n' + body + '<|im_end|>\n' }}
    {%- elif message.role == 'assistant' %}
        {%- set thought = '' %}
        {%- if message.reasoning_content is string %}
            {%- set thought = message.reasoning_content %}
        {%- elif '</think>' in body %}
            {%- set thought = body.split('</think>')[0].rstrip('\n').split('<think>')[-1].lstrip('\n') %}
            {%- set body = body.split('</think>')[-1].lstrip('\n') %}
        {%- endif %}
        {%- if loop.index0 > state.last_user and thought %}
            {{- '<|im_start|>assistant\n<think>\n' + thought.strip('\n') + '\n</think>\n\n' + body.lstrip('\n') }}
        {%- else %}
            {{- '<|im_start|>assistant\n' + body }}
        {%- endif %}
        {{- '<|im_end|>\n' }}
    {%- else %}
        {{- raise_exception('Unknown role: ' ~ message.role) }}
    {%- endif %}
{%- endfor %}
{%- if add_generation_prompt %}
    {{- '<|im_start|>assistant\n' }}
    {%- if enable_thinking is defined and enable_thinking is false %}
        {{- '<think>\n\n</think>\n\n' }}
    {%- endif %}
{%- endif %}
)";

// Even positions must hold user messages and odd ones must not: two user messages in a row fail at
// index 1. Assistant turns are written under the name model.
const char* const turnTemplate = R"({{ bos_token }}
{%- for message in messages %}
    {%- if message['role'] == 'system' %}
        {{- raise_exception('This model does not take a system message.') }}
    {%- endif %}
    {%- if (message['role'] == 'user') != (loop.index0 is even) %}
        {{- raise_exception('User and model turns must alternate, starting with the user.') }}
    {%- endif %}
    {%- set speaker = 'model' if message['role'] == 'assistant' else 'user' %}
    {{- '<start_of_turn>' ~ speaker ~ '\n' ~ message['content'] | trim ~ '<end_of_turn>\n' }}
{%- endfor %}
{%- if add_generation_prompt %}
    {{- '<start_of_turn>model\n' }}
{%- endif %}
)";

Json mergesJson(const std::vector<std::pair<std::string, std::string>>& merges, bool asPairs)
{
    // A merge's rank is its place in this list, so the learned order is kept. The joined form can
    // be split again because no symbol contains a space: the byte alphabet and the SentencePiece
    // mark both replace it.
    Json list = Json::array();
    for (const auto& [left, right] : merges) {
        if (asPairs)
            list.push_back(Json::array({left, right}));
        else
            list.push_back(left + " " + right);
    }
    return list;
}

void writeByteLevel(const std::filesystem::path& root, const Family& family)
{
    const auto& alphabet = ByteLevelAlphabet::shared();
    std::map<Symbols, int> words;
    // Repeated words add to one entry, so a pair's count later reflects how often its words occur.
    // The space before a word is kept as part of it, as the split patterns also do.
    for (const auto& word : trainingWords(corpus, true))
        words[codePointSymbols(alphabet.encode(word))] += 1;
    const auto merges = learnMerges(words, 420);

    Json vocab = Json::object();
    int nextId = 0;
    // Bytes take ids 0 to 255, so any text can be encoded. The model depends on that, as its
    // unk_token is null.
    for (int byte = 0; byte < 256; ++byte)
        vocab[alphabet.character(static_cast<unsigned char>(byte))] = nextId++;
    // Two merges can produce the same string, such as a + bc and ab + c. It keeps its first id,
    // and no number is used up for the second.
    for (const auto& [left, right] : merges)
        if (!vocab.contains(left + right))
            vocab[left + right] = nextId++;
    Json added = Json::array();
    std::vector<int> addedIds;
    // Added tokens follow the merged strings and are not entered in vocab. If the merges add m new
    // strings, the first token gets 256 + m. addedIds runs parallel to addedTokens, so a position
    // in one is valid in the other.
    for (const auto& [content, special] : family.addedTokens) {
        added.push_back(addedToken(nextId, content, special));
        addedIds.push_back(nextId++);
    }

    Json postProcessor
        = {{"type", "ByteLevel"}, {"add_prefix_space", false}, {"trim_offsets", false}, {"use_regex", false}};
    // A single text becomes bos A, a pair bos A bos B with type 1 for the second half. Both
    // processors sit in a Sequence, so the ByteLevel step still runs.
    if (family.bosPostProcessor) {
        const std::string bos = family.addedTokens[0].first;
        Json templateProcessing
            = {{"type", "TemplateProcessing"},
               {"single",
                Json::array({{{"SpecialToken", {{"id", bos}, {"type_id", 0}}}},
                             {{"Sequence", {{"id", "A"}, {"type_id", 0}}}}})},
               {"pair",
                Json::array({{{"SpecialToken", {{"id", bos}, {"type_id", 0}}}},
                             {{"Sequence", {{"id", "A"}, {"type_id", 0}}}},
                             {{"SpecialToken", {{"id", bos}, {"type_id", 1}}}},
                             {{"Sequence", {{"id", "B"}, {"type_id", 1}}}}})},
               {"special_tokens",
                {{bos, {{"id", bos}, {"ids", Json::array({addedIds[0]})}, {"tokens", Json::array({bos})}}}}}};
        postProcessor = {{"type", "Sequence"}, {"processors", Json::array({postProcessor, templateProcessing})}};
    }
    // Split alone decides where words end; the ByteLevel step after it has use_regex false, so it
    // maps bytes to characters without splitting again. A family without NFC gets a null
    // normalizer.
    Json tokenizer = {
        {"version", "1.0"},
        {"truncation", nullptr},
        {"padding", nullptr},
        {"added_tokens", added},
        {"normalizer", family.nfc ? Json{{"type", "NFC"}} : Json()},
        {"pre_tokenizer",
         {{"type", "Sequence"},
          {"pretokenizers",
           Json::array(
               {{{"type", "Split"},
                 {"pattern", {{"Regex", family.splitPattern}}},
                 {"behavior", "Isolated"},
                 {"invert", false}},
                {{"type", "ByteLevel"}, {"add_prefix_space", false}, {"trim_offsets", true}, {"use_regex", false}}})}}},
        {"post_processor", postProcessor},
        {"decoder", {{"type", "ByteLevel"}, {"add_prefix_space", true}, {"trim_offsets", true}, {"use_regex", true}}},
        {"model",
         {{"type", "BPE"},
          {"dropout", nullptr},
          {"unk_token", nullptr},
          {"continuing_subword_prefix", nullptr},
          {"end_of_word_suffix", nullptr},
          {"fuse_unk", false},
          {"byte_fallback", false},
          {"ignore_merges", family.ignoreMerges},
          {"vocab", vocab},
          {"merges", mergesJson(merges, family.mergesAsPairs)}}}};

    const auto folder = root / family.folder;
    std::filesystem::create_directories(folder);
    writeJson(folder / "tokenizer.json", tokenizer);
    writeJson(folder / "tokenizer_config.json", family.tokenizerConfig);
    Json generationEos = Json::array();
    for (const int index : family.generationEos)
        generationEos.push_back(addedIds[index]);
    // A single end token is written as a plain number and several as a list, so the fixtures
    // contain both shapes: qwen3 has the number, llama3 and qwen2 the list.
    writeJson(folder / "generation_config.json",
              {{"eos_token_id", generationEos.size() == 1 ? generationEos[0] : generationEos}});
    // This end token may differ from the one in the other files: llama3 names its second added
    // token here, while tokenizer_config.json names the fifth.
    writeJson(folder / "config.json", {{"model_type", family.folder}, {"eos_token_id", addedIds[family.configEos]}});
}

void writeSentencePiece(const std::filesystem::path& root)
{
    // Stands for a space inside the tokens: the normalizer puts it in and the decoder turns it
    // back into a space.
    const std::string mark = "\xE2\x96\x81";
    std::map<Symbols, int> words;
    std::map<std::string, int> characterCounts;
    std::string text = corpus;
    // Spaces become words of their own here and are skipped, as the mark put before each remaining
    // word takes their place. Punctuation gets the mark too.
    for (auto& word : trainingWords(text, false)) {
        if (word.find_first_not_of(" \n") == std::string::npos)
            continue;
        const auto symbols = codePointSymbols(mark + word);
        for (const auto& symbol : symbols)
            characterCounts[symbol] += 1;
        words[symbols] += 1;
    }
    // Characters seen only once stay out of the vocabulary, so they reach the model as bytes.
    Json vocab = Json::object();
    // These three must come first: their ids 0, 1 and 2 are written as literals in the added
    // tokens, the post-processor and the configuration files below. The 256 byte tokens follow as
    // 3 to 258, so <0x41> is 3 + 65 = 68.
    int nextId = 0;
    for (const char* special : {"<unk>", "<s>", "</s>"})
        vocab[special] = nextId++;
    for (int byte = 0; byte < 256; ++byte) {
        // A name such as <0x41> takes six characters and the terminating zero, which fits into
        // eight.
        char name[8];
        std::snprintf(name, sizeof name, "<0x%02X>", byte);
        vocab[name] = nextId++;
    }
    for (const auto& [character, count] : characterCounts)
        if (count >= 2)
            vocab[character] = nextId++;
    // Merges are learned just from words whose symbols all have an id, so both halves of a merge
    // are in the vocabulary. One rare character excludes its whole word, including the other pairs
    // in it.
    std::map<Symbols, int> known;
    for (const auto& [symbols, frequency] : words) {
        bool allKnown = true;
        for (const auto& symbol : symbols)
            allKnown = allKnown && vocab.contains(symbol);
        if (allKnown)
            known[symbols] += frequency;
    }
    const auto merges = learnMerges(known, 300);
    for (const auto& [left, right] : merges)
        if (!vocab.contains(left + right))
            vocab[left + right] = nextId++;
    // The first three repeat ids already in vocab and must agree with them. The two turn markers
    // take the next free numbers and are listed here alone.
    Json added = Json::array({addedToken(0, "<unk>", true), addedToken(1, "<s>", true), addedToken(2, "</s>", true)});
    const int startOfTurn = nextId++, endOfTurn = nextId++;
    added.push_back(addedToken(startOfTurn, "<start_of_turn>", true));
    added.push_back(addedToken(endOfTurn, "<end_of_turn>", true));

    // The normalizer turns "a b" into a marked text with a mark before a and before b, and without
    // a pre-tokenizer the model sees it as one piece. Decoding reverses this in a fixed order:
    // marks to spaces, byte tokens to characters, all pieces fused, then one leading space
    // stripped. Stripping before the fusion would take a space from each piece. With
    // byte_fallback, a character outside the vocabulary is encoded as its UTF-8 bytes.
    Json tokenizer = {
        {"version", "1.0"},
        {"truncation", nullptr},
        {"padding", nullptr},
        {"added_tokens", added},
        {"normalizer",
         {{"type", "Sequence"},
          {"normalizers",
           Json::array({{{"type", "Prepend"}, {"prepend", mark}},
                        {{"type", "Replace"}, {"pattern", {{"String", " "}}}, {"content", mark}}})}}},
        {"pre_tokenizer", nullptr},
        {"post_processor",
         {{"type", "TemplateProcessing"},
          {"single",
           Json::array(
               {{{"SpecialToken", {{"id", "<s>"}, {"type_id", 0}}}}, {{"Sequence", {{"id", "A"}, {"type_id", 0}}}}})},
          {"pair",
           Json::array({{{"SpecialToken", {{"id", "<s>"}, {"type_id", 0}}}},
                        {{"Sequence", {{"id", "A"}, {"type_id", 0}}}},
                        {{"SpecialToken", {{"id", "<s>"}, {"type_id", 1}}}},
                        {{"Sequence", {{"id", "B"}, {"type_id", 1}}}}})},
          {"special_tokens", {{"<s>", {{"id", "<s>"}, {"ids", Json::array({1})}, {"tokens", Json::array({"<s>"})}}}}}}},
        {"decoder",
         {{"type", "Sequence"},
          {"decoders",
           Json::array({{{"type", "Replace"}, {"pattern", {{"String", mark}}}, {"content", " "}},
                        {{"type", "ByteFallback"}},
                        {{"type", "Fuse"}},
                        {{"type", "Strip"}, {"content", " "}, {"start", 1}, {"stop", 0}}})}}},
        {"model",
         {{"type", "BPE"},
          {"dropout", nullptr},
          {"unk_token", "<unk>"},
          {"continuing_subword_prefix", nullptr},
          {"end_of_word_suffix", nullptr},
          {"fuse_unk", true},
          {"byte_fallback", true},
          {"ignore_merges", false},
          {"vocab", vocab},
          {"merges", mergesJson(merges, false)}}}};
    const auto folder = root / "sentencepiece";
    std::filesystem::create_directories(folder);
    writeJson(folder / "tokenizer.json", tokenizer);
    // The bos_token is written as an object and the eos_token as a plain string, so a reader of
    // this file meets both forms.
    writeJson(folder / "tokenizer_config.json",
              {{"add_bos_token", true},
               {"add_eos_token", false},
               {"bos_token", {{"__type", "AddedToken"}, {"content", "<s>"}}},
               {"eos_token", "</s>"},
               {"unk_token", "<unk>"},
               {"pad_token", nullptr},
               {"chat_template", turnTemplate}});
    // The chat template closes each turn with <end_of_turn>, so generation has to stop there as
    // well as at </s>. The list is the one place that says so: config.json below names 2 alone.
    writeJson(folder / "generation_config.json", {{"bos_token_id", 1}, {"eos_token_id", Json::array({2, endOfTurn})}});
    writeJson(folder / "config.json", {{"model_type", "llama"}, {"eos_token_id", 2}});
}

}  // namespace

// Creates the folders under root where needed and overwrites files already there. A failure throws
// and leaves the folders written before it in place.
void writeTokenizerFixtures(const std::filesystem::path& root)
{
    const std::vector<std::pair<std::string, bool>> qwenTokens
        = {{"<|endoftext|>", true}, {"<|im_start|>", true}, {"<|im_end|>", true}};
    // The two extra tokens go at the end, so positions 0 to 2 mean the same for both qwen
    // families. They are not special, so decoding that skips special tokens keeps the reasoning
    // tags.
    auto qwen3Tokens = qwenTokens;
    qwen3Tokens.emplace_back("<think>", false);
    qwen3Tokens.emplace_back("</think>", false);
    // The three flags after the pattern are nfc, ignoreMerges and mergesAsPairs. The numbers
    // further down are positions in the token list just above them: for llama3, 1 and 4 are
    // <|end_of_text|> and <|eot_id|>; for qwen2, 2 and 0 are <|im_end|> and <|endoftext|>.
    // Inserting a token before others shifts these positions.
    const Family families[] = {
        {"llama3",
         llama3Pattern,
         false,
         true,
         false,
         {{"<|begin_of_text|>", true},
          {"<|end_of_text|>", true},
          {"<|start_header_id|>", true},
          {"<|end_header_id|>", true},
          {"<|eot_id|>", true}},
         {{"bos_token", "<|begin_of_text|>"}, {"eos_token", "<|eot_id|>"}, {"chat_template", llama3Template}},
         Json::array({1, 4}),
         1,
         true},
        {"qwen2",
         qwenPattern,
         true,
         false,
         false,
         qwenTokens,
         {{"bos_token", nullptr},
          {"eos_token", "<|im_end|>"},
          {"pad_token", "<|endoftext|>"},
          {"chat_template", qwen2Template}},
         Json::array({2, 0}),
         0,
         false},
        {"qwen3",
         qwenPattern,
         true,
         false,
         true,
         qwen3Tokens,
         {{"bos_token", nullptr},
          {"eos_token", "<|im_end|>"},
          {"pad_token", "<|endoftext|>"},
          {"chat_template", qwen3Template}},
         Json::array({2}),
         0,
         false},
    };
    for (const auto& family : families)
        writeByteLevel(root, family);
    writeSentencePiece(root);
}

}  // namespace pellora::fixtures
