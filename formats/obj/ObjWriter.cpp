// Writing an asset as a Wavefront OBJ file: the material library first (MtlWriter.cpp), then
// one object per mesh instance in world space, with global 1-based indices and the quads of
// polygon meshes put back together.

#include "formats/obj/ObjDetails.h"
#include "formats/obj/ObjFormat.h"

#include "asset/Adjacency.h"
#include "asset/Asset.h"
#include "asset/SkinPosing.h"
#include "core/Files.h"
#include "core/Log.h"
#include "core/OutputFile.h"
#include "formats/GeneratorLabel.h"
#include "formats/MegabyteTargetWarning.h"
#include "material/MaterialGroup.h"
#include "settings/ExportEntrySettings.h"
#include "settings/RootSettings.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <numeric>

#include <omp.h>

namespace qvnx {

// Walks the asset's node tree and writes, for each node with a mesh, a name line, its positions,
// normals and texture coordinates, then its faces. writeObj prepares the asset and builds one map
// of material names that serves both the material library and the usemtl lines, so the two files
// agree. writeLines formats lines into ObjText chunks in parallel and hands them in order to
// ObjTextFile. The offsets in ObjWriteState advance after a mesh's faces are out, because those
// faces need the counts from before it. Failures travel up as false and stop the output from being
// committed.
std::string sanitizeObjName(const std::string& name)
{
    std::string safe = name;
    // A name ends up on a line of its own statement, so a line break inside it would cut the
    // statement in two: "a\nb" becomes "a_b". The cast matters where char is signed: UTF-8 bytes
    // from 0x80 up would be negative there, compare below 0x20 and be replaced.
    for (char& c : safe)
        if (static_cast<unsigned char>(c) < 0x20 || c == '\x7f')
            c = '_';
    return safe;
}

// The keys are the indices of the material groups, and each group gets an entry even when it has
// no material or no name. A failed lookup in writeUsemtl therefore means that the index is out of
// range.
std::map<std::int32_t, std::string> buildObjMaterialNames(const Asset& asset)
{
    std::map<std::int32_t, std::string> names;
    std::map<std::string, int> seen;
    for (std::size_t i = 0; i < asset.materialGroups.size(); ++i) {
        const std::shared_ptr<qvnmat::GLTFMaterial> material = qvnmat::getGLTFMaterial(asset.materialGroups[i]);
        const std::string name = material ? sanitizeObjName(material->getName()) : std::string();
        const auto index = static_cast<std::int32_t>(i);
        if (name.empty()) {
            names[index] = "material_" + std::to_string(i);
            continue;
        }
        // The counter is read before it is raised, so the first use of a name stays bare: three
        // groups called "steel" give "steel", "steel1" and "steel2".
        const int repeat = seen[name]++;
        names[index] = repeat == 0 ? name : name + std::to_string(repeat);
    }
    return names;
}

// Looks for two position indices that the triangles have in common and describes the four corners
// as (triangle, corner) references rather than as indices. The caller can then look up the same
// corners in the normal and UV buffers. On false, quad is left untouched and must not be read.
bool findQuadCorners(const std::array<std::uint32_t, 3>& a, const std::array<std::uint32_t, 3>& b,
                     std::array<QuadCorner, 4>& quad)
{
    int shared[2][2];
    int count = 0;
    for (int k = 0; k < 3 && count < 2; ++k)
        for (int j = 0; j < 3 && count < 2; ++j)
            if (a[k] == b[j]) {
                // Each match keeps the corner number in a (k) and in b (j), as the shared vertex
                // can sit at different corners of the two triangles.
                shared[count][0] = k;
                shared[count][1] = j;
                ++count;
            }
    if (count != 2)
        return false;
    // Triangles with a repeated corner could record one corner twice; they form no quad.
    if (shared[0][0] == shared[1][0] || shared[0][1] == shared[1][1])
        return false;
    const int s1 = shared[0][0];
    const int s2 = shared[1][0];
    // Corner numbers add up to 0 + 1 + 2 = 3, so taking away the two shared ones leaves the third:
    // shared corners 0 and 2 leave 1.
    const int aThird = 3 - s1 - s2;
    const int bThird = 3 - shared[0][1] - shared[1][1];
    // For a fan (p0, p1, p2), (p0, p2, p3) this gives p2, p3, p0, p1: the polygon's winding.
    quad = {QuadCorner{0, s2}, QuadCorner{1, bThird}, QuadCorner{0, s1}, QuadCorner{0, aThird}};
    return true;
}

namespace {

// OBJ text with numbers formatted by std::to_chars, which gives the same digits as a stream
// in fixed notation.
class ObjText {
public:
    void text(std::string_view s) { buffer_.append(s); }
    void character(char c) { buffer_.push_back(c); }
    // Non-finite values are written as 0.
    void fixed(double value, int digits)
    {
        if (!std::isfinite(value))
            value = 0.0;
        // Room for the longest finite double: 309 digits before the point, a sign, the point and
        // the 18 decimals used for positions come to 329 characters. Asking for many more decimals
        // would need a larger buffer.
        char digitsBuffer[400];
        const std::to_chars_result result =
            std::to_chars(digitsBuffer, digitsBuffer + sizeof digitsBuffer, value, std::chars_format::fixed, digits);
        buffer_.append(digitsBuffer, result.ptr);
    }
    void integer(std::uint64_t value)
    {
        // The largest 64-bit value has 20 digits, so the conversion fits.
        char digitsBuffer[24];
        const std::to_chars_result result = std::to_chars(digitsBuffer, digitsBuffer + sizeof digitsBuffer, value);
        buffer_.append(digitsBuffer, result.ptr);
    }
    void endLine() { buffer_.push_back('\n'); }
    void clear() { buffer_.clear(); }
    const std::string& contents() const { return buffer_; }

protected:
    std::string buffer_;
};

// A buffered text file for large outputs.
class ObjTextFile : public ObjText {
public:
    // Takes ownership of the open file. The 4096 bytes beyond the flush mark let a text that
    // crosses the mark be appended without a reallocation, as long as it is no longer than that.
    explicit ObjTextFile(std::FILE* file) : file_(file) { buffer_.reserve(kFlushSize + 4096); }
    // Two copies would close the same file twice.
    ObjTextFile(const ObjTextFile&) = delete;
    ObjTextFile& operator=(const ObjTextFile&) = delete;
    // Covers exits that did not go through close(). It does not write out the buffer, so a
    // complete file needs close().
    ~ObjTextFile()
    {
        if (file_)
            std::fclose(file_);
    }

