// pellora-tokenizer-benchmark [model folder...]
// Encodes an 8000-character English and an 8000-character Japanese article (synthetic, fixed
// seed) and prints tokens per second: once on a fresh tokenizer (cold word cache) and as the
// steady rate over repeated encodings. Without arguments it runs on the test fixtures.

#include "inference/tokenizer/Tokenizer.h"
#include "inference/tokenizer/TokenizerUtf8.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::size_t characterCount(const std::string& text)
{
    std::size_t count = 0, pos = 0;
    while (pos < text.size()) {
        pellora::TokenizerUtf8::next(text, pos);
        ++count;
    }
    return count;
}

// Sentences drawn from word lists until the article has exactly `length` characters.
std::string article(const std::vector<std::string>& words, const std::vector<std::string>& endings, bool spaced,
                    std::size_t length, unsigned seed)
{
    std::mt19937 random(seed);
    std::string text;
    std::size_t characters = 0;
    auto add = [&](const std::string& piece) {
        text += piece;
        characters += characterCount(piece);
    };
    while (characters < length) {
        const int sentenceWords = 6 + static_cast<int>(random() % 12);
        for (int i = 0; i < sentenceWords && characters < length; ++i) {
            if (spaced && i > 0)
                add(" ");
            add(words[random() % words.size()]);
            if (random() % 9 == 0)
                add(std::to_string(random() % 3000));
        }
        add(endings[random() % endings.size()]);
        if (random() % 5 == 0)
            add("\n\n");
        else if (spaced)
            add(" ");
    }
    // Cut back to exactly `length` characters.
    std::size_t pos = 0, count = 0;
    while (pos < text.size() && count < length) {
        pellora::TokenizerUtf8::next(text, pos);
        ++count;
    }
    return text.substr(0, pos);
}

double measure(const pellora::Tokenizer& tokenizer, const std::string& text, std::size_t& tokens,
               double& coldMilliseconds)
{
    auto start = Clock::now();
    tokens = tokenizer.encode(text).size();
    coldMilliseconds = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    std::size_t total = 0;
    int rounds = 0;
    start = Clock::now();
    double seconds = 0;
    while (seconds < 1.0) {
        total += tokenizer.encode(text).size();
        ++rounds;
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
    }
    return static_cast<double>(total) / seconds;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> englishWords
        = {"the",        "city",       "council",   "library",    "residents", "reported", "study",    "river",
           "water",      "quality",    "budget",    "mayor",      "argued",    "public",   "building", "district",
           "members",    "opposed",    "supported", "children's", "research",  "they'll",  "don't",    "investment",
           "measured",   "chemicals",  "fewer",     "cleaner",    "published", "Tuesday",  "March",    "announced",
           "government", "technology", "energy",    "transport",  "school",    "hospital", "market",   "economy"};
    const std::vector<std::string> englishEndings = {".", ",", "!", "?", ";", ": \"quoted\"."};
    const std::vector<std::string> japaneseWords
        = {"今日は",     "市議会が",     "新しい",         "図書館について", "話し合いました",
           "住民は",     "静かに",       "本を",           "読める",         "場所を",
           "長い間",     "待っていた",   "研究者によると", "川の水は",       "過去",
           "三十年で",   "最もきれいに", "なりました",     "調査では",       "水質を",
           "測定し",     "化学物質が",   "減り",           "魚が",           "増えた",
           "ことが",     "わかりました", "東京",           "大阪",           "京都の",
           "利用者が",   "増えています", "政府は",         "経済",           "技術",
           "エネルギー", "交通",         "学校",           "病院",           "市場"};
    const std::vector<std::string> japaneseEndings = {"。", "、", "！", "？", "「引用」。"};
    const std::string english = article(englishWords, englishEndings, true, 8000, 7);
    const std::string japanese = article(japaneseWords, japaneseEndings, false, 8000, 11);

    std::vector<std::string> folders;
    for (int i = 1; i < argc; ++i)
        folders.push_back(argv[i]);
    if (folders.empty())
        for (const char* family : {"llama3", "qwen2", "qwen3", "sentencepiece"})
            folders.push_back(std::string(PELLORA_TOKENIZER_FIXTURES) + "/" + family);

    std::printf("%-14s %-9s %6s %7s %9s %14s\n", "tokenizer", "article", "chars", "tokens", "cold ms", "tokens/s");
    for (const auto& folder : folders) {
        for (const auto& [name, text] : {std::pair{"English", &english}, {"Japanese", &japanese}}) {
            // A fresh tokenizer per article, so the first encoding runs with an empty word cache.
            const auto tokenizer = pellora::Tokenizer::load(folder);
            std::size_t tokens = 0;
            double cold = 0;
            const double rate = measure(*tokenizer, *text, tokens, cold);
            std::printf("%-14s %-9s %6zu %7zu %9.2f %14.0f\n", std::filesystem::path(folder).filename().c_str(), name,
                        characterCount(*text), tokens, cold, rate);
        }
    }
    return 0;
}
