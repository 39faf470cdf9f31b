/*
 * Runs a numpy reference forward pass in a child process, and implements a tokenizer whose ids
 * below 256 are plain byte values. The reference result comes back through a file in the scratch
 * folder, not through the process output. Chat encoding sends template text and message content
 * down separate paths, so only template text can yield special tokens. The loader hands out such
 * tokenizers with the end ids it was given, or fails on request.
 */
#include "ModelTestSupport.h"

#include <QProcess>
#include <QStringList>

#include <fstream>
#include <stdexcept>

namespace pellora::test {

std::filesystem::path toPath(const QString& path)
{
    return std::filesystem::path(path.toStdString());
}

std::vector<double> referenceLogits(const std::filesystem::path& folder, const std::vector<std::int32_t>& tokens,
                                    const std::filesystem::path& scratch)
{
    QStringList ids;
    for (auto token : tokens)
        ids << QString::number(token);
    const auto output = scratch / "reference-logits.bin";
    QProcess process;
    // Debian's interpreter: the one that has python3-numpy.
    process.start(QStringLiteral("/usr/bin/python3"),
                  {QStringLiteral(PELLORA_TEST_SOURCE_DIR "/tests/inference/engine/reference/forward.py"),
                   QString::fromStdString(folder.string()), ids.join(QLatin1Char(',')),
                   QString::fromStdString(output.string())});
    // The checks run in order: a process that failed to start or ran past 120 seconds, then a
    // crash, then a non-zero exit code. The output file is read only after all three pass.
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        throw std::runtime_error("reference forward pass failed: " + process.readAllStandardError().toStdString());
    std::ifstream in(output, std::ios::binary);
    std::vector<double> logits;
    double value;
    // The file is raw doubles in host byte order with no header. A trailing piece shorter than a
    // double fails the read and is dropped.
    while (in.read(reinterpret_cast<char*>(&value), sizeof value))
        logits.push_back(value);
    return logits;
}

}  // namespace pellora::test

namespace pellora::test {

namespace {
// The order fixes the ids: entry s is id 256 + s, in appendTemplateText and decode alike.
const char* const specials[] = {"<|endoftext|>", "<|im_start|>", "<|im_end|>"};
}

namespace {

// Template text: the special tokens are recognised.
void appendTemplateText(const std::string& text, std::vector<std::int32_t>& ids)
{
    // No increment here: each pass moves i by a whole special token or by one byte.
    for (std::size_t i = 0; i < text.size();) {
        bool matched = false;
        for (int s = 0; s < 3 && !matched; ++s) {
            const std::string special = specials[s];
            if (text.compare(i, special.size(), special) == 0) {
                ids.push_back(256 + s);
                i += special.size();
                matched = true;
            }
        }
        // Without the unsigned cast, a byte such as 0xE8 would become a negative id where char is
        // signed, instead of 232.
        if (!matched)
            ids.push_back(static_cast<unsigned char>(text[i++]));
    }
}

}  // namespace

std::vector<std::int32_t> ByteTextTokenizer::encodeChat(const std::vector<ChatTurn>& turns,
                                                        const nlohmann::ordered_json& extraContext) const
{
    std::vector<std::int32_t> ids;
    for (const auto& turn : turns) {
        appendTemplateText("<|im_start|>" + turn.role + "\n", ids);
        // Content skips appendTemplateText, so a message that spells out <|im_end|> gives ten byte
        // ids and does not end the turn.
        for (unsigned char byte : turn.content)
            ids.push_back(byte);
        appendTemplateText("<|im_end|>\n", ids);
    }
    appendTemplateText("<|im_start|>assistant\n", ids);
    // A missing enable_thinking counts as true. Only an explicit false adds the empty think block,
    // after the assistant header.
    if (extraContext.value("enable_thinking", true) == false)
        appendTemplateText("<think>\n\n</think>\n\n", ids);
    return ids;
}

std::string ByteTextTokenizer::decode(const std::vector<std::int32_t>& ids) const
{
    std::string text;
    for (auto id : ids) {
        if (id >= 0 && id < 256)
            text.push_back(static_cast<char>(id));
        else if (id < 259)
            text += specials[id - 256];
        else
            text += "[" + std::to_string(id) + "]";
    }
    return text;
}

std::shared_ptr<TextTokenizer> ByteTextTokenizerLoader::load(const std::filesystem::path& folder) const
{
    // Tested before the folder, so a loader told to fail does so even where tokenizer.json exists.
    // Otherwise the file only has to exist; its contents are not read.
    if (fails_)
        throw std::runtime_error("tokenizer.json unreadable");
    if (!std::filesystem::exists(folder / "tokenizer.json"))
        throw std::runtime_error("no tokenizer.json");
    return std::make_shared<ByteTextTokenizer>(eos_);
}

fixtures::ModelFixtureOptions tinyModel(const char* type, int bits)
{
    fixtures::ModelFixtureOptions o;
    o.modelType = type;
    o.bits = bits;
    o.groupSize = 32;
    o.dtype = "F16";
    // Id 256 is <|endoftext|>, unlike the default of 258 in ByteTextTokenizer.
    o.eosTokenIds = {256};
    return o;
}

}  // namespace pellora::test