    // Hides the base method rather than overriding it: a call through an ObjText reference fills
    // the buffer without checking its size. character, fixed and integer do not check either; the
    // next text or endLine on this class does.
    void text(std::string_view s)
    {
        ObjText::text(s);
        flushIfFull();
    }
    void endLine()
    {
        ObjText::endLine();
        flushIfFull();
    }
    // Writes what is buffered, then the lines.
    void writeLines(const ObjText& lines)
    {
        // The buffer may still hold earlier lines, such as the usemtl line of these faces. They
        // must reach the file first, since the chunk is written directly and bypasses the buffer.
        flush();
        write(lines.contents());
    }
    // Writes what is left and closes the file; false when any write or the close failed.
    bool close()
    {
        flush();
        const bool closed = std::fclose(file_) == 0;
        // Keeps the destructor from closing the file a second time. Nothing may be written after
        // this point.
        file_ = nullptr;
        return ok_ && closed;
    }

private:
    static constexpr std::size_t kFlushSize = std::size_t{1} << 22;

    void flushIfFull()
    {
        if (buffer_.size() >= kFlushSize)
            flush();
    }
    void flush()
    {
        write(buffer_);
        buffer_.clear();
    }
    void write(const std::string& bytes)
    {
        // A short write does not stop the export; it is remembered in ok_, which is never set back
        // to true, and close() reports it. A full disk thus shows up as one failure at the end.
        if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size())
            ok_ = false;
    }

