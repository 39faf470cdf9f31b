/*
 * Maps a safetensors file read-only and exposes its tensors as views straight into the mapping,
 * without copying the data. Parsing checks the length prefix, the JSON header and every entry's
 * type, shape and offsets before a view is stored. Views are therefore valid only while the file
 * object lives. Pages no longer needed can be dropped one range at a time. A flag per page and a
 * byte count keep the memory accountant's total in step with what is still held, through to the
 * destructor.
 */
#include "inference/engine/SafetensorsFile.h"

#include "inference/engine/MemoryAccountant.h"
#include "inference/engine/ModelLoadError.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace pellora {

namespace {

// A header larger than this is not a weight file but an attempt to make us allocate.
constexpr std::uint64_t maximumHeaderBytes = 100u * 1024u * 1024u;

[[noreturn]] void fail(const std::string& path, const std::string& why)
{
    throw ModelLoadError(ModelLoadError::Case::invalidWeights, QString::fromStdString(path + ": " + why));
}

// Names outside these four become `other` and do not fail here: an I32 tensor still loads, with
// its size taken from sizeOfName.
TensorDType dtypeFromName(const std::string& name)
{
    if (name == "F32")
        return TensorDType::f32;
    if (name == "F16")
        return TensorDType::f16;
    if (name == "BF16")
        return TensorDType::bf16;
    if (name == "U32")
        return TensorDType::u32;
    return TensorDType::other;
}

// Returns 0 for an unknown name, which parse() rejects because the tensor's byte size could not be
// checked.
std::size_t sizeOfName(const std::string& name)
{
    static const std::map<std::string, std::size_t> sizes
        = {{"F64", 8}, {"F32", 4}, {"F16", 2}, {"BF16", 2}, {"I64", 8},  {"I32", 4},     {"I16", 2},    {"I8", 1},
           {"U64", 8}, {"U32", 4}, {"U16", 2}, {"U8", 1},   {"BOOL", 1}, {"F8_E4M3", 1}, {"F8_E5M2", 1}};
    auto found = sizes.find(name);
    return found == sizes.end() ? 0 : found->second;
}

}  // namespace

std::size_t tensorDTypeSize(TensorDType dtype)
{
    switch (dtype) {
    case TensorDType::f32: return 4;
    case TensorDType::f16: return 2;
    case TensorDType::bf16: return 2;
    case TensorDType::u32: return 4;
    // The element size of `other` is not known from the enum alone; 0 says so.
    case TensorDType::other: return 0;
    }
    return 0;
}

std::size_t TensorView::elementCount() const
{
    // Starting at 1 gives a scalar with an empty shape one element, while any zero extent makes
    // the count 0.
    std::size_t count = 1;
    for (auto extent : shape)
        count *= static_cast<std::size_t>(extent);
    return count;
}

std::shared_ptr<SafetensorsFile> SafetensorsFile::open(const std::string& path)
{
    std::shared_ptr<SafetensorsFile> file(new SafetensorsFile());
    // If parsing throws, the shared pointer destroys the half-built file, and its destructor
    // undoes the mapping and the accounting.
    file->parse(path);
    return file;
}

SafetensorsFile::~SafetensorsFile()
{
    if (mapping_) {
        munmap(mapping_, size_);
        // Released bytes were already taken off the accountant's total, so only the rest is
        // forgotten here.
        MemoryAccountant::shared().forgetExternal(size_ - released_);
    }
}

namespace {

std::size_t pageSize()
{
    static const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return page;
}

}  // namespace

