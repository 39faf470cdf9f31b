/*
 * Loads a tokenizer from a model folder's files, encodes text to token ids and decodes ids back to
 * text. loadFolder fills a local Tokenizer in a fixed order, because the configuration step looks
 * up ids in tables that the tokenizer.json step has built, and then hands it out as const.
 * Encoding runs through encodeText: the text is cut at added tokens, and the stretches between
 * them pass through the normalizer, the pre-tokenizer and the BPE model. A byte-by-byte trust mask
 * decides where added tokens may match. Chat rendering supplies that mask through its segments, so
 * template text and message content reach the same encoder with different rights.
 */
#include "inference/tokenizer/Tokenizer.h"

#include "inference/tokenizer/EosTokenIds.h"

#include "inference/template/ChatTemplateError.h"
#include "inference/template/TokenizerUtf8.h"
#include "inference/tokenizer/TokenizerFile.h"
#include "inference/tokenizer/TokenizerJson.h"

#include <algorithm>
#include <climits>
#include <fstream>
#include <limits>
#include <stdexcept>

namespace pellora {

namespace {

// The whole file; a file over `maximumBytes` is refused before it is read.
std::optional<std::string> readFile(const std::filesystem::path& path, bool required,
                                    std::streamoff maximumBytes = std::numeric_limits<std::streamoff>::max())
{
    // Binary mode keeps the byte count equal to the size measured below.
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        // A file that exists but cannot be opened throws even when it is optional, so nullopt
        // means that there is no such file.
        if (required || std::filesystem::exists(path))
            throw TokenizerError(TokenizerError::Case::missingFile, path.filename().string() + " cannot be read");
        return std::nullopt;
    }
    // One read into a buffer of the file's size: tokenizer.json files run to tens of megabytes.
    std::string bytes;
    file.seekg(0, std::ios::end);
    const auto size = file.tellg();
    // The size is checked before the buffer is allocated, so an oversized file costs no memory.
    if (size > maximumBytes)
        throw TokenizerError(TokenizerError::Case::invalidFile,
                             path.filename().string() + " is larger than " + std::to_string(maximumBytes) + " bytes");
    file.seekg(0, std::ios::beg);
    if (size > 0) {
        bytes.resize(static_cast<std::size_t>(size));
        file.read(bytes.data(), size);
        // Shrinks the buffer to what was really read, so that a short read leaves no trailing zero
        // bytes.
        bytes.resize(static_cast<std::size_t>(file.gcount()));
    }
    if (file.bad())
        throw TokenizerError(TokenizerError::Case::missingFile, path.filename().string() + " cannot be read");
    return bytes;
}

// Passes on nullopt for an absent optional file, and turns a parse failure into invalidFile with
// the file's name in the message.
std::optional<nlohmann::json> readJson(const std::filesystem::path& path, bool required,
                                       std::streamoff maximumBytes = std::numeric_limits<std::streamoff>::max())
{
    const auto bytes = readFile(path, required, maximumBytes);
    if (!bytes)
        return std::nullopt;
    try {
        return nlohmann::json::parse(*bytes);
    } catch (const nlohmann::json::exception&) {
        throw TokenizerError(TokenizerError::Case::invalidFile, path.filename().string() + " is not valid JSON");
    }
}

// A special-token entry of tokenizer_config.json: a string, or an object with "content".
std::optional<std::string> tokenText(const nlohmann::json& config, const char* key)
{
    const auto& value = TokenizerJson::member(config, key);
    if (value.is_string())
        return value.get<std::string>();
    if (value.is_object())
        return TokenizerJson::string(value, "content");
    // Null means that the configuration names no such token, which is not an error. Other shapes,
    // such as a number, throw below.
    if (value.is_null())
        return std::nullopt;
    throw TokenizerError(TokenizerError::Case::invalidFile,
                         std::string("\"") + key + "\" is neither a string nor a token");
}

// A token id as the files write it: a JSON integer that fits a non-negative 32-bit id.
std::int32_t tokenId(const nlohmann::json& id, const std::string& what)
{
    // Signed and unsigned values are tested apart, because a huge unsigned value read as int64
    // could turn negative. For example, 2147483647 passes, while 2147483648, -1 and 5.0 are
    // refused.
    if (!id.is_number_integer()
        || (id.is_number_unsigned() ? id.get<std::uint64_t>() > INT32_MAX
                                    : id.get<std::int64_t>() < 0 || id.get<std::int64_t>() > INT32_MAX))
        throw TokenizerError(TokenizerError::Case::invalidFile, what + " is not a token id");
    return id.get<std::int32_t>();
}

// Appends the ids that `ids` does not hold yet and keeps the order of first appearance. With {2}
// already collected, a file that lists 7 and 2 gives {2, 7}.
void addEosIds(const nlohmann::json& config, std::vector<std::int32_t>& ids)
{
    try {
        for (const auto id : readEosTokenIds(config))
            if (std::find(ids.begin(), ids.end(), id) == ids.end())
                ids.push_back(id);
    } catch (const std::invalid_argument& error) {
        throw TokenizerError(TokenizerError::Case::invalidFile, error.what());
    }
}

// Looks at the byte just before `pos`, or at the byte at `pos` itself. The edges of the text count
// as non-word. Bytes from 0x80 up belong to multi-byte UTF-8 characters, so a non-ASCII neighbour
// counts as a word character whatever it is.
bool isWordCharacter(std::string_view text, std::size_t pos, bool before)
{
    if (before ? pos == 0 : pos >= text.size())
        return false;
    const unsigned char c = static_cast<unsigned char>(text[before ? pos - 1 : pos]);
    return c >= 0x80 || std::isalnum(c) || c == '_';
}

}  // namespace