    std::FILE* file_;
    bool ok_ = true;
};

// Writes count lines (line(text, i) gives the text of line i, its line end included) in
// order. They are formatted in chunks on the OpenMP threads, a round of chunks at a time,
// so that a large mesh is not held as text whole.
template <class Line>
void writeLines(ObjTextFile& out, std::size_t count, const Line& line)
{
    constexpr std::size_t kChunkLines = 16384;
    const std::size_t threads = static_cast<std::size_t>(std::max(1, omp_get_max_threads()));
    // With 40000 lines, (40000 + 16383) / 16384 gives 3 chunks, so 8 threads use 3 buffers in a
    // single round. With 2 threads there are 2 buffers and two rounds, of 32768 and 7232 lines. A
    // count of zero gives no buffers, and the loop below does not run.
    std::vector<ObjText> chunks(std::min(threads, (count + kChunkLines - 1) / kChunkLines));
    for (std::size_t first = 0; first < count; first += chunks.size() * kChunkLines) {
        const std::size_t roundEnd = std::min(count, first + chunks.size() * kChunkLines);
        const auto chunkCount = static_cast<std::int64_t>((roundEnd - first + kChunkLines - 1) / kChunkLines);
#pragma omp parallel for schedule(static) if (chunkCount > 1)
        for (std::int64_t c = 0; c < chunkCount; ++c) {
            // Each iteration has a buffer to itself, so no locking is needed. line runs on several
            // threads at once and must therefore only read what it shares with other calls and
            // write to the text it is given.
            ObjText& text = chunks[static_cast<std::size_t>(c)];
            // The buffers are reused from round to round; without this the lines of the previous
            // round would be written again.
            text.clear();
            const std::size_t begin = first + static_cast<std::size_t>(c) * kChunkLines;
            const std::size_t end = std::min(roundEnd, begin + kChunkLines);
            for (std::size_t i = begin; i < end; ++i)
                line(text, i);
        }
        // Runs on one thread after the parallel loop has finished, so the lines come out in index
        // order whichever chunk was ready first.
        for (std::int64_t c = 0; c < chunkCount; ++c)
            out.writeLines(chunks[static_cast<std::size_t>(c)]);
    }
}

// v, vn and vt lines written so far; OBJ indices are global to the file.
struct ObjOffsets {
    std::uint64_t positions = 0;
    std::uint64_t normals = 0;
    std::uint64_t uvs = 0;
};

// The index buffers one mesh's face lines draw from.
struct FaceIndices {
    const qvn::UIntVector& positions;
    const qvn::UIntVector* uvs; // empty or absent: no texture index
    const qvn::UIntVector& normals;
    // A reference to the running totals, which must stay unchanged until all faces of this mesh
    // are written.
    const ObjOffsets& offsets;

    bool withUvs() const { return uvs && !uvs->empty(); }
    bool withNormals() const { return !normals.empty(); }