// Takes the half-open page range [first, last) and drops each run of pages not yet released with
// one call. With page 2 already released, a request for 0 to 6 drops pages 0-1 and then 3-5.
void SafetensorsFile::releasePages(std::size_t first, std::size_t last)
{
    const std::size_t page = pageSize();
    auto* base = static_cast<std::byte*>(mapping_);
    last = std::min(last, releasedPages_.size());
    for (std::size_t p = first; p < last;) {
        // Skipping released pages keeps their bytes from being counted twice.
        if (releasedPages_[p]) {
            ++p;
            continue;
        }
        std::size_t end = p;
        while (end < last && !releasedPages_[end])
            ++end;
        // The mapping is private and never written, so dropped pages lose nothing: a later read
        // brings them back from the file. If the call fails, the pages stay unmarked and counted.
        if (madvise(base + p * page, (end - p) * page, MADV_DONTNEED) == 0) {
            for (std::size_t q = p; q < end; ++q)
                releasedPages_[q] = true;
            // The file's last page may be only partly filled. With 4096-byte pages and a
            // 10000-byte file, page 2 counts as 10000 - 8192 = 1808 bytes.
            const std::size_t bytes = std::min(end * page, size_) - p * page;
            released_ += bytes;
            MemoryAccountant::shared().forgetExternal(bytes);
        }
        p = end;
    }
}

void SafetensorsFile::release(const TensorView& view)
{
    const auto base = reinterpret_cast<std::uintptr_t>(mapping_);
    const auto begin = reinterpret_cast<std::uintptr_t>(view.data);
    // A view from another file falls outside this mapping and is ignored.
    if (!mapping_ || begin < base || begin + view.byteSize > base + size_)
        return;
    const std::size_t page = pageSize();
    // Rounds inwards, since the edge pages may also hold neighbouring tensors. With 4096-byte
    // pages, a view of 10000 bytes at offset 1000 gives first 1 and last 2, so only page 1 goes. A
    // view that covers no whole page releases nothing.
    releasePages((begin - base + page - 1) / page, (begin - base + view.byteSize) / page);
}

void SafetensorsFile::releaseAllBut(const std::vector<const TensorView*>& kept)
{
    if (!mapping_)
        return;
    const auto base = reinterpret_cast<std::uintptr_t>(mapping_);
    const std::size_t page = pageSize();
    // Here rounding goes outwards, opposite to release(): a page that a kept view touches even
    // partly must stay. A view of 5000 bytes at offset 5000 keeps pages 1 and 2.
    std::vector<bool> keep(releasedPages_.size());
    for (const TensorView* view : kept) {
        const auto begin = reinterpret_cast<std::uintptr_t>(view->data);
        if (begin < base || begin + view->byteSize > base + size_)
            continue;
        const std::size_t last = (begin - base + std::max<std::size_t>(view->byteSize, 1) + page - 1) / page;
        for (std::size_t p = (begin - base) / page; p < last; ++p)
            keep[p] = true;
    }
    // Walks the gaps between kept pages. `end` stops on a kept page, which the next round skips;
    // two kept pages in a row give an empty range.
    for (std::size_t p = 0; p < keep.size();) {
        std::size_t end = p;
        while (end < keep.size() && !keep[end])
            ++end;
        releasePages(p, end);
        p = end + 1;
    }
}

const TensorView* SafetensorsFile::find(const std::string& name) const
{
    auto found = tensors_.find(name);
    return found == tensors_.end() ? nullptr : &found->second;
}