// Wraps loadFolder so that JSON, template and conversion failures reach the caller as
// TokenizerError. Exceptions outside these families, such as std::bad_alloc, pass through
// unchanged.
std::shared_ptr<const Tokenizer> Tokenizer::load(const std::filesystem::path& folder)
{
    try {
        return loadFolder(folder);
    } catch (const nlohmann::json::exception& error) {
        // A value of the wrong shape somewhere the typed reads do not guard.
        throw TokenizerError(TokenizerError::Case::invalidFile, std::string("unexpected value: ") + error.what());
    } catch (const ChatTemplateError& error) {
        // An unsupported template feature stays distinct from a malformed file; the other template
        // errors become invalidFile.
        throw TokenizerError(error.errorCase() == ChatTemplateError::Case::unsupported
                                 ? TokenizerError::Case::unsupported
                                 : TokenizerError::Case::invalidFile,
                             "chat_template: " + error.detail());
    } catch (const std::logic_error& error) {
        // std::out_of_range and its kin from a conversion the reads above do not guard: the
        // file is at fault, not the program.
        throw TokenizerError(TokenizerError::Case::invalidFile, std::string("unexpected value: ") + error.what());
    }
}

std::shared_ptr<const Tokenizer> Tokenizer::loadFolder(const std::filesystem::path& folder)
{
    // With `required` true, readFile returns a value or throws, so the dereference has a value to
    // read.
    auto file = TokenizerFile::parse(*readFile(folder / "tokenizer.json", true));
    const auto& added = TokenizerJson::member(file.json, "added_tokens");
    // Only the BPE tables are moved out of `file`. `added` refers into file.json, which must stay
    // alive for the loading step below.
    Tokenizer tokenizer(BpeModel::fromTables(TokenizerJson::member(file.json, "model"), std::move(file.bpe),
                                             added.is_array() ? added.size() : 0));
    // Must run before loadConfig, which looks up the BOS id among the added tokens and edits the
    // prefix that this step collects.
    tokenizer.loadTokenizerJson(file.json);
    const auto config
        = readJson(folder / "tokenizer_config.json", false, std::streamoff(Tokenizer::maximumConfigBytes));
    if (config)
        tokenizer.loadConfig(*config);
    // A template of its own beside the configuration replaces the configuration's.
    if (const auto source
        = readFile(folder / "chat_template.jinja", false, std::streamoff(Tokenizer::maximumConfigBytes));
        source && !source->empty())
        tokenizer.chatTemplate_ = ChatTemplate::parse(*source);
    // The order of these sources sets the order of eosTokenIds_: generation_config.json first,
    // then config.json, then the configured EOS token.
    if (const auto generation = readJson(folder / "generation_config.json", false))
        addEosIds(*generation, tokenizer.eosTokenIds_);
    if (const auto model = readJson(folder / "config.json", false))
        addEosIds(*model, tokenizer.eosTokenIds_);
    // The EOS token is known by its text, so it needs a lookup. A text that no table knows adds
    // nothing, and an id already collected is not added twice.
    if (tokenizer.eosToken_) {
        if (const auto id = tokenizer.tokenToId(*tokenizer.eosToken_); id
            && std::find(tokenizer.eosTokenIds_.begin(), tokenizer.eosTokenIds_.end(), *id)
                == tokenizer.eosTokenIds_.end())
            tokenizer.eosTokenIds_.push_back(*id);
    }
    // make_shared constructs from outside the class, so it needs the public move constructor; the
    // constructor that takes a model is private.
    return std::make_shared<const Tokenizer>(std::move(tokenizer));
}

