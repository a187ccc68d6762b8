/*
 * Builds one torus mesh in memory and saves it in four file formats, so that readers of different
 * formats can be compared on the same triangles. makeTorus produces shared vertices and an index
 * list; the four writers only read them and send their bytes through an OutFile. OutFile collects
 * small writes in a buffer and passes them on in large blocks. A writer has to end with close(),
 * because that call flushes the last block and reports failures, while the destructor merely
 * releases the handle.
 */
#include "bench/fileio/SurfaceFiles.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

namespace qvnbench {
namespace {

using Vec3 = std::array<float, 3>;

// The torus: ring radius 3, tube radius 1; vertex (i, j) at index i * side + j, each quad
// (i, j)-(i+1, j+1) split into two counter-clockwise triangles, wrapping in both directions.
struct Torus {
    std::vector<Vec3> positions;
    // Three entries per triangle, counted from 0; the writers step through them in threes.
    std::vector<std::uint32_t> indices;
};

// Vertices are shared across both seams, so side 3 gives 9 vertices and 54 indices, or 18
// triangles. Indices are 32-bit, which limits side to 65,536.
Torus makeTorus(std::uint32_t side)
{
    const double pi = 3.14159265358979323846;
    Torus torus;
    torus.positions.reserve(std::size_t{side} * side);
    for (std::uint32_t i = 0; i < side; ++i) {
        const double u = 2.0 * pi * i / side;
        for (std::uint32_t j = 0; j < side; ++j) {
            const double v = 2.0 * pi * j / side;
            const double r = 3.0 + std::cos(v);
            torus.positions.push_back({static_cast<float>(r * std::cos(u)), static_cast<float>(r * std::sin(u)),
                                       static_cast<float>(std::sin(v))});
        }
    }
    torus.indices.reserve(std::size_t{side} * side * 6);
    for (std::uint32_t i = 0; i < side; ++i) {
        // The modulo joins the last ring to the first instead of duplicating it, which keeps the
        // surface closed.
        const std::uint32_t next = (i + 1) % side;
        for (std::uint32_t j = 0; j < side; ++j) {
            const std::uint32_t j1 = (j + 1) % side;
            // With side 4, i = 0 and j = 3, the corners are a = 3, b = 7, c = 4, d = 0, giving
            // triangles (3, 7, 4) and (3, 4, 0).
            const std::uint32_t a = i * side + j, b = next * side + j, c = next * side + j1, d = i * side + j1;
            for (const std::uint32_t index : {a, b, c, a, c, d})
                torus.indices.push_back(index);
        }
    }
    return torus;
}

// A file written through one large buffer; close() throws when any write failed.
class OutFile {
public:
    explicit OutFile(const std::filesystem::path& path) : path_(path), file_(std::fopen(path.c_str(), "wb"))
    {
        if (!file_)
            throw std::runtime_error("cannot write " + path.string());
        // The slack above the threshold lets a small append cross kFlush without reallocating the
        // buffer.
        buffer_.reserve(kFlush + 4096);
    }
    // Releases the handle when an exception skips close(). Bytes still in buffer_ are not written
    // here.
    ~OutFile()
    {
        if (file_)
            std::fclose(file_);
    }
    OutFile(const OutFile&) = delete;
    OutFile& operator=(const OutFile&) = delete;

