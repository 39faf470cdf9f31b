/*
 * Writes small weight files that each declare one F32 tensor, opens them, and checks that
 * impossible shapes are refused with invalidWeights while sound ones load. The cases share one
 * path and the same amount of data, so only the declared shape and offsets decide the result.
 */
#include "inference/engine/SafetensorsFile.h"
#include "inference/engine/ModelLoadError.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace pellora {
namespace {

// A safetensors file of one header and `dataBytes` zero bytes.
std::string writeFile(const std::filesystem::path& path, const std::string& header, std::size_t dataBytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::uint64_t length = header.size();
    // The header length goes first as eight little-endian bytes: 300 (0x012C) is written as 2C 01
    // and six zeros.
    for (int i = 0; i < 8; ++i)
        out.put(static_cast<char>((length >> (8 * i)) & 0xFF));
    out << header << std::string(dataBytes, '\0');
    return path.string();
}

TEST(SafetensorsFileTest, EveryExtentIsCheckedWhateverTheProduct)
{
    test::ScratchDirectory scratch;
    const auto path = std::filesystem::path(scratch.path().toStdString()) / "model.safetensors";
    struct Case {
        const char* shape;
        const char* offsets;
        bool accepted;
    };
    // A zero extent makes the product 0, which agrees with the offsets [0, 0], so a huge extent
    // beside it must be caught by itself. 4611686018427387904 is 2^62: times 4 bytes it wraps to 0
    // in 64 bits and would pass for an empty tensor. [2, 3] needs 6 * 4 = 24 bytes, and an empty
    // shape is one scalar of 4 bytes.
    const Case cases[] = {
        {"[0, 18446744073709551615]", "[0, 0]", false},
        {"[18446744073709551615, 0]", "[0, 0]", false},
        {"[0, 9223372036854775808]", "[0, 0]", false},
        {"[0, 4294967296, 4294967296]", "[0, 0]", false},
        {"[4611686018427387904]", "[0, 0]", false},
        {"[0, 9223372036854775807]", "[0, 0]", false},
        {"[0, 1099511627776]", "[0, 0]", true},
        {"[2, 3]", "[0, 24]", true},
        {"[2, 3]", "[0, 20]", false},
        {"[]", "[0, 4]", true},
    };
    for (const auto& c : cases) {
        const std::string header
            = std::string(R"({"t": {"dtype": "F32", "shape": )") + c.shape + R"(, "data_offsets": )" + c.offsets + "}}";
        writeFile(path, header, 24);
        try {
            const auto file = SafetensorsFile::open(path.string());
            EXPECT_TRUE(c.accepted) << c.shape;
            // An extent that wrapped to a negative number would show here.
            for (const auto extent : file->find("t")->shape)
                EXPECT_GE(extent, 0) << c.shape;
        } catch (const ModelLoadError& error) {
            EXPECT_FALSE(c.accepted) << c.shape << ": " << error.debugDescription().toStdString();
            EXPECT_EQ(error.errorCase(), ModelLoadError::Case::invalidWeights) << c.shape;
        }
    }
}

}  // namespace
}  // namespace pellora
