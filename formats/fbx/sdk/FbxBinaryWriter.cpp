/*
 * Serializes an element tree into a binary FBX file held in memory: header, records depth first, a
 * closing zero record and a footer. A record's end offset and property-list length are known only
 * once its contents are written, so they start as zeros and are patched afterwards; compressed
 * arrays treat their length the same way. The version sets the width of the header fields for the
 * whole file. Errors are kept as text in the writer, and the entry point turns them into a failed
 * result and empties the output.
 */
#include "formats/fbx/sdk/FbxBinaryFormat.h"
#include "formats/fbx/sdk/FbxGuard.h"
#include "formats/fbx/sdk/FbxTreeIo.h"

#include "core/Progress.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <type_traits>

namespace qvnfbx {

namespace {

// Arrays of more elements than this are written zlib-compressed at kCompressionLevel.
constexpr std::size_t kCompressAboveElements = 128;
constexpr int kCompressionLevel = 6;

// The footer that follows the top-level list, as the public descriptions of the format give
// it: a footer code, zero padding to a multiple of 16, four zero bytes, the version, 120 zero
// bytes and a closing magic.
constexpr std::uint8_t kFooterCode[16] = {0xfa, 0xbc, 0xab, 0x09, 0xd0, 0xc8, 0xd4, 0x66,
                                          0xb1, 0x76, 0xfb, 0x83, 0x1c, 0xf7, 0x26, 0x7e};
constexpr std::uint8_t kClosingMagic[16] = {0xf8, 0x5a, 0x8c, 0x6a, 0xde, 0xf5, 0xd9, 0x7e,
                                            0xec, 0xe9, 0x0c, 0xe3, 0x75, 0x8f, 0x29, 0x0b};
constexpr std::size_t kFooterZeroBlock = 120;

class BinaryWriter {
public:
    BinaryWriter(std::vector<std::uint8_t>& out, std::uint32_t version)
        : out_(out), version_(version), wide_(version >= kFirstWideHeaderVersion)
    {
    }

    const std::string& error() const { return error_; }

    bool writeFile(const Element& root)
    {
        out_.clear();
        append(kBinaryMagic, sizeof(kBinaryMagic));
        put<std::uint32_t>(version_);
        for (const Element& record : root.children) {
            if (!writeRecord(record))
                return false;
        }
        // Closes the top-level list. The reader stops at this record, so it never tries to parse
        // the footer as records.
        writeZeroRecord();
        writeFooter();
        return error_.empty();
    }

private:
    void append(const void* data, std::size_t size)
    {
        // An empty vector may hand over a null pointer, which memcpy must not receive even for
        // zero bytes.
        if (size == 0)
            return;
        const std::size_t at = out_.size();
        out_.resize(at + size);
        std::memcpy(out_.data() + at, data, size);
    }

    // Copies the value in the host's byte order. The last byte of kBinaryMagic is 0, which marks
    // the file as little-endian, so the two agree on a little-endian host.
    template <typename T>
    void put(T v)
    {
        append(&v, sizeof(T));
    }

    void putHeaderField(std::uint64_t v)
    {
        if (wide_)
            put<std::uint64_t>(v);
        else
            put<std::uint32_t>(static_cast<std::uint32_t>(v));
    }

    // Overwrites a field reserved earlier by putHeaderField, so `at` must be the offset of such a
    // field. It returns nothing: a value too large for a narrow header is reported through error_
    // alone, which writeRecord checks before it returns.
    void patchHeaderField(std::size_t at, std::uint64_t v)
    {
        if (!wide_ && v > std::numeric_limits<std::uint32_t>::max()) {
            error_ = "file too large for 32-bit record headers";
            return;
        }
        if (wide_)
            std::memcpy(out_.data() + at, &v, 8);
        else {
            const auto narrow = static_cast<std::uint32_t>(v);
            std::memcpy(out_.data() + at, &narrow, 4);
        }
    }