    // c is a slot in the index buffers, not a vertex number, and the same slot is read from each
    // buffer in use. writeObjMesh checks beforehand that those buffers have equal lengths.
    void corner(ObjText& out, std::size_t c) const
    {
        out.character(' ');
        // Mesh indices start at 0 and OBJ indices at 1. After an earlier mesh with 8 positions,
        // local index 0 becomes 0 + 8 + 1 = 9. The sum is made in 64 bits, so large scenes do not
        // wrap at the 32-bit limit.
        out.integer(positions[c] + offsets.positions + 1);
        if (withUvs()) {
            out.character('/');
            out.integer((*uvs)[c] + offsets.uvs + 1);
        }
        if (withNormals()) {
            // position/texture/normal, or position//normal without texture indices.
            out.text(withUvs() ? "/" : "//");
            out.integer(normals[c] + offsets.normals + 1);
        }
    }
};

void writeObjTriangle(ObjText& out, std::size_t triangle, const FaceIndices& faces)
{
    out.character('f');
    for (std::size_t k = 0; k < 3; ++k)
        faces.corner(out, 3 * triangle + k);
    out.endLine();
}

// The triangle number must be below a third of the buffer's size; it is not checked here.
std::array<std::uint32_t, 3> cornersOf(const qvn::UIntVector& indices, std::size_t triangle)
{
    return {indices[3 * triangle], indices[3 * triangle + 1], indices[3 * triangle + 2]};
}

// The pair as one four-corner face when the triangles share an edge of positions and every
// other index buffer agrees across that edge (the same normal and UV on both sides);
// otherwise as two triangles.
void writeObjPair(ObjText& out, std::size_t first, std::size_t second, const FaceIndices& faces)
{
    const std::array<std::uint32_t, 3> a = cornersOf(faces.positions, first);
    const std::array<std::uint32_t, 3> b = cornersOf(faces.positions, second);
    std::array<QuadCorner, 4> quad;
    bool asQuad = findQuadCorners(a, b, quad);
    // For each end of the shared edge, finds the corner of the second triangle with the same
    // position and compares the entries there. If the first triangle uses normal 5 at that
    // position and the second uses normal 9, the edge is hard, and one quad corner could not carry
    // both.
    const auto agreesAcrossEdge = [&](const qvn::UIntVector& indices) {
        for (const QuadCorner& shared : {quad[0], quad[2]}) {
            const auto k = static_cast<std::size_t>(shared.corner);
            // The search succeeds because findQuadCorners has matched these positions in b
            // already.
            const std::size_t j = static_cast<std::size_t>(std::find(b.begin(), b.end(), a[k]) - b.begin());
            if (indices[3 * first + k] != indices[3 * second + j])
                return false;
        }
        return true;
    };
    // asQuad has to be tested first: when no quad was found, the array that the comparison reads
    // has not been filled in.
    if (asQuad && faces.withNormals())
        asQuad = agreesAcrossEdge(faces.normals);
    if (asQuad && faces.withUvs())
        asQuad = agreesAcrossEdge(*faces.uvs);
    if (!asQuad) {
        writeObjTriangle(out, first, faces);
        writeObjTriangle(out, second, faces);
        return;
    }
    out.character('f');
    // Turns each reference back into a buffer slot: corner 2 of the second triangle is slot 3 *
    // second + 2.
    for (const QuadCorner& corner : quad)
        faces.corner(out, 3 * (corner.triangle == 0 ? first : second) + static_cast<std::size_t>(corner.corner));
    out.endLine();
}

// Passed by reference through the whole walk, so each mesh instance starts from the totals its
// predecessors left behind.
struct ObjWriteState {
    const std::map<std::int32_t, std::string>& names;
    std::size_t uvSet;
    ObjOffsets offsets;
};

bool writeUsemtl(ObjTextFile& out, const ObjWriteState& state, std::size_t meshIndex, std::int64_t material)
{
    const auto found = state.names.find(static_cast<std::int32_t>(material));
    // The map has 32-bit keys, so the cast above can wrap: 4294967296 would become 0 and find a
    // group. The range test rejects such a number whatever the lookup returned.
    if (material > INT32_MAX || found == state.names.end()) {
        errorStream(1) << "Mesh " << meshIndex << " refers to material " << material
                       << ", which the asset does not have." << std::endl;
        return false;
    }
    out.text("usemtl ");
    out.text(found->second);
    out.endLine();
    return true;
}

// The lines of one mesh instance; returns the number of vt lines written, or false on a
// material that does not exist.
bool writeObjMesh(ObjTextFile& out, const Mesh& mesh, std::size_t meshIndex, const Eigen::Matrix4d& world,
                  ObjWriteState& state, std::uint64_t& uvLines)
{
    const std::vector<double>& positions = mesh.positions->vector();
    const std::size_t vertexCount = positions.size() / 3;
    const std::vector<double>& colors = mesh.colors.vector();
    bool withColors = !colors.empty();
    // Colours come as four values per vertex. A buffer of another length cannot be matched to the
    // vertices, so the mesh is written without colours instead of failing the export.
    if (withColors && colors.size() != 4 * vertexCount) {
        warningStream(2) << "Mesh " << meshIndex
                         << " has a colour buffer that does not match its positions; its colours are not written."
                         << std::endl;
        withColors = false;
    }
    writeLines(out, vertexCount, [&](ObjText& text, std::size_t v) {
        // The fourth component of 1 lets the translation of the world matrix apply; the normals
        // below use 0 and ignore it.
        const Eigen::Vector4d p =
            world * Eigen::Vector4d(positions[3 * v], positions[3 * v + 1], positions[3 * v + 2], 1.0);
        text.text("v");
        for (int k = 0; k < 3; ++k) {
            text.character(' ');
            text.fixed(p[k], 18);
        }
        if (withColors) {
            for (int k = 0; k < 3; ++k) {
                // Steps over four values per vertex but writes three, so alpha is left out.
                const double c = colors[4 * v + static_cast<std::size_t>(k)];
                text.character(' ');
                // The finite test comes before the clamp because std::clamp lets NaN through.
                text.fixed(std::isfinite(c) ? std::clamp(c, 0.0, 1.0) : 0.0, 18);
            }
        }
        text.endLine();
    });

    const std::vector<double>& normals = mesh.normals.vector();
    // The inverse transpose keeps normals perpendicular under uneven scaling. With x doubled, the
    // tangent (1, -1, 0) becomes (2, -1, 0) and its normal (1, 1, 0) becomes (0.5, 1, 0); their
    // dot product is still 0.
    const Eigen::Matrix4d normalMatrix = world.inverse().transpose();
    writeLines(out, normals.size() / 3, [&](ObjText& text, std::size_t line) {
        const std::size_t i = 3 * line;
        Eigen::Vector4d n = normalMatrix * Eigen::Vector4d(normals[i], normals[i + 1], normals[i + 2], 0.0);
        // A world matrix without an inverse, for instance one with a zero scale, can yield
        // infinities or NaN. They become 0, and a normal left with three zeros is written as (1,
        // 0, 0). The line must not be skipped, because faces refer to normals by counting vn
        // lines.
        for (int k = 0; k < 3; ++k)
            if (!std::isfinite(n[k]))
                n[k] = 0.0;
        const double s = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
        if (s < 1e-6) {
            n[0] = 1.0;
        } else if (s > 1.000001 || s < 0.999999) {
            // Reached when the squared length is off by more than a millionth: (0, 3, 4) has 25,
            // is divided by 5 and becomes (0, 0.6, 0.8).
            const double length = std::sqrt(s);
            n[0] /= length;
            n[1] /= length;
            n[2] /= length;
        }
        text.text("vn");
        for (int k = 0; k < 3; ++k) {
            text.character(' ');
            text.fixed(n[k], 5);
        }
        text.endLine();
    });

    const std::size_t setCount = mesh.getNumUvSets();
    // Falls back to the first set when the mesh lacks the preferred one: with two sets, a
    // preference of 3 selects set 0. Coordinates and indices must both come from this u.
    const std::size_t u = state.uvSet < setCount ? state.uvSet : 0;
    const qvn::UIntVector* uvIndices = setCount > 0 ? mesh.getUvIndexSet(u) : nullptr;
    uvLines = 0;
    if (setCount > 0) {
        const std::vector<double>& uvs = mesh.getUvSet(u)->vector();
        writeLines(out, uvs.size() / 2, [&](ObjText& text, std::size_t line) {
            text.text("vt ");
            text.fixed(uvs[2 * line], 5);
            text.character(' ');
            text.fixed(uvs[2 * line + 1], 5);
            text.endLine();
        });
        // Handed back because the caller does not know which set was chosen, and sets may differ
        // in length.
        uvLines = uvs.size() / 2;
    }

    // FaceIndices::corner reads the same slot from each buffer, so a shorter one would be read
    // past its end. An empty buffer is accepted and means that the faces leave that index out.
    const std::size_t cornerCount = mesh.positionIndices.size();
    if ((!mesh.normalIndices.empty() && mesh.normalIndices.size() != cornerCount) ||
        (uvIndices && !uvIndices->empty() && uvIndices->size() != cornerCount)) {
        errorStream(1) << "Mesh " << meshIndex << " has index buffers of different lengths." << std::endl;
        return false;
    }
    const FaceIndices faces{mesh.positionIndices, uvIndices, mesh.normalIndices, state.offsets};
    const std::size_t triangles = mesh.positionIndices.size() / 3;
    if (mesh.triangleMaterials.empty()) {
        // A negative index is written as group 0.
        if (!writeUsemtl(out, state, meshIndex, std::max<std::int64_t>(mesh.materialIndex, 0)))
            return false;
        if (mesh.primitiveKind == 1 && !mesh.polygonIds.empty()) {
            qvn::UIntVector singles;
            qvn::UIntVector pairs;
            // singles receives triangle numbers, and pairs receives them two by two: {4, 5, 8, 9}
            // stands for the pairs 4 and 5, and 8 and 9. Lone triangles are written first, so the
            // faces can come in another order than in the index buffer.
            qvn::pairTrianglesIntoQuads(mesh.positionIndices, *mesh.positions, mesh.polygonIds, singles, pairs);
            writeLines(out, singles.size(),
                       [&](ObjText& text, std::size_t i) { writeObjTriangle(text, singles[i], faces); });
            writeLines(out, pairs.size() / 2, [&](ObjText& text, std::size_t i) {
                writeObjPair(text, pairs[2 * i], pairs[2 * i + 1], faces);
            });
        } else {
            writeLines(out, triangles, [&](ObjText& text, std::size_t t) { writeObjTriangle(text, t, faces); });
        }
        return true;
    }

    // Per-triangle materials: grouped by material; a stable order keeps files reproducible.
    const std::vector<std::uint32_t>& ids = mesh.triangleMaterials.vector();
    // Bounded by both counts, so neither the index buffer nor the material list is read past its
    // end.
    std::vector<std::uint32_t> order(std::min(triangles, ids.size()));
    std::iota(order.begin(), order.end(), 0u);
    // Sorts triangle numbers, not the triangles. Materials {2, 0, 2, 0} give the order {1, 3, 0,
    // 2}: a run with triangles 1 and 3 for material 0, then one with 0 and 2 for material 2.
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t x, std::uint32_t y) { return ids[x] < ids[y]; });
    for (std::size_t run = 0; run < order.size();) {
        // One usemtl line, then the triangles of its material.
        const std::uint32_t material = ids[order[run]];
        std::size_t end = run;
        while (end < order.size() && ids[order[end]] == material)
            ++end;
        if (!writeUsemtl(out, state, meshIndex, material))
            return false;
        // The formatter captures run by reference, which works because writeLines has finished
        // with it before run moves on. Faces on this path are written as triangles; pairing is
        // done for meshes with a single material.
        writeLines(out, end - run,
                   [&](ObjText& text, std::size_t i) { writeObjTriangle(text, order[run + i], faces); });
        run = end;
    }
    return true;
}