// Sets up the text pipeline, the added-token tables and the fixed ids around an encoding. It
// appends to its tables, so it is meant to run once on a fresh tokenizer.
void Tokenizer::loadTokenizerJson(const nlohmann::json& json)
{
    normalizer_ = TokenizerNormalizer::fromJson(TokenizerJson::member(json, "normalizer"));
    preTokenizer_ = TokenizerPreTokenizer::fromJson(TokenizerJson::member(json, "pre_tokenizer"));
    decoder_ = TokenizerDecoder::fromJson(TokenizerJson::member(json, "decoder"));
    for (const auto& entry : TokenizerJson::member(json, "added_tokens")) {
        const auto& id = TokenizerJson::member(entry, "id");
        const std::string content = TokenizerJson::string(entry, "content");
        // Empty content must be refused: the first byte is used as a table index below, and an
        // empty token would match everywhere without moving the scan forward.
        if (!id.is_number_integer() || content.empty())
            throw TokenizerError(TokenizerError::Case::invalidFile, "an added token lacks its id or content");
        addedTokens_.push_back(
            {content, tokenId(id, "the id of added token \"" + content + "\""),
             TokenizerJson::boolean(entry, "special", false), TokenizerJson::boolean(entry, "lstrip", false),
             TokenizerJson::boolean(entry, "rstrip", false), TokenizerJson::boolean(entry, "single_word", false)});
    }
    // Longest first lets findAddedTokens stop at its first hit: with "<a>" and "<a>b" both listed,
    // the text "<a>b" yields the longer one. The sort must come before the tables below, which
    // store positions in the sorted vector.
    std::stable_sort(addedTokens_.begin(), addedTokens_.end(),
                     [](const AddedToken& a, const AddedToken& b) { return a.content.size() > b.content.size(); });
    for (std::size_t i = 0; i < addedTokens_.size(); ++i) {
        // If two entries share an id, the one later in the sorted order is the one that decoding
        // shows.
        addedById_[addedTokens_[i].id] = i;
        addedByFirstByte_[static_cast<unsigned char>(addedTokens_[i].content[0])].push_back(i);
    }

    // Post-processor: only the fixed tokens around a single sequence matter for encoding.
    std::vector<const nlohmann::json*> processors;
    const auto& post = TokenizerJson::member(json, "post_processor");
    if (TokenizerJson::type(post) == "Sequence")
        for (const auto& part : TokenizerJson::member(post, "processors"))
            processors.push_back(&part);
    else if (!post.is_null())
        processors.push_back(&post);
    // ByteLevel adds no ids here, so it is skipped. An unknown type throws, since ignoring it
    // could silently drop tokens that the model expects.
    for (const auto* processor : processors) {
        const std::string type = TokenizerJson::type(*processor);
        if (type == "ByteLevel")
            continue;
        if (type != "TemplateProcessing")
            throw TokenizerError(TokenizerError::Case::unsupported, "post_processor type \"" + type + "\"");
        // Pieces before the "Sequence" entry go to prefixIds_ and pieces after it to suffixIds_. A
        // template of <s>, Sequence, </s> gives the id of <s> as prefix and the id of </s> as
        // suffix.
        bool afterSequence = false;
        for (const auto& piece : TokenizerJson::member(*processor, "single")) {
            if (piece.contains("Sequence")) {
                afterSequence = true;
                continue;
            }
            const std::string name = TokenizerJson::string(TokenizerJson::member(piece, "SpecialToken"), "id");
            // The piece only names the token; its ids stand in the processor's own
            // "special_tokens" table, and one name may stand for several ids.
            const auto& ids = TokenizerJson::member(
                TokenizerJson::member(TokenizerJson::member(*processor, "special_tokens"), name.c_str()), "ids");
            if (!ids.is_array() || ids.empty())
                throw TokenizerError(TokenizerError::Case::invalidFile,
                                     "post_processor token \"" + name + "\" has no ids");
            for (const auto& id : ids)
                (afterSequence ? suffixIds_ : prefixIds_)
                    .push_back(tokenId(id, "post_processor token \"" + name + "\""));
        }
    }
}