    void writeZeroRecord() { out_.resize(out_.size() + (wide_ ? kWideRecordHeaderSize : kNarrowRecordHeaderSize), 0); }

    // Writes one record and, recursively, its children. The header holds the end offset, property
    // count, property-list length and a one-byte name length, which is why names stop at 255
    // bytes.
    bool writeRecord(const Element& record)
    {
        if (record.name.size() > 255) {
            error_ = "record name longer than 255 bytes";
            return false;
        }
        const std::size_t field = wide_ ? 8 : 4;
        // Kept as an offset, not a pointer, because out_ may reallocate while the contents are
        // appended.
        const std::size_t start = out_.size();
        putHeaderField(0);
        putHeaderField(record.values.size());
        putHeaderField(0);
        put<std::uint8_t>(static_cast<std::uint8_t>(record.name.size()));
        append(record.name.data(), record.name.size());
        const std::size_t propertiesStart = out_.size();
        for (const Value& value : record.values) {
            if (!writeValue(value))
                return false;
        }
        // Must come before the children are written, since the length covers the properties alone.
        // The field is the third in the header, at start + 16 in a wide file and start + 8 in a
        // narrow one.
        patchHeaderField(start + 2 * field, out_.size() - propertiesStart);
        for (const Element& child : record.children) {
            if (!writeRecord(child))
                return false;
        }
        // A nested list always ends with a zero record; a record without values gets one too, so
        // that readers that expect it for empty records find it.
        if (!record.children.empty() || record.values.empty())
            writeZeroRecord();
        // The end offset counts from the start of the file and includes the nested zero record;
        // the reader refuses a record whose contents stop anywhere else. In a narrow file, a
        // record at 27 with a one-letter name and one 32-bit integer takes 13 + 1 + 5 bytes, so
        // its end is 46.
        patchHeaderField(start, out_.size());
        return error_.empty();
    }

    bool writeLength(std::size_t length)
    {
        if (length > std::numeric_limits<std::uint32_t>::max()) {
            error_ = "value longer than 4 GiB";
            return false;
        }
        put<std::uint32_t>(static_cast<std::uint32_t>(length));
        return true;
    }

    bool writeValue(const Value& value)
    {
        put<char>(typeLetter(value));
        return std::visit(
            [this](const auto& v) -> bool {
                using T = std::decay_t<decltype(v)>;
                // bool is an arithmetic type too, so it is handled before the general case, which
                // pins its stored form to one byte of 0 or 1.
                if constexpr (std::is_same_v<T, bool>) {
                    put<std::uint8_t>(v ? 1 : 0);
                    return true;
                } else if constexpr (std::is_arithmetic_v<T>) {
                    put<T>(v);
                    return true;
                } else if constexpr (std::is_same_v<T, std::string>) {
                    if (!writeLength(v.size()))
                        return false;
                    append(v.data(), v.size());
                    return true;
                } else if constexpr (std::is_same_v<T, RawBytes>) {
                    if (!writeLength(v.bytes.size()))
                        return false;
                    append(v.bytes.data(), v.bytes.size());
                    return true;
                } else {
                    return writeArray(arrayElements(v));
                }
            },
            value);
    }

    // Writes the element count, the encoding (0 plain, 1 zlib), the byte length of the stored
    // data, then the data. 128 floats are stored plain with a length of 512; 129 are compressed,
    // and the length is then that of the zlib stream, not of the elements.
    template <typename E>
    bool writeArray(const std::vector<E>& elements)
    {
        const std::size_t size = elements.size() * sizeof(E);
        if (!writeLength(elements.size()) || size > std::numeric_limits<uInt>::max()) {
            error_ = "array longer than 4 GiB";
            return false;
        }
        if (elements.size() <= kCompressAboveElements) {
            put<std::uint32_t>(0);
            put<std::uint32_t>(static_cast<std::uint32_t>(size));
            append(elements.data(), size);
            return true;
        }
        put<std::uint32_t>(1);
        // Reserves the stream length, which is filled in after compression. An offset is needed
        // because deflateInSlices resizes out_.
        const std::size_t lengthAt = out_.size();
        put<std::uint32_t>(0);
        const std::size_t dataAt = out_.size();
        std::size_t packed = 0;
        if (!deflateInSlices(reinterpret_cast<const Bytef*>(elements.data()), size, dataAt, packed)) {
            error_ = "array compression failed";
            return false;
        }
        // deflateInSlices grew out_ to the worst-case size; this drops the unused tail so that the
        // next value follows the stream directly.
        out_.resize(dataAt + packed);
        const auto length = static_cast<std::uint32_t>(packed);
        std::memcpy(out_.data() + lengthAt, &length, 4);
        return true;
    }