// Goes depth first, a node's own mesh before its children, multiplying local matrices on the way
// down. A node without a mesh still passes its transform on. A mesh used by two nodes is written
// twice, each time with its own vertices and offsets.
bool writeObjNode(ObjTextFile& out, const Asset& asset, const Node& node, const Eigen::Matrix4d& parent,
                  ObjWriteState& state)
{
    const Eigen::Matrix4d world = parent * node.getLocalMatrix();
    if (node.mesh >= 0) {
        const auto m = static_cast<std::size_t>(node.mesh);
        if (m >= asset.meshes.size() || !asset.meshes[m]) {
            errorStream(1) << "Node '" << node.name << "' refers to mesh " << node.mesh
                           << ", which the asset does not have." << std::endl;
            return false;
        }
        const Mesh& mesh = *asset.meshes[m];
        out.text("o ");
        out.text(node.name.empty() ? "mesh_" + std::to_string(m) : sanitizeObjName(node.name));
        out.endLine();
        std::uint64_t uvLines = 0;
        if (!writeObjMesh(out, mesh, m, world, state, uvLines))
            return false;
        // The totals must grow by exactly the number of v, vn and vt lines written, or the faces
        // of all later meshes would point at the wrong vertices.
        state.offsets.positions += mesh.positions->size() / 3;
        state.offsets.normals += mesh.normals.size() / 3;
        state.offsets.uvs += uvLines;
    }
    for (const Node& child : node.children)
        if (!writeObjNode(out, asset, child, world, state))
            return false;
    return true;
}

} // namespace