// Reads the named special tokens, adjusts the BOS prefix and picks the chat template. The token
// texts come first because the BOS step needs bosToken_.
void Tokenizer::loadConfig(const nlohmann::json& config)
{
    bosToken_ = tokenText(config, "bos_token");
    eosToken_ = tokenText(config, "eos_token");
    unknownToken_ = tokenText(config, "unk_token");
    padToken_ = tokenText(config, "pad_token");
    // An explicit add_bos_token decides whether the BOS token opens an encoding.
    const auto& addBos = TokenizerJson::member(config, "add_bos_token");
    // A missing or non-boolean setting leaves the post-processor's prefix as it is.
    if (addBos.is_boolean() && bosToken_) {
        if (const auto bosId = tokenToId(*bosToken_)) {
            // Erasing before inserting gives exactly one BOS when the setting is true, even if the
            // post-processor already added it: with BOS id 1, {1} becomes {} and then {1}. When
            // the setting is false, the prefix stays without it.
            std::erase(prefixIds_, *bosId);
            if (addBos.get<bool>())
                prefixIds_.insert(prefixIds_.begin(), *bosId);
        }
    }
    const auto& source = TokenizerJson::member(config, "chat_template");
    std::string templateText;
    if (source.is_string()) {
        templateText = source.get<std::string>();
    } else if (source.is_array()) {
        // In a list of named templates only "default" is used, and the last one of that name wins.
        // A list without it leaves the text empty.
        for (const auto& named : source)
            if (TokenizerJson::string(named, "name") == "default")
                templateText = TokenizerJson::string(named, "template");
    } else if (!source.is_null()) {
        throw TokenizerError(TokenizerError::Case::invalidFile, "chat_template is neither a string nor a list");
    }
    // With no text, chatTemplate_ is not set here, and renderChat throws unless
    // chat_template.jinja supplies one.
    if (!templateText.empty())
        chatTemplate_ = ChatTemplate::parse(templateText);
}

// Returns matches in ascending order that do not overlap. `trusted` must hold one flag for each
// byte of `text`.
std::vector<Tokenizer::Match> Tokenizer::findAddedTokens(std::string_view text, const std::vector<bool>& trusted) const
{
    std::vector<Match> matches;
    if (addedTokens_.empty())
        return matches;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const AddedToken* best = nullptr;
        if (trusted[pos]) {
            for (const std::size_t index : addedByFirstByte_[static_cast<unsigned char>(text[pos])]) {
                const AddedToken& token = addedTokens_[index];  // longest first: the first hit is the longest
                // Near the end of the text, compare sees only the bytes that remain, so a token
                // cut off there does not match.
                if (text.compare(pos, token.content.size(), token.content) != 0)
                    continue;
                const std::size_t end = pos + token.content.size();
                // One untrusted byte is enough to reject a token, so a token cannot be pieced
                // together across a segment border. A shorter candidate at the same place may
                // still match.
                if (std::find(trusted.begin() + pos, trusted.begin() + end, false) != trusted.begin() + end)
                    continue;
                if (token.singleWord && (isWordCharacter(text, pos, true) || isWordCharacter(text, end, false)))
                    continue;
                best = &token;
                break;
            }
        }
        if (!best) {
            ++pos;
            continue;
        }
        std::size_t begin = pos, end = pos + best->content.size();
        // Whitespace already taken by the previous match must not be taken again, so lstrip stops
        // at that match's end. In "a  <x>" with lstrip, begin moves from 3 back to 1, and the
        // stretch before the match is just "a".
        const std::size_t floor = matches.empty() ? 0 : matches.back().end;
        if (best->lstrip)
            while (begin > floor && std::isspace(static_cast<unsigned char>(text[begin - 1])))
                --begin;
        if (best->rstrip)
            while (end < text.size() && std::isspace(static_cast<unsigned char>(text[end])))
                ++end;
        matches.push_back({begin, end, best->id});
        // Added tokens are never empty, so this moves the scan forward.
        pos = end;
    }
    return matches;
}

