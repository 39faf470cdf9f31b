/*
 * Turns a benchmark's arguments into a folder object, either on the caller's directory or on a new
 * scratch one. The isScratch_ flag alone decides who deletes: parse sets it and a move hands it
 * on. The destructor reads it before removing the tree.
 */
#include "tools/model-fixtures/BenchmarkModelFolder.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>

#include <unistd.h>

namespace pellora::fixtures {

std::optional<BenchmarkModelFolder> BenchmarkModelFolder::parse(int argc, char** argv, std::size_t defaultDecodeSteps)
{
    std::string keep;
    std::size_t decodeSteps = defaultDecodeSteps;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--decode-steps" && i + 1 < argc) {
            // atoi gives 0 for text that is not a number, so "abc", "0" and "-5" all become 1
            // step.
            decodeSteps = std::size_t(std::max(1, std::atoi(argv[++i])));
        } else if (arg == "--keep" && i + 1 < argc) {
            keep = argv[++i];
        } else {
            std::fprintf(stderr, "usage: %s [--decode-steps N] [--keep DIR]\n", argv[0]);
            return std::nullopt;
        }
    }
    if (!keep.empty())
        return BenchmarkModelFolder(keep, false, decodeSteps);
    std::string pattern = (std::filesystem::temp_directory_path() / "pellora-benchmark-XXXXXX").string();
    // mkdtemp replaces the six X's in place, so pattern then holds the real path.
    if (!mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        return std::nullopt;
    }
    return BenchmarkModelFolder(pattern, true, decodeSteps);
}

BenchmarkModelFolder::BenchmarkModelFolder(std::filesystem::path path, bool isScratch, std::size_t decodeSteps)
    : path_(std::move(path)), isScratch_(isScratch), decodeSteps_(decodeSteps)
{}

BenchmarkModelFolder::BenchmarkModelFolder(BenchmarkModelFolder&& other) noexcept
    : path_(std::move(other.path_)), isScratch_(other.isScratch_), decodeSteps_(other.decodeSteps_)
{
    // Without this the moved-from object would delete the folder its successor still uses.
    other.isScratch_ = false;
}

BenchmarkModelFolder::~BenchmarkModelFolder()
{
    if (!isScratch_)
        return;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace pellora::fixtures