// Changes the asset in place: skinned meshes are posed, triangles may be reordered, default
// materials assigned and the root scaled. Code that uses the asset afterwards sees those changes.
// The material library is written before the OBJ file is opened, so a failure there ends the
// export early.
bool writeObj(Asset& asset, const std::string& path, const std::string& outputFolder, const settings::SExport& entry)
{
    const settings::SObj* format = entry.format.getIf<settings::SObj>();
    if (!format) {
        errorStream(1) << "Missing format specific settings" << std::endl;
        return false;
    }
    const settings::SObjExport& obj = format->obj;

    // The library goes beside the OBJ file: "out/chair.obj" gives "out/chair.mtl". The mtllib line
    // holds just "chair.mtl", so the two files can be moved together.
    const std::string mtlPath = std::filesystem::path(path).replace_extension("mtl").string();
    const std::string mtlName = std::filesystem::path(mtlPath).filename().string();

    // OBJ has no skins: a skinned mesh is written where its joints put it, as glTF readers
    // show the same asset.
    poseSkinnedMeshes(asset);
    if (entry.optimizeFaceOrder.value)
        asset.optimizeMeshesForVertexCache();
    // A mesh without a material is written with the asset's default group (its name and
    // colour), as the glTF writer does, not with whatever group comes first.
    asset.assignDefaultMaterial();
    // Has to follow assignDefaultMaterial, so that the names are built from the groups the meshes
    // refer to when they are written.
    const std::map<std::int32_t, std::string> names = buildObjMaterialNames(asset);
    const image::TextureCopyPolicy copyPolicy = image::toTextureCopyPolicy(entry.reencodeTextures.value);
    if (!writeMtl(asset, names, mtlPath, outputFolder, obj, copyPolicy, entry.preserveTextureFilenames.value))
        return false;

    qvn::OutputFile output(path);
    std::FILE* file = output.open() ? fopenUtf8(output.writePath(), "wb") : nullptr;
    if (!file) {
        errorStream(1) << "Cannot open file \"" << path << "\" for writing." << std::endl;
        return false;
    }
    // Owns the file from here on, so the returns below need no fclose of their own.
    ObjTextFile out(file);
    warnMegabyteTargetExport(asset.compactedToMegabytes);
    out.text("# ");
    out.text(makeGeneratorLabel());
    out.endLine();
    out.text("mtllib ");
    out.text(mtlName);
    out.endLine();

    const double scaling = settings::processorSettings()._3dEdit.modelEdit.scalingFactor.value;
    // Must come before the walk, which reads the node matrices as it goes.
    if (scaling != 1.0)
        asset.scaleRoot(scaling);

    // A negative channel is raised to 0 first; cast directly to an unsigned type it would become a
    // huge number.
    ObjWriteState state{names, static_cast<std::size_t>(std::max(obj.preferredUVChannel.value, 0)), {}};
    const bool written = writeObjNode(out, asset, asset.rootNode, Eigen::Matrix4d::Identity(), state);
    // Closes the file even when the walk failed, and before commit() is called. Buffered text is
    // written here, so a full disk may not show until this point.
    if (!out.close()) {
        errorStream(1) << "Could not write file \"" << path << "\"." << std::endl;
        return false;
    }
    // The walk has already logged the reason. Returning here leaves the partly written output
    // uncommitted.
    if (!written)
        return false;
    if (!output.commit()) {
        errorStream(1) << "Could not write file \"" << path << "\"." << std::endl;
        return false;
    }

    const bool severalUvSets = std::any_of(asset.meshes.begin(), asset.meshes.end(),
                                           [](const auto& mesh) { return mesh && mesh->getNumUvSets() >= 2; });
    if (severalUvSets)
        warningStream(2) << "The asset you are exporting contains more than one UV set. Only the first UV set will "
                            "be exported"
                         << std::endl;
    return true;
}

} // namespace qvnx
