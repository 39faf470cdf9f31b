#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>

namespace pellora::fixtures {

// The command line the model benchmarks share, `[--decode-steps N] [--keep DIR]`, and the folder
// their synthetic model goes to: DIR, kept afterwards, or else a private scratch folder that the
// destructor removes.
class BenchmarkModelFolder {
public:
    // Prints the usage and gives nothing on an unknown argument, or when the scratch folder
    // cannot be made.
    static std::optional<BenchmarkModelFolder> parse(int argc, char** argv, std::size_t defaultDecodeSteps);

    BenchmarkModelFolder(BenchmarkModelFolder&& other) noexcept;
    BenchmarkModelFolder& operator=(BenchmarkModelFolder&&) = delete;
    ~BenchmarkModelFolder();

    const std::filesystem::path& path() const { return path_; }
    std::size_t decodeSteps() const { return decodeSteps_; }

private:
    BenchmarkModelFolder(std::filesystem::path path, bool isScratch, std::size_t decodeSteps);

    std::filesystem::path path_;
    bool isScratch_;
    std::size_t decodeSteps_;
};

}  // namespace pellora::fixtures
