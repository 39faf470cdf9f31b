// Runs a fuzz target (a libFuzzer-style LLVMFuzzerTestOneInput) without libFuzzer, so that every
// test run exercises it: each corpus file, every truncation of it, and a fixed number of seeded
// mutations. A target reports a fault by crashing; the driver only feeds it.
//
//     fuzz_<Name> [--runs N] [--seed S] <corpus file or directory>...

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

// Feeds one linked-in target from memory. The corpus is loaded once, then each entry goes in cut
// at increasing lengths and whole, and after that come the random mutations, which draw on the
// same entries. Targets abort on a fault, so reaching the final line of output means that no input
// did.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

std::vector<std::string> readCorpus(const std::vector<std::filesystem::path>& paths)
{
    std::vector<std::filesystem::path> files;
    for (const auto& path : paths) {
        if (std::filesystem::is_directory(path)) {
            for (const auto& entry : std::filesystem::directory_iterator(path)) {
                if (entry.is_regular_file())
                    files.push_back(entry.path());
            }
        } else {
            files.push_back(path);
        }
    }
    // Directory iteration order is unspecified, and mutations pick entries by index, so without
    // the sort the same seed could give different inputs on another machine.
    std::sort(files.begin(), files.end());
    std::vector<std::string> corpus;
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        corpus.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return corpus;
}

void run(const std::string& input)
{
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
}

// Pieces that take a JSON decoder down its rarer paths.
const std::vector<std::string> dictionary{
    "{",
    "}",
    "[",
    "]",
    "\"",
    ",",
    ":",
    "\\",
    "\\u0000",
    "\\ud800",
    "\\\"",
    "null",
    "true",
    "-0",
    "1e999",
    "\xFF",
    "\xC3",
    "\xED\xA0\x80",
    "\xE2\x80\x8B",
    "<|",
    "|>",
    "\r\n",
    "\n\n\n",
    " \t\n",
    "https://x",
    "paragraphs",
    "category",
    "tags",
    "name",
    "aliases",
    "title",
    "text",
    "\"\":\"\"",
    "[[[[[[[[",
    "]]]]]]]]",
    "e\xCC\x81",
};

// Copies a random entry and applies one to four edits, each drawn from six kinds. The corpus must
// not be empty, which main checks before calling.
std::string mutated(const std::vector<std::string>& corpus, std::mt19937_64& random)
{
    // Gives 0 to bound - 1, and 0 for a bound of 0, which would otherwise divide by zero.
    auto below = [&](std::size_t bound) { return bound == 0 ? 0 : std::size_t(random() % bound); };
    std::string input = corpus[below(corpus.size())];
    const int steps = 1 + int(below(4));
    for (int step = 0; step < steps; ++step) {
        // Drawn again at each step because edits change the length. The position may equal the
        // length: 5 bytes allow 0 to 5, where 5 makes an insertion append and an erase remove
        // nothing.
        const std::size_t at = below(input.size() + 1);
        switch (below(6)) {
        case 0:
            if (!input.empty())
                input[below(input.size())] = char(random());
            break;
        case 1: input.insert(at, 1, char(random())); break;
        case 2: input.erase(at, below(16) + 1); break;
        case 3: input.insert(at, dictionary[below(dictionary.size())]); break;
        case 4: {
            const std::size_t from = below(input.size() + 1);
            // substr returns a copy, so inserting a piece of the string into itself is well
            // defined.
            input.insert(at, input.substr(from, below(64) + 1));
            break;
        }
        default: {
            const std::string& other = corpus[below(corpus.size())];
            const std::size_t from = below(other.size() + 1);
            // Joins the head of one entry to the tail of another: "abcdef" cut at 3 and "wxyz"
            // taken from 2 give "abcyz".
            input = input.substr(0, at) + other.substr(from);
            break;
        }
        }
    }
    return input;
}

}  // namespace

int main(int argc, char** argv)
{
    long runs = 20000;
    std::uint64_t seed = 20240601;  // fixed: a failure reproduces
    std::vector<std::filesystem::path> paths;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--runs" && i + 1 < argc)
            runs = std::strtol(argv[++i], nullptr, 10);
        else if (argument == "--seed" && i + 1 < argc)
            seed = std::strtoull(argv[++i], nullptr, 10);
        else
            paths.emplace_back(argument);
    }
    const std::vector<std::string> corpus = readCorpus(paths);
    if (corpus.empty()) {
        std::fprintf(stderr, "fuzz: no corpus\n");
        return 2;
    }
    long inputs = 0;
    for (const std::string& entry : corpus) {
        // Every truncation of small entries, an even spread of them for large ones.
        const std::size_t stride = std::max<std::size_t>(1, entry.size() / 2048);
        // A 10000-byte entry has stride 4 and is cut at 0, 4, 8 and so on.
        for (std::size_t length = 0; length <= entry.size(); length += stride, ++inputs)
            run(entry.substr(0, length));
        // The stride can step over the full length: 4097 bytes give stride 2, and the loop ends at
        // 4096.
        run(entry);
        ++inputs;
    }
    // One generator serves the whole run, so repeating a given mutation takes the same seed, the
    // same corpus and at least as many runs.
    std::mt19937_64 random(seed);
    for (long i = 0; i < runs; ++i, ++inputs)
        run(mutated(corpus, random));
    std::printf("fuzz: %ld inputs from %zu corpus entries, no crash\n", inputs, corpus.size());
    return 0;
}