// Encodes text that holds no recognised added token and appends the ids to `out`. `atStart` tells
// the pre-tokenizer whether the stretch opens the whole text.
void Tokenizer::encodeStretch(std::string_view stretch, bool atStart, std::vector<std::int32_t>& out) const
{
    if (stretch.empty())
        return;
    const std::string normalized = normalizer_.normalize(std::string(stretch));
    for (const auto& word : preTokenizer_.split(normalized, atStart))
        model_.encodeWord(word, out);
}

// The common path of both encode overloads. A null `trusted` turns added-token matching off
// altogether.
std::vector<std::int32_t> Tokenizer::encodeText(std::string_view rawText, const std::vector<bool>* trusted,
                                                bool addSpecialTokens) const
{
    // Outside text may hold broken UTF-8; it is encoded as its replacement characters.
    std::string text = TokenizerUtf8::lossy(rawText);
    std::vector<bool> mask;
    if (trusted) {
        // The flags are counted in bytes, so they no longer line up once a repair has changed the
        // length.
        if (text.size() == rawText.size())
            mask = *trusted;
        else
            mask.assign(text.size(), false);  // repaired text: nothing in it counts as trusted
    }
    // Without special tokens the range is begin to begin, which starts the list empty.
    std::vector<std::int32_t> ids(prefixIds_.begin(), addSpecialTokens ? prefixIds_.end() : prefixIds_.begin());
    std::size_t pos = 0;
    // An empty mask means that there is nothing to match, and the whole text falls to the
    // encodeStretch call after the loop. In "Hi<x>yo", "Hi" is encoded as the start, then the id
    // of <x> is added, and "yo" follows as a later stretch.
    for (const auto& match : mask.empty() ? std::vector<Match>{} : findAddedTokens(text, mask)) {
        encodeStretch(std::string_view(text).substr(pos, match.begin - pos), pos == 0, ids);
        ids.push_back(match.id);
        pos = match.end;
    }
    encodeStretch(std::string_view(text).substr(pos), pos == 0, ids);
    if (addSpecialTokens)
        ids.insert(ids.end(), suffixIds_.begin(), suffixIds_.end());
    return ids;
}

std::vector<std::int32_t> Tokenizer::encode(std::string_view text, EncodeOptions options) const
{
    if (!options.recogniseAddedTokens)
        return encodeText(text, nullptr, options.addSpecialTokens);
    // The caller vouches for the whole text, so each of its bytes is marked trusted.
    const std::vector<bool> trusted(text.size(), true);
    return encodeText(text, &trusted, options.addSpecialTokens);
}

std::vector<std::int32_t> Tokenizer::encode(const std::vector<TextSegment>& segments, bool addSpecialTokens) const
{
    std::string text;
    std::vector<bool> trusted;
    for (const auto& segment : segments) {
        // Each segment is repaired before joining, so its flags count repaired bytes, and broken
        // bytes at its end cannot combine with the next segment.
        const std::string repaired = TokenizerUtf8::lossy(segment.text);
        text += repaired;
        trusted.insert(trusted.end(), repaired.size(), segment.trusted);
    }
    return encodeText(text, &trusted, addSpecialTokens);
}

// Added tokens are looked up before the model, so an id known to both decodes to the added token's
// content. Ids for which the model returns no text are left out.
std::string Tokenizer::decodeBytes(const std::int32_t* begin, const std::int32_t* end, bool skipSpecialTokens) const
{
    // Added tokens are passed through as their content; runs of model tokens go through the
    // decoder together, as the published decoders expect.
    std::vector<std::string> tokens;
    for (const std::int32_t* id = begin; id != end; ++id) {
        const auto added = addedById_.find(*id);
        if (added != addedById_.end()) {
            if (skipSpecialTokens && addedTokens_[added->second].special)
                continue;
            tokens.push_back(addedTokens_[added->second].content);
        } else if (const auto token = model_.idToToken(*id); !token.empty()) {
            tokens.emplace_back(token);
        }
    }
    return decoder_.decode(std::move(tokens));
}

