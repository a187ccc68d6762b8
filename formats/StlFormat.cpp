#include "formats/StlFormat.h"

#include "asset/Asset.h"
#include "asset/SceneFlattening.h"
#include "core/Log.h"
#include "core/OutputFile.h"
#include "formats/DroppedMeshes.h"
#include "formats/GeneratorLabel.h"
#include "formats/MegabyteTargetWarning.h"
#include "settings/ExportEntrySettings.h"
#include "settings/RootSettings.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <vector>

namespace qvnx {

namespace {

static_assert(std::endian::native == std::endian::little, "STL records are read and written as little-endian memory");

constexpr std::uint64_t kHeaderBytes = 80;
constexpr std::uint64_t kCountEnd = 84;
constexpr std::uint64_t kRecordBytes = 50;
constexpr std::uint64_t kRecordsPerBlock = 256;
// Three position indices per facet must stay within 32 bits.
constexpr std::uint64_t kMaxFacets = std::numeric_limits<std::uint32_t>::max() / 3;

struct Vec3f {
    float x, y, z;
};

Vec3f sub(const Vec3f& a, const Vec3f& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }

Vec3f cross(const Vec3f& a, const Vec3f& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// Unit length; a zero vector stays zero.
Vec3f normalised(const Vec3f& v)
{
    const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    if (length == 0.0f)
        return v;
    return {v.x / length, v.y / length, v.z / length};
}

void logParseFailure()
{
    errorStream(1) << "Cannot parse file. Does not look like a valid ASCII STL file." << std::endl;
}

// ---- Binary encoding ---------------------------------------------------------------------

bool readBinaryStl(std::ifstream& in, std::uint64_t facetCount, Mesh& mesh)
{
    if (facetCount > kMaxFacets) {
        errorStream(1) << "The STL file holds more triangles than a mesh can index." << std::endl;
        return false;
    }
    in.clear();
    in.seekg(static_cast<std::streamoff>(kCountEnd));
    qvn::DoubleVector& positions = *mesh.positions;
    mesh.positionIndices.reserve(3 * facetCount);
    positions.reserve(9 * facetCount);
    mesh.normalIndices.reserve(3 * facetCount);
    mesh.normals.reserve(3 * facetCount);

    std::vector<char> block(kRecordsPerBlock * kRecordBytes);
    StlFacet facet{};
    std::uint64_t done = 0;
    while (done < facetCount) {
        const std::uint64_t records = std::min(kRecordsPerBlock, facetCount - done);
        in.read(block.data(), static_cast<std::streamsize>(records * kRecordBytes));
        if (in.gcount() != static_cast<std::streamsize>(records * kRecordBytes)) {
            errorStream(1) << "The STL file ended inside its triangle records." << std::endl;
            return false;
        }
        for (std::uint64_t r = 0; r < records; ++r) {
            std::memcpy(facet.data(), block.data() + r * kRecordBytes, sizeof(float) * facet.size());
            addStlFacet(facet, static_cast<std::uint32_t>(done + r), mesh.positionIndices, positions,
                        mesh.normalIndices, mesh.normals);
        }
        done += records;
    }
    in.close();
    return true;
}

// ---- ASCII encoding ----------------------------------------------------------------------

// Splits the file into white-space separated words through a fixed buffer, so a file of any
// size is read in one pass without holding it whole.
class StlTokenizer {
public:
    explicit StlTokenizer(std::istream& in) : in_(in), buffer_(1u << 20) {}

    // The next word; false at the end of the file.
    bool next(std::string& word)
    {
        word.clear();
        int c;
        do {
            c = get();
            if (c < 0)
                return false;
        } while (isSpace(c));
        do {
            word.push_back(static_cast<char>(c));
            c = peek();
            if (c < 0 || isSpace(c))
                break;
            get();
        } while (true);
        return true;
    }

    // The rest of the current line up to and including its line break. False when the
    // file ends first (without a line break), as a line read would report.
    bool restOfLine(std::string& line)
    {
        line.clear();
        int c = get();
        if (c < 0)
            return false;
        while (c != '\n') {
            line.push_back(static_cast<char>(c));
            c = get();
            if (c < 0)
                return false;
        }
        return true;
    }

    // True when nothing follows the last word read: the file would report its end.
    bool atEnd() { return peek() < 0; }

private:
    static bool isSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

    int peek()
    {
        if (pos_ == end_ && !refill())
            return -1;
        return static_cast<unsigned char>(buffer_[pos_]);
    }
    int get()
    {
        const int c = peek();
        if (c >= 0)
            ++pos_;
        return c;
    }
    bool refill()
    {
        in_.read(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
        pos_ = 0;
        end_ = static_cast<std::size_t>(in_.gcount());
        return end_ > 0;
    }

    std::istream& in_;
    std::vector<char> buffer_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
};

// A whole word as a float, as stream extraction reads it: an optional sign, then digits or
// a decimal point; no "inf" or "nan". Values too small for a float become 0 or subnormal,
// values too large fail.
bool parseFloat(const std::string& word, float& value)
{
    const char* first = word.data();
    const char* last = first + word.size();
    bool negative = false;
    if (first != last && (*first == '+' || *first == '-')) {
        negative = *first == '-';
        ++first;
    }
    if (first == last || !(std::isdigit(static_cast<unsigned char>(*first)) || *first == '.'))
        return false;
    float parsed = 0.0f;
    auto [ptr, ec] = std::from_chars(first, last, parsed);
    if (ec == std::errc::result_out_of_range) {
        double wide = 0.0;
        auto [widePtr, wideEc] = std::from_chars(first, last, wide);
        if (wideEc != std::errc() || widePtr != last || !(std::abs(wide) < 1.0))
            return false;
        parsed = static_cast<float>(wide);
        ptr = widePtr;
        ec = std::errc();
    }
    if (ec != std::errc() || ptr != last)
        return false;
    value = negative ? -parsed : parsed;
    return true;
}

class AsciiStlReader {
public:
    AsciiStlReader(std::istream& in, Mesh& mesh) : tokens_(in), mesh_(mesh) {}

    bool read()
    {
        if (!expect("solid"))
            return fail();
        std::string line;
        if (!tokens_.restOfLine(line))
            return fail();
        const auto start = line.find_first_not_of(" \t\v\f\r");
        if (start != std::string::npos)
            mesh_.name = line.substr(start, line.find_first_of(" \t\v\f\r", start) - start);

        std::uint64_t facetIndex = 0;
        StlFacet facet{};
        while (true) {
            if (!tokens_.next(word_))
                return fail();
            if (word_ == "endsolid") {
                warnIfAnotherSolidFollows();
                return true;
            }
            if (word_ != "facet" || !expect("normal") || !numbers(facet.data()) || !expect("outer") || !expect("loop"))
                return fail();
            for (int corner = 1; corner <= 3; ++corner)
                if (!tokens_.next(word_) || !numbers(facet.data() + 3 * corner))
                    return fail();
            if (!expect("endloop") || !expect("endfacet"))
                return fail();
            if (facetIndex >= kMaxFacets) {
                errorStream(1) << "The STL file holds more triangles than a mesh can index." << std::endl;
                return false;
            }
            addStlFacet(facet, static_cast<std::uint32_t>(facetIndex++), mesh_.positionIndices, *mesh_.positions,
                        mesh_.normalIndices, mesh_.normals);
            // A file that ends right after "endfacet" has lost its "endsolid".
            if (tokens_.atEnd())
                return fail();
        }
    }

private:
    bool expect(const char* keyword) { return tokens_.next(word_) && word_ == keyword; }

    // The read ends at the first "endsolid"; a file that starts another solid after that line
    // loses it, and says so once.
    void warnIfAnotherSolidFollows()
    {
        std::string line;
        if (tokens_.restOfLine(line) && tokens_.next(word_) && word_ == "solid")
            warningStream(2) << "Only the first solid of the ASCII STL file is read." << std::endl;
    }

    bool numbers(float* out)
    {
        for (int i = 0; i < 3; ++i)
            if (!tokens_.next(word_) || !parseFloat(word_, out[i]))
                return false;
        return true;
    }

    bool fail()
    {
        logParseFailure();
        return false;
    }

    StlTokenizer tokens_;
    Mesh& mesh_;
    std::string word_;
};

bool writeBlock(std::ofstream& out, const std::vector<char>& block, std::size_t bytes)
{
    out.write(block.data(), static_cast<std::streamsize>(bytes));
    return static_cast<bool>(out);
}

} // namespace

void addStlFacet(const StlFacet& facet, std::uint32_t facetIndex, qvn::UIntVector& positionIndices,
                 qvn::DoubleVector& positions, qvn::UIntVector& normalIndices, qvn::DoubleVector& normals)
{
    for (std::uint32_t corner = 0; corner < 3; ++corner)
        positionIndices.pushBack(3 * facetIndex + corner);
    for (int i = 3; i < 12; ++i)
        positions.pushBack(facet[i]);
    for (int corner = 0; corner < 3; ++corner)
        normalIndices.pushBack(facetIndex);

    Vec3f normal{facet[0], facet[1], facet[2]};
    if (normal.x == 0.0f && normal.y == 0.0f && normal.z == 0.0f) {
        const Vec3f c1{facet[3], facet[4], facet[5]};
        const Vec3f c2{facet[6], facet[7], facet[8]};
        const Vec3f c3{facet[9], facet[10], facet[11]};
        normal = normalised(cross(normalised(sub(c2, c1)), normalised(sub(c3, c1))));
    }
    normals.pushBack(normal.x);
    normals.pushBack(normal.y);
    normals.pushBack(normal.z);
}

bool importStl(const std::string& path, Asset& asset)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        errorStream(1) << "Cannot read file \"" << path << "\"." << std::endl;
        return false;
    }
    asset.meshes.clear();
    auto mesh = std::make_shared<Mesh>();
    mesh->materialIndex = 0;
    asset.meshes.push_back(mesh);

