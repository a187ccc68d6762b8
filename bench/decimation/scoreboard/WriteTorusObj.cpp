// Writes the scoreboard's bumpy torus (BumpyTorus.h) as a Wavefront OBJ, for measuring whole
// program runs on it:
//   qvn_torus_obj <triangles> <file.obj>               positions and faces only
//   qvn_torus_obj <triangles> <file.obj> --attributes  with its seamed UVs and normals
// The positions are the welded grid points; with --attributes every face corner also names
// its UV and its normal, so the seams come from the corner indices as in exported assets.

#include "bench/decimation/BumpyTorus.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Appends numbers and words to a buffer that is flushed to the file when it grows large.
class ObjText {
public:
    explicit ObjText(std::FILE* file) : file_(file) { buffer_.reserve(kFlushSize + 256); }

    void word(const char* text) { buffer_.append(text); }
    void number(double value)
    {
        char digits[32];
        const auto end = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::general, 9).ptr;
        buffer_.append(digits, end);
    }
    void number(std::uint64_t value)
    {
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
        buffer_.append(digits, end);
    }
    void endLine()
    {
        buffer_.push_back('\n');
        if (buffer_.size() >= kFlushSize)
            flush();
    }
    bool flush()
    {
        ok_ = ok_ && std::fwrite(buffer_.data(), 1, buffer_.size(), file_) == buffer_.size();
        buffer_.clear();
        return ok_;
    }

private:
    static constexpr std::size_t kFlushSize = 1 << 20;
    std::FILE* file_;
    std::string buffer_;
    bool ok_ = true;
};

void writeTuples(ObjText& text, const char* keyword, const std::vector<double>& values, std::size_t width)
{
    for (std::size_t i = 0; i + width <= values.size(); i += width) {
        text.word(keyword);
        for (std::size_t k = 0; k < width; ++k) {
            text.word(" ");
            text.number(values[i + k]);
        }
        text.endLine();
    }
}

} // namespace

int main(int argc, char** argv)
{
    const bool attributes = argc == 4 && std::strcmp(argv[3], "--attributes") == 0;
    char* end = nullptr;
    const unsigned long long triangles = argc >= 3 ? std::strtoull(argv[1], &end, 10) : 0;
    if ((argc != 3 && !attributes) || end == nullptr || *end != '\0' || triangles < 72 || triangles > 20000000) {
        std::fprintf(stderr, "usage: qvn_torus_obj <triangles, 72 to 20000000> <file.obj> [--attributes]\n");
        return 2;
    }
    const qvnbench::TorusGrid grid = qvnbench::torusGridFor(triangles);
    const qvnbench::WeldedSurface welded = qvnbench::makeWeldedTorus(grid);
    qvnbench::AttributedSurface attributed;
    if (attributes)
        attributed = qvnbench::makeAttributedTorus(grid);

    std::FILE* file = std::fopen(argv[2], "wb");
    if (file == nullptr) {
        std::fprintf(stderr, "cannot open %s for writing\n", argv[2]);
        return 1;
    }
    ObjText text(file);
    text.word("# bumpy torus, ");
    text.number(std::uint64_t(grid.triangles()));
    text.word(" triangles");
    text.endLine();
    writeTuples(text, "v", welded.positions, 3);
    if (attributes) {
        writeTuples(text, "vt", attributed.uvs, 2);
        writeTuples(text, "vn", attributed.normals, 3);
    }
    for (std::size_t i = 0; i < welded.indices.size(); i += 3) {
        text.word("f");
        for (std::size_t k = i; k < i + 3; ++k) {
            text.word(" ");
            text.number(std::uint64_t(welded.indices[k]) + 1);
            if (attributes) {
                const std::uint64_t corner = std::uint64_t(attributed.indices[k]) + 1;
                text.word("/");
                text.number(corner);
                text.word("/");
                text.number(corner);
            }
        }
        text.endLine();
    }
    const bool written = text.flush();
    if (std::fclose(file) != 0 || !written) {
        std::fprintf(stderr, "writing %s failed\n", argv[2]);
        std::remove(argv[2]);
        return 1;
    }
    std::printf("%s: %llu triangles\n", argv[2], (unsigned long long)grid.triangles());
    return 0;
}