    void bytes(const void* data, std::size_t size)
    {
        const auto* begin = static_cast<const char*>(data);
        buffer_.insert(buffer_.end(), begin, begin + size);
        if (buffer_.size() >= kFlush)
            flush();
    }
    // Writes the object's memory as it is, so numbers take the byte order of the host. GLB, binary
    // STL and the PLY header used here call for little-endian.
    template <class T>
    void value(const T& item)
    {
        bytes(&item, sizeof item);
    }
    void text(const std::string& line) { bytes(line.data(), line.size()); }
    // snprintf returns the length the full text needs, so a formatted line must stay below 128
    // characters; the longest face line takes 35. A formatting error gives a negative length and
    // writes nothing.
    template <class... Args>
    void printf(const char* format, Args... args)
    {
        char line[128];
        const int length = std::snprintf(line, sizeof line, format, args...);
        bytes(line, static_cast<std::size_t>(std::max(0, length)));
    }
    // ferror has to be read before fclose ends the stream, and fclose can itself fail while
    // writing out what stdio still holds. Clearing file_ keeps the destructor from closing it
    // twice. If flush() throws, file_ is still set and the destructor closes it.
    void close()
    {
        flush();
        const bool failed = std::ferror(file_) != 0;
        const bool closed = std::fclose(file_) == 0;
        file_ = nullptr;
        if (failed || !closed)
            throw std::runtime_error("cannot write " + path_.string());
    }

private:
    static constexpr std::size_t kFlush = std::size_t{1} << 22;
    void flush()
    {
        if (!buffer_.empty() && std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size())
            throw std::runtime_error("cannot write " + path_.string());
        buffer_.clear();
    }
    std::filesystem::path path_;
    std::FILE* file_;
    std::vector<char> buffer_;
};

void writeObj(const std::filesystem::path& path, const Torus& torus)
{
    OutFile out(path);
    for (const Vec3& p : torus.positions)
        out.printf("v %.6f %.6f %.6f\n", double(p[0]), double(p[1]), double(p[2]));
    // OBJ numbers vertices from 1, hence the + 1 on each index.
    for (std::size_t t = 0; t < torus.indices.size(); t += 3)
        out.printf("f %u %u %u\n", torus.indices[t] + 1, torus.indices[t + 1] + 1, torus.indices[t + 2] + 1);
    out.close();
}

void writeGlb(const std::filesystem::path& path, const Torus& torus)
{
    // The bounds start inverted, so the first vertex replaces both. glTF requires min and max on
    // the POSITION accessor.
    Vec3 low{std::numeric_limits<float>::max(), std::numeric_limits<float>::max(), std::numeric_limits<float>::max()};
    Vec3 high{-low[0], -low[1], -low[2]};
    for (const Vec3& p : torus.positions)
        for (int k = 0; k < 3; ++k) {
            low[k] = std::min(low[k], p[k]);
            high[k] = std::max(high[k], p[k]);
        }
    const std::size_t positionBytes = torus.positions.size() * sizeof(Vec3);
    const std::size_t indexBytes = torus.indices.size() * sizeof(std::uint32_t);
    char json[1024];
    // Nine significant digits bring a float back exactly, so the bounds match the stored
    // positions. The index view starts where the positions end: side 3 has 108 position bytes,
    // then 216 index bytes, 324 in all.
    const int jsonLength = std::snprintf(
        json, sizeof json,
        "{\"asset\":{\"version\":\"2.0\"},\"scene\":0,\"scenes\":[{\"nodes\":[0]}],\"nodes\":[{\"mesh\":0}],"
        "\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":0},\"indices\":1}]}],"
        "\"accessors\":[{\"bufferView\":0,\"componentType\":5126,\"count\":%zu,\"type\":\"VEC3\","
        "\"min\":[%.9g,%.9g,%.9g],\"max\":[%.9g,%.9g,%.9g]},"
        "{\"bufferView\":1,\"componentType\":5125,\"count\":%zu,\"type\":\"SCALAR\"}],"
        "\"bufferViews\":[{\"buffer\":0,\"byteLength\":%zu,\"target\":34962},"
        "{\"buffer\":0,\"byteOffset\":%zu,\"byteLength\":%zu,\"target\":34963}],"
        "\"buffers\":[{\"byteLength\":%zu}]}",
        torus.positions.size(), double(low[0]), double(low[1]), double(low[2]), double(high[0]), double(high[1]),
        double(high[2]), torus.indices.size(), positionBytes, positionBytes, indexBytes, positionBytes + indexBytes);
    std::string jsonChunk(json, static_cast<std::size_t>(jsonLength));
    // GLB chunks are aligned to 4 bytes and JSON is padded with spaces: length 401 gets 3, length
    // 400 gets (4 - 0) % 4 = 0. The binary chunk needs no padding, since both its parts are
    // multiples of 4.
    jsonChunk.append((4 - jsonChunk.size() % 4) % 4, ' ');
    const auto binLength = static_cast<std::uint32_t>(positionBytes + indexBytes);
    // A 12-byte file header plus an 8-byte header before each chunk. The field is 32-bit, so the
    // file must stay below 4 GiB.
    const auto total = static_cast<std::uint32_t>(12 + 8 + jsonChunk.size() + 8 + binLength);