void SafetensorsFile::parse(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // Any failure to open, including a lack of permission, is reported as missingFile.
    if (fd < 0)
        throw ModelLoadError(ModelLoadError::Case::missingFile, QString::fromStdString(path));
    struct stat info {};
    // Opening a directory for reading can succeed, so the file type is checked separately.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        fail(path, "not a regular file");
    }
    size_ = static_cast<std::size_t>(info.st_size);
    // The file begins with an 8-byte header length, and the subtraction of 8 further down relies
    // on this check.
    if (size_ < 8) {
        ::close(fd);
        fail(path, "shorter than its header length");
    }
    // The mapping stays valid after the descriptor is closed, so no descriptor is held for the
    // file's lifetime.
    mapping_ = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (mapping_ == MAP_FAILED) {
        // The destructor tests for null; MAP_FAILED left here would be unmapped and its bytes
        // forgotten without having been noted.
        mapping_ = nullptr;
        fail(path, "cannot be mapped");
    }
    // Noted as soon as the mapping exists: from here on every failure runs the destructor, which
    // forgets the same amount.
    MemoryAccountant::shared().noteExternal(size_);
    releasedPages_.assign((size_ + pageSize() - 1) / pageSize(), false);

    const auto* bytes = static_cast<const std::byte*>(mapping_);
    std::uint64_t headerLength = 0;
    // The length is little-endian, so bytes are taken from the highest down. Bytes 0x2C, 0x01 and
    // six zeros give 1 * 256 + 44 = 300.
    for (int i = 7; i >= 0; --i)
        headerLength = (headerLength << 8) | static_cast<std::uint8_t>(bytes[i]);
    // Comparing with size_ - 8 avoids adding 8 to an unchecked length, which could wrap.
    if (headerLength > maximumHeaderBytes || headerLength > size_ - 8)
        fail(path, "header length beyond the file");
    const std::size_t dataStart = 8 + static_cast<std::size_t>(headerLength);
    const std::size_t dataSize = size_ - dataStart;

    nlohmann::json header;
    try {
        header = nlohmann::json::parse(reinterpret_cast<const char*>(bytes + 8),
                                       reinterpret_cast<const char*>(bytes + dataStart));
    } catch (const nlohmann::json::exception&) {
        fail(path, "header is not JSON");
    }
    if (!header.is_object())
        fail(path, "header is not an object");

    for (const auto& [name, entry] : header.items()) {
        // This key holds free-form metadata, not a tensor.
        if (name == "__metadata__")
            continue;
        if (!entry.is_object() || !entry.contains("dtype") || !entry["dtype"].is_string() || !entry.contains("shape")
            || !entry["shape"].is_array() || !entry.contains("data_offsets") || !entry["data_offsets"].is_array()
            || entry["data_offsets"].size() != 2)
            fail(path, "malformed entry for " + name);
        TensorView view;
        view.dtypeName = entry["dtype"].get<std::string>();
        view.dtype = dtypeFromName(view.dtypeName);
        const std::size_t elementSize = sizeOfName(view.dtypeName);
        if (elementSize == 0)
            fail(path, "unknown dtype for " + name);
        // Each extent on its own, not only through the running product: a zero anywhere would
        // let any other extent through, and callers read extents as signed.
        std::size_t count = 1;
        // For the shape [0, 2^63 - 1, 4] the plain count stays 0 and would hide the overflow,
        // while `spread` exceeds the limit at the 4 and the file is refused.
        std::size_t spread = 1;  // the product of the non-zero extents
        for (const auto& extent : entry["shape"]) {
            // Negative and fractional numbers fail this test.
            if (!extent.is_number_unsigned())
                fail(path, "bad shape for " + name);
            const auto value = extent.get<std::uint64_t>();
            if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                || (value != 0 && spread > std::numeric_limits<std::size_t>::max() / value))
                fail(path, "shape overflows for " + name);
            if (value != 0)
                spread *= value;
            // Cannot overflow: `count` equals `spread` until a zero extent makes it 0 for good.
            count *= value;
            view.shape.push_back(static_cast<std::int64_t>(value));
        }
        if (spread > std::numeric_limits<std::size_t>::max() / elementSize)
            fail(path, "shape overflows for " + name);
        const auto& offsets = entry["data_offsets"];
        if (!offsets[0].is_number_unsigned() || !offsets[1].is_number_unsigned())
            fail(path, "bad offsets for " + name);
        const auto begin = offsets[0].get<std::uint64_t>();
        const auto end = offsets[1].get<std::uint64_t>();
        // Offsets count from the end of the header, not from the start of the file. Testing their
        // order first keeps end - begin from wrapping.
        if (begin > end || end > dataSize)
            fail(path, "tensor " + name + " lies beyond the end of the file");
        // The byte range must match exactly: an F16 tensor of shape [2, 3] needs 6 * 2 = 12 bytes,
        // so code that trusts the shape stays inside the range.
        if (count > std::numeric_limits<std::size_t>::max() / elementSize || end - begin != count * elementSize)
            fail(path, "size of " + name + " does not match its shape");
        view.data = bytes + dataStart + begin;
        view.byteSize = static_cast<std::size_t>(end - begin);
        tensors_.emplace(name, std::move(view));
    }
}

}  // namespace pellora
