#include "formats/usd/lib/layer/ZipWriter.h"

#include "core/Files.h"
#include "core/OutputFile.h"
#include "formats/usd/lib/layer/ZipReader.h"

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace qvnusd {
namespace {

constexpr std::uint16_t kPaddingFieldId = 0x1986;
constexpr std::uint64_t kDataAlignment = 64;
// 1980-01-01 00:00, the earliest DOS date, so that packages do not depend on the clock.
constexpr std::uint16_t kDosDate = (1 << 5) | 1;
constexpr std::size_t kCopyChunk = std::size_t{1} << 20;

void append16(std::string& out, std::uint16_t value)
{
    out.push_back(static_cast<char>(value & 0xff));
    out.push_back(static_cast<char>(value >> 8));
}

void append32(std::string& out, std::uint32_t value)
{
    append16(out, static_cast<std::uint16_t>(value & 0xffff));
    append16(out, static_cast<std::uint16_t>(value >> 16));
}

struct WrittenEntry {
    std::string name;
    std::uint32_t crc = 0;
    std::uint32_t size = 0;
    std::uint32_t headerOffset = 0;
};

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePointer = std::unique_ptr<std::FILE, FileCloser>;

class PackageWriter {
public:
    explicit PackageWriter(const std::string& path) : path_(path) {}

    qvn::Result write(const std::vector<ZipSource>& files)
    {
        // The package is written under a temporary name and named only when complete; a
        // device named as the output (a full disk's stand-in, a terminal) is written directly.
        qvn::OutputFile output(path_);
        out_ = output.open() ? fopenUtf8(output.writePath(), "wb") : nullptr;
        if (!out_)
            return failure("cannot create the file");
        qvn::Result result;
        std::set<std::string> names;
        for (const ZipSource& file : files) {
            const std::string unsafe = unsafeEntryNameReason(file.name);
            if (!unsafe.empty())
                result = failure("entry name '" + file.name + "' " + unsafe);
            else if (!names.insert(file.name).second)
                result = failure("entry name '" + file.name + "' is given twice");
            else
                result = addFile(file);
            if (!result.ok())
                break;
        }
        if (result.ok())
            result = writeCentralDirectory();
        const bool closed = std::fclose(out_) == 0;
        out_ = nullptr;
        if (result.ok() && !closed)
            result = failure("closing the file failed");
        if (result.ok() && !output.commit())
            result = failure("naming the file failed");
        return result;
    }

private:
    qvn::Result failure(const std::string& what) const
    {
        return qvn::Result::failure("Cannot write USDZ package '" + path_ + "': " + what);
    }

    bool put(const std::string& bytes)
    {
        if (std::fwrite(bytes.data(), 1, bytes.size(), out_) != bytes.size())
            return false;
        offset_ += bytes.size();
        return true;
    }

    static std::string localHeader(const WrittenEntry& entry, std::uint16_t padding)
    {
        std::string header;
        append32(header, kZipLocalHeaderSignature);
        append16(header, 20); // version needed: stored entries
        append16(header, 0);  // flags
        append16(header, 0);  // method: stored
        append16(header, 0);  // time
        append16(header, kDosDate);
        append32(header, entry.crc);
        append32(header, entry.size);
        append32(header, entry.size);
        append16(header, static_cast<std::uint16_t>(entry.name.size()));
        append16(header, padding);
        header += entry.name;
        if (padding > 0) {
            append16(header, kPaddingFieldId);
            append16(header, static_cast<std::uint16_t>(padding - 4));
            header.append(padding - 4, '\0');
        }
        return header;
    }

    qvn::Result addFile(const ZipSource& source)
    {
        std::string error;
        FilePointer input(openInputFile(source.diskPath, error));
        if (!input)
            return failure("cannot read '" + source.diskPath + "': " + error);
        if (source.name.size() > 0xffff)
            return failure("entry name '" + source.name + "' is too long");
        if (offset_ > 0xffffffffu)
            return failure("the package grows beyond 4 GiB");
        WrittenEntry entry{source.name, 0, 0, static_cast<std::uint32_t>(offset_)};
        // The extra field pads the header so that the data starts on an aligned offset; a
        // field needs at least its 4-byte header.
        std::uint64_t padding =
            (kDataAlignment - (offset_ + 30 + source.name.size()) % kDataAlignment) % kDataAlignment;
        if (padding > 0 && padding < 4)
            padding += kDataAlignment;
        const auto paddingBytes = static_cast<std::uint16_t>(padding);
        if (!put(localHeader(entry, paddingBytes)))
            return failure("writing failed");
        // Stream the file, computing its CRC and size; the header is patched afterwards.
        std::string chunk(kCopyChunk, '\0');
        std::uint64_t size = 0;
        uLong crc = crc32(0L, Z_NULL, 0);
        while (true) {
            const std::size_t count = std::fread(chunk.data(), 1, chunk.size(), input.get());
            if (count == 0)
                break;
            crc = crc32(crc, reinterpret_cast<const Bytef*>(chunk.data()), static_cast<uInt>(count));
            size += count;
            if (size > 0xffffffffu)
                return failure("'" + source.diskPath + "' is larger than 4 GiB");
            if (std::fwrite(chunk.data(), 1, count, out_) != count)
                return failure("writing failed");
            offset_ += count;
        }
        if (std::ferror(input.get()))
            return failure("reading '" + source.diskPath + "' failed");
        entry.crc = static_cast<std::uint32_t>(crc);
        entry.size = static_cast<std::uint32_t>(size);
        std::string sizes;
        append32(sizes, entry.crc);
        append32(sizes, entry.size);
        append32(sizes, entry.size);
        if (std::fseek(out_, static_cast<long>(entry.headerOffset + 14), SEEK_SET) != 0 ||
            std::fwrite(sizes.data(), 1, sizes.size(), out_) != sizes.size() || std::fseek(out_, 0, SEEK_END) != 0)
            return failure("writing failed");
        entries_.push_back(entry);
        return {};
    }

    qvn::Result writeCentralDirectory()
    {
        if (offset_ > 0xffffffffu || entries_.size() > 0xffff)
            return failure("the package is too large for a plain zip file");
        const std::uint64_t directoryStart = offset_;
        std::string directory;
        for (const WrittenEntry& entry : entries_) {
            append32(directory, kZipCentralHeaderSignature);
            append16(directory, 20); // made by: version 2.0
            append16(directory, 20); // needed
            append16(directory, 0);  // flags
            append16(directory, 0);  // method
            append16(directory, 0);  // time
            append16(directory, kDosDate);
            append32(directory, entry.crc);
            append32(directory, entry.size);
            append32(directory, entry.size);
            append16(directory, static_cast<std::uint16_t>(entry.name.size()));
            append16(directory, 0); // extra
            append16(directory, 0); // comment
            append16(directory, 0); // disk
            append16(directory, 0); // internal attributes
            append32(directory, 0); // external attributes
            append32(directory, entry.headerOffset);
            directory += entry.name;
        }
        if (directoryStart + directory.size() > 0xffffffffu)
            return failure("the package is too large for a plain zip file");
        std::string end;
        append32(end, kZipEndSignature);
        append16(end, 0);
        append16(end, 0);
        append16(end, static_cast<std::uint16_t>(entries_.size()));
        append16(end, static_cast<std::uint16_t>(entries_.size()));
        append32(end, static_cast<std::uint32_t>(directory.size()));
        append32(end, static_cast<std::uint32_t>(directoryStart));
        append16(end, 0);
        if (!put(directory) || !put(end) || std::fflush(out_) != 0)
            return failure("writing failed");
        return {};
    }

    std::string path_;
    std::FILE* out_ = nullptr;
    std::uint64_t offset_ = 0;
    std::vector<WrittenEntry> entries_;
};

} // namespace

qvn::Result writeZip(const std::string& path, const std::vector<ZipSource>& files)
{
    PackageWriter writer(path);
    return writer.write(files);
}

} // namespace qvnusd