    OutFile out(path);
    out.value(std::uint32_t{0x46546C67});
    out.value(std::uint32_t{2});
    out.value(total);
    out.value(static_cast<std::uint32_t>(jsonChunk.size()));
    out.value(std::uint32_t{0x4E4F534A});
    out.text(jsonChunk);
    out.value(binLength);
    out.value(std::uint32_t{0x004E4942});
    out.bytes(torus.positions.data(), positionBytes);
    out.bytes(torus.indices.data(), indexBytes);
    out.close();
}

void writePly(const std::filesystem::path& path, const Torus& torus)
{
    OutFile out(path);
    out.text("ply\nformat binary_little_endian 1.0\nelement vertex " + std::to_string(torus.positions.size()) +
             "\nproperty float x\nproperty float y\nproperty float z\nelement face " +
             std::to_string(torus.indices.size() / 3) + "\nproperty list uchar int vertex_indices\nend_header\n");
    out.bytes(torus.positions.data(), torus.positions.size() * sizeof(Vec3));
    for (std::size_t t = 0; t < torus.indices.size(); t += 3) {
        // Each face record is a count byte and three indices, 13 bytes, matching the "list uchar
        // int" declared in the header.
        out.value(std::uint8_t{3});
        out.bytes(&torus.indices[t], 3 * sizeof(std::uint32_t));
    }
    out.close();
}

void writeStl(const std::filesystem::path& path, const Torus& torus)
{
    OutFile out(path);
    char header[80] = {};
    std::strncpy(header, "closed surface", sizeof header - 1);
    out.bytes(header, sizeof header);
    out.value(static_cast<std::uint32_t>(torus.indices.size() / 3));
    for (std::size_t t = 0; t < torus.indices.size(); t += 3) {
        const Vec3& a = torus.positions[torus.indices[t]];
        const Vec3& b = torus.positions[torus.indices[t + 1]];
        const Vec3& c = torus.positions[torus.indices[t + 2]];
        const Vec3 e{b[0] - a[0], b[1] - a[1], b[2] - a[2]}, f{c[0] - a[0], c[1] - a[1], c[2] - a[2]};
        // The cross product of two edges follows the counter-clockwise corner order, so the normal
        // points out of the tube.
        Vec3 n{e[1] * f[2] - e[2] * f[1], e[2] * f[0] - e[0] * f[2], e[0] * f[1] - e[1] * f[0]};
        const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        // A triangle without area gets a zero normal instead of a division by zero.
        for (float& component : n)
            component = length > 0 ? component / length : 0.0f;
        out.bytes(n.data(), sizeof n);
        out.bytes(a.data(), sizeof a);
        out.bytes(b.data(), sizeof b);
        out.bytes(c.data(), sizeof c);
        // The two-byte attribute field completes the 50-byte record: 12 for the normal, 36 for the
        // corners, 2 here.
        out.value(std::uint16_t{0});
    }
    out.close();
}

} // namespace

// Inverts triangles = 2 x side x side and rounds down: 20,000 gives side 100 exactly, while
// 1,000,000 gives 707 and thus 999,698 triangles.
std::uint32_t torusSideFor(std::uint64_t triangles)
{
    return std::max<std::uint32_t>(3, static_cast<std::uint32_t>(std::sqrt(double(triangles) / 2.0)));
}

// The folder must already exist, since opening a file does not create it. If a writer throws,
// files finished before it stay on disk.
SurfaceFiles writeSurfaceFiles(const std::filesystem::path& folder, std::uint32_t side)
{
    const Torus torus = makeTorus(side);
    SurfaceFiles files{folder / "surface.obj", folder / "surface.glb", folder / "surface.ply", folder / "surface.stl",
                       torus.indices.size() / 3};
    writeObj(files.obj, torus);
    writeGlb(files.glb, torus);
    writePly(files.ply, torus);
    writeStl(files.stl, torus);
    return files;
}

} // namespace qvnbench
