// Binary layout, buffer views and accessors of written meshes, and the mesh objects.

#include "asset/BufferData.h"
#include "formats/gltf/GltfWriteBuffers.h"
#include "formats/gltf/GltfWriteJsonValues.h"
#include "formats/gltf/GltfWriteMeshes.h"
#include "tests/formats/gltfwrite/GltfWriteTestSupport.h"

#include <cmath>
#include <limits>
#include <span>

namespace gltfwrite_test {
namespace {

// Comparisons go through text: the picojson value is serialised and parsed again, so the tests see
// numbers and keys as a reader of the document would, and can use lookup and comparison on the
// result.
json toJson(const picojson::array& array) { return json::parse(picojson::value(array).serialize()); }
json toJson(const picojson::object& object) { return json::parse(picojson::value(object).serialize()); }

// One mesh written by writeMeshData from running offset 0.
struct WrittenMesh {
    // What writeMeshData returned. It starts as false, and tests assert it before they index into
    // the arrays below.
    bool ok = false;
    json views;
    json accessors;
    json primitives;
    // The mesh's binary data: the index section, its padding, then the vertex attributes.
    // Positions in it count from the mesh's own start, while the views' byteOffset also includes
    // the start offset.
    qvnx::gltf::DataBlock block;
};

// Runs the same steps for each layout test: decide the colour width, build the attribute list,
// write the data, convert the JSON. As the accessor counter starts at 0 and the arrays start
// empty, the indices found in primitives and accessors can be used directly on the returned
// arrays.
WrittenMesh writeOneMesh(const std::shared_ptr<qvnx::Mesh>& mesh, std::uint64_t startOffset = 0)
{
    picojson::array views;
    picojson::array accessors;
    picojson::array primitives;
    std::uint64_t counter = 0;
    std::uint64_t offset = startOffset;
    // Worked out once and handed to both calls below, so that the attribute list and the written
    // data agree on whether colours have three or four components.
    const bool alpha = qvnx::gltf::colorsHaveAlpha(*mesh);
    const auto list = qvnx::gltf::buildVertexAttributeList(*mesh, alpha, 0);
    WrittenMesh out;
    // The call appends to the local arrays and advances counter and offset, so the conversions to
    // json have to come after it.
    out.ok = qvnx::gltf::writeMeshData(mesh, list, alpha, {views, accessors, counter, offset}, primitives, out.block);
    out.views = toJson(views);
    out.accessors = toJson(accessors);
    out.primitives = toJson(primitives);
    // The counter hands out accessor indices, so it has to keep in step with the array. If it
    // drifted, the primitives of a later mesh would point at the wrong accessors.
    EXPECT_EQ(counter, out.accessors.size());
    // The offset must advance by exactly the bytes produced, padding included, because the next
    // mesh's views start from it.
    EXPECT_EQ(offset - startOffset, out.block.size());
    return out;
}

TEST(GltfWriteLayout, IndexSectionPaddingAndViewsLieBackToBack)
{
    // Index bytes are triangles * 3 * index width. Five triangles give 15 indices of 2 bytes, 30
    // in all, and need 2 bytes of padding to reach a multiple of 4. Six triangles on 65536
    // vertices give 18 indices of 4 bytes, 72 in all, and need none.
    const struct {
        std::uint32_t triangles;
        std::uint32_t vertices;
        std::uint64_t indexBytes;
        std::uint64_t padding;
    } cases[] = {{5, 7, 30, 2}, {6, 65536, 72, 0}};
    for (const auto& c : cases) {
        auto mesh = makeStrip(c.triangles);
        // The strip's triangles use only triangles + 2 vertices. For the first case this size is
        // the one in use, 7; in the second, 65528 further vertices are added that no triangle
        // refers to.
        mesh->positions->vector().resize(3 * static_cast<std::size_t>(c.vertices), 0.0);
        mesh->normals.vector().resize(3 * static_cast<std::size_t>(c.vertices), 1.0);
        const WrittenMesh w = writeOneMesh(mesh);
        ASSERT_TRUE(w.ok);
        const json& index = w.views[0];
        EXPECT_EQ(index["byteOffset"], 0) << "written also when 0";
        EXPECT_EQ(index["byteLength"], c.indexBytes);
        EXPECT_EQ(index["target"], 34963);
        // A stride belongs to vertex attributes only; the index view is tightly packed and must
        // not name one.
        EXPECT_FALSE(index.contains("byteStride"));
        // Positions start after the padding, at 32 in the first case and 72 in the second, so that
        // 4-byte floats lie on a 4-byte boundary.
        EXPECT_EQ(w.views[1]["byteOffset"], c.indexBytes + c.padding);
        for (std::uint64_t p = 0; p < c.padding; ++p)
            EXPECT_EQ(w.block[c.indexBytes + p], 0) << "padding byte " << p;
        // Only vertices that a triangle uses are written. In the second case that is 8 of 65536,
        // so the position view has 96 bytes.
        const std::uint64_t used = c.triangles + 2;
        EXPECT_EQ(w.views[1]["byteLength"], 12 * used);
        // Normals follow positions with no gap: 32 + 84 = 116 in the first case, 72 + 96 = 168 in
        // the second.
        EXPECT_EQ(w.views[2]["byteOffset"], c.indexBytes + c.padding + 12 * used);
        // Starts at 1 because view 0 holds the indices, which have another target and no stride.
        for (std::size_t v = 1; v < w.views.size(); ++v) {
            EXPECT_EQ(w.views[v]["target"], 34962);
            EXPECT_EQ(w.views[v]["byteStride"], 12);
            EXPECT_EQ(w.views[v]["buffer"], 0);
        }
        // Positions and normals take 12 bytes each per used vertex. The totals are 32 + 168 = 200
        // and 72 + 192 = 264, which leaves no room for unreferenced vertices or a trailing gap.
        EXPECT_EQ(w.block.size(), c.indexBytes + c.padding + 24 * used);
        // The index width follows the mesh's full vertex count, not the number used: the second
        // case has just 8 used vertices and still gets the wide type. 65536 itself is already on
        // the wide side.
        EXPECT_EQ(w.accessors[0]["componentType"], c.vertices < 65536 ? 5123 : 5125);
    }
}

TEST(GltfWriteLayout, ViewsCarryTheRunningOffset)
{
    // Two triangles make 6 two-byte indices, 12 bytes in all, which needs no padding. Positions
    // therefore start at 1000 + 12.
    const WrittenMesh w = writeOneMesh(makeStrip(2), 1000);
    ASSERT_TRUE(w.ok);
    EXPECT_EQ(w.views[0]["byteOffset"], 1000);
    EXPECT_EQ(w.views[1]["byteOffset"], 1000 + 12);
}

TEST(GltfWriteLayout, RangesShareTheViewsAndDifferInAccessorOffsets)
{
    auto mesh = makeStrip(4);
    // Alternating materials split the four triangles into two ranges of two triangles, that is 6
    // indices each, although neither material's triangles are adjacent in the mesh.
    mesh->triangleMaterials.vector() = {0, 1, 0, 1};
    // Four joints and four weights for each of the strip's 6 vertices.
    mesh->joints.vector().assign(4 * 6, 0);
    mesh->weights.vector().assign(4 * 6, 0.25);
    // Joint slot 1 gets a different value for each vertex, 10 to 15, while the other slots stay 0,
    // so the bounds below show which slot and which vertices were scanned.
    for (std::size_t v = 0; v < 6; ++v)
        mesh->joints.vector()[4 * v + 1] = static_cast<std::uint32_t>(10 + v);
    const WrittenMesh w = writeOneMesh(mesh);
    ASSERT_TRUE(w.ok);
    ASSERT_EQ(w.primitives.size(), 2u);
    const json& first = w.primitives[0];
    const json& second = w.primitives[1];
    EXPECT_EQ(first["material"], 0);
    EXPECT_EQ(second["material"], 1);
    EXPECT_EQ(first["mode"], 4);
    // Index accessors share the index view; the second starts after the first's 6 indices.
    const json& firstIndices = w.accessors[first["indices"].get<int>()];
    const json& secondIndices = w.accessors[second["indices"].get<int>()];
    EXPECT_EQ(firstIndices["bufferView"], 0);
    EXPECT_EQ(secondIndices["bufferView"], 0);
    EXPECT_FALSE(firstIndices.contains("byteOffset"));
    // The first range's 6 indices of 2 bytes come before it.
    EXPECT_EQ(secondIndices["byteOffset"], 12);
    // Each range numbers its own vertices from 0. That fits the attribute accessors below, which
    // begin at the range's first vertex and not at the start of the view.
    EXPECT_EQ(secondIndices["min"], json::array({0}));

    // The first range's vertices lie in front of the second's in every shared view, so their count
    // is also the position of the second range's first vertex.
    const std::uint64_t firstVertex = w.accessors[first["attributes"]["POSITION"].get<int>()]["count"];
    // The number is the attribute's size per vertex in 4-byte words. JOINTS_0 needs just 2, since
    // its four values are 16 bits wide. If the first range had 5 vertices, the second would start
    // at byte 60 in NORMAL and at byte 40 in JOINTS_0.
    for (const auto& [name, words] :
         std::vector<std::pair<std::string, int>>{{"POSITION", 3}, {"NORMAL", 3}, {"JOINTS_0", 2}, {"WEIGHTS_0", 4}}) {
        const json& a = w.accessors[first["attributes"][name].get<int>()];
        const json& b = w.accessors[second["attributes"][name].get<int>()];
        EXPECT_EQ(a["bufferView"], b["bufferView"]) << name;
        // An accessor offset of 0 is left out, unlike a view's offset, which is written even then.
        EXPECT_FALSE(a.contains("byteOffset")) << name;
        EXPECT_EQ(b["byteOffset"], firstVertex * static_cast<std::uint64_t>(words) * 4) << name;
    }
    const json& joints = w.accessors[second["attributes"]["JOINTS_0"].get<int>()];
    EXPECT_EQ(joints["componentType"], 5123);
    EXPECT_EQ(joints["type"], "VEC4");
    EXPECT_EQ(w.views[joints["bufferView"].get<int>()]["byteStride"], 8);
    // Bounds of the 16-bit values of the range's own vertices (joint 1 is 10 + vertex).
    EXPECT_EQ(joints["min"][0], 0);
    // The range holds only some of the vertices, so the test checks that slot 1 stays within 10 to
    // 15 and does not fix the exact bounds.
    EXPECT_GE(joints["min"][1].get<int>(), 10);
    EXPECT_LE(joints["max"][1].get<int>(), 15);
    EXPECT_EQ(w.accessors[second["attributes"]["WEIGHTS_0"].get<int>()]["type"], "VEC4");
}

TEST(GltfWriteLayout, AccessorKeysAndBounds)
{
    picojson::array accessors;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // View -1 stands for no view, and both that key and the zero offset are left out. JSON has no
    // NaN, so a NaN bound is written as 0 and its neighbours keep their values.
    qvnx::gltf::addAccessor(-1, 0, 5126, 3, "VEC3", {nan, 1, 2}, {3, nan, 4}, accessors);
    // Empty bound vectors mean that the accessor gets no min key at all, not an empty array.
    qvnx::gltf::addAccessor(2, 16, 5123, 3, "SCALAR", {}, {}, accessors);
    const json out = toJson(accessors);
    EXPECT_FALSE(out[0].contains("bufferView"));
    EXPECT_FALSE(out[0].contains("byteOffset"));
    EXPECT_EQ(out[0]["min"], json::array({0, 1, 2}));
    EXPECT_EQ(out[0]["max"], json::array({3, 0, 4}));
    EXPECT_EQ(out[1]["bufferView"], 2);
    EXPECT_EQ(out[1]["byteOffset"], 16);
    EXPECT_FALSE(out[1].contains("min"));

    // The scanners: NaN never replaces a bound; no elements keep the starting values.
    const float values[] = {1.0f, std::numeric_limits<float>::quiet_NaN(), -2.0f, 5.0f};
    // The scanner takes 32-bit words, so the floats are passed as their bit patterns; a numeric
    // conversion would change the values.
    std::vector<std::uint32_t> words;
    for (const float v : values)
        words.push_back(std::bit_cast<std::uint32_t>(v));
    std::vector<double> min, max;
    // Two elements of two components: (1, NaN) and (-2, 5). Component 0 ranges from -2 to 1. In
    // component 1 the NaN is passed over, so 5 is both its lower and its upper bound.
    qvnx::gltf::computeFloatBounds(words, 0, 2, 2, 2, min, max);
    EXPECT_EQ(min, (std::vector<double>{-2.0, 5.0}));
    EXPECT_EQ(max, (std::vector<double>{1.0, 5.0}));
    // With no elements to scan, the bounds keep their starting values, the largest finite float
    // for min and its negative for max. The vectors still hold the previous call's result, so this
    // also shows that they are reset.
    qvnx::gltf::computeFloatBounds(words, 0, 1, 0, 1, min, max);
    EXPECT_EQ(min[0], 3.4028234663852886e38);
    EXPECT_EQ(max[0], -3.4028234663852886e38);
}

TEST(GltfWriteLayout, BufferDataAccessors)
{
    const float matrices[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1};
    // The smallest time is not the first, so taking the first and last values as bounds would
    // fail.
    const float times[] = {0.5f, 0.0f, 2.0f};
    const std::uint8_t bytes[] = {10, 200, 30, 40};
    const json mat4 = toJson(qvnx::gltf::makeBufferDataAccessor(
        qvnx::makeBufferData(6, 5126, false, 1, std::as_bytes(std::span(matrices))), 4, 0));
    const json scalar = toJson(qvnx::gltf::makeBufferDataAccessor(
        qvnx::makeBufferData(0, 5126, false, 3, std::as_bytes(std::span(times))), 5, 8));
    const json normalized = toJson(qvnx::gltf::makeBufferDataAccessor(
        qvnx::makeBufferData(1, 5121, true, 2, std::as_bytes(std::span(bytes))), 0, 0));
    // Matrix data get no bounds, while the scalar and the two-component data below do.
    EXPECT_FALSE(mat4.contains("min"));
    EXPECT_EQ(mat4["type"], "MAT4");
    EXPECT_EQ(mat4["bufferView"], 4);
    EXPECT_FALSE(mat4.contains("byteOffset"));
    EXPECT_EQ(scalar["min"], json::array({0.0}));
    EXPECT_EQ(scalar["max"], json::array({2.0}));
    EXPECT_EQ(scalar["byteOffset"], 8);
    EXPECT_EQ(scalar["count"], 3);
    EXPECT_EQ(normalized["normalized"], true);
    EXPECT_EQ(normalized["componentType"], 5121);
    // View 0 is a real index and has to be written; only a negative one means no view.
    EXPECT_EQ(normalized["bufferView"], 0);
    // Bounds are kept per component over the pairs (10, 200) and (30, 40). They stay raw integers
    // although the data are marked as normalized.
    EXPECT_EQ(normalized["min"], json::array({10, 40}));
    EXPECT_EQ(normalized["max"], json::array({30, 200}));
    EXPECT_FALSE(scalar.contains("normalized"));
}

TEST(GltfWriteLayout, BadViewIsAnErrorThatFailsTheWrite)
{
    qvntest::LogCapture log;
    // The view ends exactly at the block's end, 8 + 16 = 24, and that still fits. The empty log
    // before the next call shows that the message comes from the failing view alone.
    EXPECT_TRUE(qvnx::gltf::checkBufferView(24, 8, 16));
    EXPECT_EQ(log.err.str(), "");
    EXPECT_FALSE(qvnx::gltf::checkBufferView(20, 8, 16));
    EXPECT_EQ(log.err.str(), "ERROR: Bad view. Offset (8) + bytes (16) = 24 >= 20\n");

    // Morph-target views checked against a block too small for them.
    auto mesh = makeStrip(1);
    qvnx::MorphTarget target;
    // Three vertices with three deltas each, which come to 9 floats or 36 bytes in the block.
    target.positionDeltas.vector().assign(9, 0.0);
    mesh->morphTargets.push_back(target);
    picojson::array views;
    std::uint64_t offset = 100;
    // The block starts at 100 and has 30 bytes, too few for the 36 of the position deltas.
    EXPECT_FALSE(qvnx::gltf::addMorphTargetViews(*mesh, 3, 30, offset, 100, views));
    // The offset advances and the view is appended even when the check fails. Only the return
    // value reports the error, so a caller must not ignore it.
    EXPECT_EQ(offset, 136u);
    EXPECT_EQ(views.size(), 1u);
    std::uint64_t unchecked = 0;
    // Given 0 as the block size, the same target passes: no check is made then.
    EXPECT_TRUE(qvnx::gltf::addMorphTargetViews(*mesh, 3, 0, unchecked, 0, views));
}

TEST(GltfWriteLayout, ChunkSizes)
{
    qvnx::gltf::BufferChunk bytes;
    bytes.bytes = std::make_shared<std::vector<std::uint8_t>>(5);
    qvnx::gltf::BufferChunk words;
    words.words = std::make_shared<std::vector<float>>(3);
    // Starts at a value that neither result equals, so a call that left it untouched would show.
    std::uint64_t padding = 9;
    // Five bytes are padded by 3 up to 8. Three floats already fill 12 bytes, so the second call
    // has to set the padding back to 0.
    EXPECT_EQ(qvnx::gltf::paddedChunkSizeWithPad(bytes, padding), 8u);
    EXPECT_EQ(padding, 3u);
    EXPECT_EQ(qvnx::gltf::paddedChunkSizeWithPad(words, padding), 12u);
    EXPECT_EQ(padding, 0u);
    // A chunk that holds neither bytes nor words counts as empty.
    EXPECT_EQ(qvnx::gltf::paddedChunkSize(qvnx::gltf::BufferChunk()), 0u);
}

class GltfWriteMeshes : public GltfWriteTest {};

TEST_F(GltfWriteMeshes, MorphTargetsWeightsAndNames)
{
    qvnx::Asset asset;
    auto mesh = makeStrip(2);
    mesh->name = "strip";
    qvnx::MorphTarget full;
    full.positionDeltas.vector().assign(12, 0.5);
    // Zero deltas are still data: this target keeps its NORMAL entry, and only a target without
    // normal deltas goes without one.
    full.normalDeltas.vector().assign(12, 0.0);
    qvnx::MorphTarget positionsOnly;
    positionsOnly.positionDeltas.vector().assign(12, -0.5);
    mesh->morphTargets = {full, positionsOnly};
    mesh->morphWeights = {0.25, 1.0};
    asset.meshes.push_back(mesh);
    // A plain strip after the morphed one shows that names, weights and targets do not carry over
    // to the next mesh, and that its view indices continue the first mesh's.
    asset.meshes.push_back(makeStrip(1));
    addMeshNode(asset.rootNode, 0);
    addMeshNode(asset.rootNode, 1);

    const GlbParts glb = writeGlb(asset);
    ASSERT_TRUE(glb.ok);
    const json& meshes = glb.doc["meshes"];
    ASSERT_EQ(meshes.size(), 2u);
    EXPECT_EQ(meshes[0]["name"], "strip");
    EXPECT_EQ(meshes[0]["weights"], json::array({0.25, 1.0}));
    // One entry per morph target, in the mesh's order, each holding only the attributes that the
    // target has.
    const json& targets = meshes[0]["primitives"][0]["targets"];
    ASSERT_EQ(targets.size(), 2u);
    EXPECT_EQ(targets[0].size(), 2u);
    EXPECT_TRUE(targets[0].contains("NORMAL"));
    EXPECT_EQ(targets[1].size(), 1u);
    const json& delta = glb.doc["accessors"][targets[1]["POSITION"].get<int>()];
    EXPECT_EQ(delta["min"], json::array({-0.5, -0.5, -0.5}));
    EXPECT_EQ(delta["type"], "VEC3");

    EXPECT_FALSE(meshes[1].contains("name"));
    EXPECT_FALSE(meshes[1].contains("weights"));
    EXPECT_FALSE(meshes[1]["primitives"][0].contains("targets"));
    // The second mesh's views follow the first mesh's 1 + 2 + 2 * 1 + 1 views.
    EXPECT_EQ(glb.doc["accessors"][meshes[1]["primitives"][0]["indices"].get<int>()]["bufferView"], 6);
}

// The writer lets the indices of a mesh go once they are in its block: a mesh the asset
// lists twice keeps them for its second listing, whose data equal the first's.
TEST_F(GltfWriteMeshes, AMeshListedTwiceIsWrittenAlikeBothTimes)
{
    qvnx::Asset asset;
    auto twice = makeStrip(3);
    asset.meshes = {twice, makeStrip(1), twice};
    for (int m = 0; m < 3; ++m)
        addMeshNode(asset.rootNode, m);
    const GlbParts glb = writeGlb(asset);
    ASSERT_TRUE(glb.ok);
    ASSERT_TRUE(glb.doc.contains("meshes"));
    ASSERT_EQ(glb.doc["meshes"].size(), 3u);
    // Follows a primitive's reference through accessor and view to the bytes in the binary chunk.
    // A null attribute selects the indices. It returns the whole view, which suits these meshes
    // since only their first primitive is looked at.
    auto viewBytes = [&](int mesh, const char* attribute) {
        const json& primitive = glb.doc["meshes"][mesh]["primitives"][0];
        const int accessor =
            attribute ? primitive["attributes"][attribute].get<int>() : primitive["indices"].get<int>();
        const json& view = glb.doc["bufferViews"][glb.doc["accessors"][accessor]["bufferView"].get<int>()];
        const auto offset = view.value("byteOffset", std::size_t(0));
        return std::vector<std::uint8_t>(glb.bin.begin() + std::ptrdiff_t(offset),
                                         glb.bin.begin() +
                                             std::ptrdiff_t(offset + view["byteLength"].get<std::size_t>()));
    };
    // Rules out that the comparisons below pass merely because both sides are empty.
    EXPECT_FALSE(viewBytes(0, nullptr).empty());
    EXPECT_EQ(viewBytes(2, nullptr), viewBytes(0, nullptr));
    EXPECT_EQ(viewBytes(2, "POSITION"), viewBytes(0, "POSITION"));
    // One triangle has fewer index bytes than three, so the comparison can tell meshes apart.
    EXPECT_NE(viewBytes(1, nullptr), viewBytes(0, nullptr));
}

TEST_F(GltfWriteMeshes, ColourWidthInTheDocument)
{
    // The vertex alphas come out as 1, 1, 1, then 0, 0, 0, then 1, 0.5, 1: all opaque, all zero
    // and mixed.
    for (const double alpha : {1.0, 0.0, 0.5}) {
        qvnx::Asset asset;
        auto mesh = makeStrip(1);
        mesh->colors.vector() = {1, 0, 0, 1, 0, 1, 0, alpha, 0, 0, 1, alpha == 0.0 ? 0.0 : 1.0};
        // The first vertex has a literal alpha of 1 above and must be cleared too, or the zero
        // case would be a mixed one.
        if (alpha == 0.0)
            mesh->colors.vector()[3] = 0.0;
        asset.meshes.push_back(mesh);
        addMeshNode(asset.rootNode, 0);
        const GlbParts glb = writeGlb(asset);
        ASSERT_TRUE(glb.ok);
        const json& accessor =
            glb.doc["accessors"][glb.doc["meshes"][0]["primitives"][0]["attributes"]["COLOR_0"].get<int>()];
        // Only the mixed alphas need a fourth component. Colours whose alpha is 0 throughout are
        // written as VEC3, just like opaque ones.
        EXPECT_EQ(accessor["type"], alpha == 0.5 ? "VEC4" : "VEC3") << alpha;
    }
}

} // namespace
} // namespace gltfwrite_test