    // Deflates `size` bytes into out_ from `at` on, as one zlib stream (what compress2 writes:
    // the stream does not depend on how its input is handed in), a slice at a time, testing
    // the progress run's keepalive between slices: an array of a mesh of millions of faces
    // takes seconds. `packed` is the stream's length.
    bool deflateInSlices(const Bytef* data, std::size_t size, std::size_t at, std::size_t& packed)
    {
        constexpr std::size_t kSlice = std::size_t(1) << 22;
        z_stream stream{};
        if (deflateInit(&stream, kCompressionLevel) != Z_OK)
            return false;
        const uLong bound = deflateBound(&stream, static_cast<uLong>(size));
        out_.resize(at + bound);
        stream.next_out = out_.data() + at;
        stream.avail_out = static_cast<uInt>(bound);
        std::size_t done = 0;
        int status = Z_OK;
        while (status == Z_OK) {
            const std::size_t slice = std::min(kSlice, size - done);
            stream.next_in = const_cast<Bytef*>(data + done);
            stream.avail_in = static_cast<uInt>(slice);
            done += slice;
            // Z_FINISH goes with the slice that reaches the end of the input. 10 MiB is fed as 4,
            // 4 and 2 MiB, and only the third call finishes the stream.
            status = deflate(&stream, done == size ? Z_FINISH : Z_NO_FLUSH);
            // The next round sets next_in from `done`, which would skip input that deflate left
            // unread, so leftover input ends the loop as an error.
            if (status == Z_OK && stream.avail_in != 0)
                status = Z_BUF_ERROR;
            qvnx::progressHeartbeat();
        }
        packed = stream.total_out;
        deflateEnd(&stream);
        return status == Z_STREAM_END;
    }

    void writeFooter()
    {
        append(kFooterCode, sizeof(kFooterCode));
        // Pads by 1 to 16 bytes, never by none: a size of 1000 gets 8, while 1008, already a
        // multiple of 16, gets a full 16.
        std::size_t padding = (16 - out_.size() % 16) % 16;
        if (padding == 0)
            padding = 16;
        out_.resize(out_.size() + padding, 0);
        put<std::uint32_t>(0);
        put<std::uint32_t>(version_);
        out_.resize(out_.size() + kFooterZeroBlock, 0);
        append(kClosingMagic, sizeof(kClosingMagic));
    }

    std::vector<std::uint8_t>& out_;
    std::uint32_t version_;
    // Chosen by the same version test as in the reader, so both sides agree on the size of every
    // record header.
    bool wide_;
    std::string error_;
};

} // namespace

// A version outside the supported range is refused before `out` is touched. After that point any
// failure leaves `out` empty, so a caller never sees a partial file whose header fields are still
// unpatched.
qvn::Result writeBinaryTree(const Element& root, std::vector<std::uint8_t>& out, std::uint32_t version)
{
    if (version < kMinBinaryVersion || version > kMaxBinaryVersion)
        return qvn::Result::failure("unsupported binary FBX version " + std::to_string(version));
    const qvn::Result written = guarded([&] {
        BinaryWriter writer(out, version);
        return writer.writeFile(root) ? qvn::Result() : qvn::Result::failure(writer.error());
    });
    if (!written.ok())
        out.clear();
    return written;
}

} // namespace qvnfbx