    in.seekg(0, std::ios::end);
    const std::streamoff end = in.tellg();
    const std::uint64_t size = end > 0 ? static_cast<std::uint64_t>(end) : 0;
    bool binary = false;
    std::uint32_t count = 0;
    if (size >= kCountEnd) {
        in.seekg(static_cast<std::streamoff>(kHeaderBytes));
        in.read(reinterpret_cast<char*>(&count), sizeof(count));
        binary = in.gcount() == sizeof(count) && count == (size - kCountEnd) / kRecordBytes;
    }
    in.clear();
    in.seekg(0);

    const bool ok = binary ? readBinaryStl(in, count, *mesh) : AsciiStlReader(in, *mesh).read();
    if (!ok)
        errorStream(1) << "Could not process file \"" << path << "\"." << std::endl;

    Node node;
    node.mesh = static_cast<std::int32_t>(asset.meshes.size() - 1);
    node.name = mesh->name.empty() ? path : mesh->name;
    asset.rootNode.children.push_back(std::move(node));
    return ok;
}

bool writeStl(Asset& asset, const std::string& path, const std::string&, const settings::SExport& entry)
{
    const double scaling = settings::processorSettings()._3dEdit.modelEdit.scalingFactor.value;
    if (scaling != 1.0)
        asset.scaleRoot(scaling);
    if (const qvn::Result flattened = checkFullFlatteningSize(asset); !flattened.ok()) {
        errorStream(1) << "Writing STL file failed. " << flattened.messageText() << std::endl;
        return false;
    }
    flattenPosedScene(asset);
    if (asset.meshes.empty() || !asset.meshes.front()) {
        errorStream(1) << "Writing STL file failed, missing mesh data." << std::endl;
        return false;
    }
    warnDroppedMeshes(asset);

    const Mesh& mesh = *asset.meshes.front();
    const qvn::UIntVector& indices = mesh.positionIndices;
    const qvn::DoubleVector& positions = *mesh.positions;
    const std::uint64_t triangles = indices.size() / 3;
    if (triangles > std::numeric_limits<std::uint32_t>::max()) {
        errorStream(1) << "Writing STL file failed, the mesh has more triangles than the format can count."
                       << std::endl;
        return false;
    }
    // Checked before the face order changes: reordering keeps the index values.
    for (std::uint64_t i = 0; i < 3 * triangles; ++i)
        if (3 * std::uint64_t(indices[i]) + 2 >= positions.size()) {
            errorStream(1) << "Writing STL file failed, a triangle refers to a missing vertex." << std::endl;
            return false;
        }
    if (entry.optimizeFaceOrder.value)
        asset.optimizeMeshesForVertexCache();

    qvn::OutputFile file(path);
    std::ofstream out;
    if (file.open())
        out.open(file.writePath(), std::ios::binary | std::ios::trunc);
    if (!out.is_open()) {
        errorStream(1) << "Cannot open file \"" << path << "\" for writing." << std::endl;
        return false;
    }
    warnMegabyteTargetExport(asset.compactedToMegabytes);

    std::vector<char> block(kRecordsPerBlock * kRecordBytes, 0);
    const std::string label = makeGeneratorLabel();
    std::memcpy(block.data(), label.data(), std::min<std::size_t>(label.size(), kHeaderBytes));
    const auto count = static_cast<std::uint32_t>(triangles);
    std::memcpy(block.data() + kHeaderBytes, &count, sizeof(count));
    bool ok = writeBlock(out, block, kCountEnd);

    std::uint64_t t = 0;
    while (ok && t < triangles) {
        const std::uint64_t records = std::min(kRecordsPerBlock, triangles - t);
        std::fill(block.begin(), block.end(), 0);
        for (std::uint64_t r = 0; r < records; ++r, ++t) {
            float values[9];
            for (int corner = 0; corner < 3; ++corner) {
                const double* p = positions.at(3 * std::uint64_t(indices[3 * t + corner]));
                for (int axis = 0; axis < 3; ++axis)
                    values[3 * corner + axis] = static_cast<float>(p[axis]);
            }
            // The normal stays (0, 0, 0) and the attribute count 0.
            std::memcpy(block.data() + r * kRecordBytes + 3 * sizeof(float), values, sizeof(values));
        }
        ok = writeBlock(out, block, records * kRecordBytes);
    }
    out.close();
    if (!ok || !out || !file.commit()) {
        errorStream(1) << "Writing STL file \"" << path << "\" failed." << std::endl;
        return false;
    }
    return true;
}

} // namespace qvnx