std::string Tokenizer::decode(const std::vector<std::int32_t>& ids, bool skipSpecialTokens) const
{
    // The repair runs on the joined bytes, so a character split between two tokens comes out
    // whole.
    return TokenizerUtf8::lossy(decodeBytes(ids.data(), ids.data() + ids.size(), skipSpecialTokens));
}

// Added tokens take precedence over the model's vocabulary.
std::optional<std::int32_t> Tokenizer::tokenToId(std::string_view token) const
{
    for (const auto& added : addedTokens_)
        if (added.content == token)
            return added.id;
    return model_.tokenToId(token);
}

std::optional<std::string> Tokenizer::idToToken(std::int32_t id) const
{
    const auto added = addedById_.find(id);
    if (added != addedById_.end())
        return addedTokens_[added->second].content;
    if (const auto token = model_.idToToken(id); !token.empty())
        return std::string(token);
    return std::nullopt;
}

// Only added tokens can be special; an id known to the model alone gives false.
bool Tokenizer::isSpecial(std::int32_t id) const
{
    const auto added = addedById_.find(id);
    return added != addedById_.end() && addedTokens_[added->second].special;
}

// One past the highest id rather than a count of tokens: a model size of 100 and an added token
// with id 105 give 106, gaps included.
std::size_t Tokenizer::vocabularySize() const
{
    std::size_t size = model_.vocabularySize();
    for (const auto& added : addedTokens_)
        size = std::max(size, static_cast<std::size_t>(added.id) + 1);
    return size;
}

std::optional<std::int32_t> Tokenizer::bosTokenId() const
{
    return bosToken_ ? tokenToId(*bosToken_) : std::nullopt;
}

std::optional<std::int32_t> Tokenizer::unknownTokenId() const
{
    // A configured token that has no id gives nullopt; the model's own unknown id is used only
    // when the configuration names no token.
    if (unknownToken_)
        return tokenToId(*unknownToken_);
    return model_.unknownId();
}

std::vector<TextSegment> Tokenizer::renderChat(const nlohmann::ordered_json& messages, bool addGenerationPrompt,
                                               const nlohmann::ordered_json& extraContext) const
{
    if (!chatTemplate_)
        throw ChatTemplateError(ChatTemplateError::Case::missingTemplate, "the tokenizer has no chat template");
    nlohmann::ordered_json trusted = nlohmann::ordered_json::object();
    // The extra variables are copied first, so the special tokens and add_generation_prompt set
    // below replace any of the same name. A value that is not an object is ignored.
    if (extraContext.is_object())
        for (const auto& [key, value] : extraContext.items())
            trusted[key] = value;
    auto setToken = [&](const char* key, const std::optional<std::string>& token) {
        if (token)
            trusted[key] = *token;
    };
    setToken("bos_token", bosToken_);
    setToken("eos_token", eosToken_);
    setToken("unk_token", unknownToken_);
    setToken("pad_token", padToken_);
    trusted["add_generation_prompt"] = addGenerationPrompt;
    nlohmann::ordered_json untrusted = nlohmann::ordered_json::object();
    untrusted["messages"] = messages;
    // Roles are the engine's own words; everything else in a message may come from outside.
    return chatTemplate_->render(trusted, untrusted, {"role"});
}

std::vector<TextSegment> Tokenizer::renderChat(const std::vector<ChatMessage>& messages, bool addGenerationPrompt,
                                               const nlohmann::ordered_json& extraContext) const
{
    // Created as an array explicitly, so that an empty conversation is passed on as [] and not as
    // null.
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& message : messages)
        list.push_back({{"role", message.role}, {"content", message.content}});
    return renderChat(list, addGenerationPrompt, extraContext);
}

std::vector<std::int32_t> Tokenizer::applyChatTemplate(const std::vector<ChatMessage>& messages,
                                                       bool addGenerationPrompt,
                                                       const nlohmann::ordered_json& extraContext) const
{
    // The trust flags travel with the segments into encode, which is what keeps message content
    // from matching added tokens.
    return encode(renderChat(messages, addGenerationPrompt, extraContext), false);
}

}  // namespace pellora
