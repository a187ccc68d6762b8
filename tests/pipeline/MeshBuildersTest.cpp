/*
 * Builds small assets out of quads and triangles, merges them into one mesh and compares the
 * result with values worked out by hand. The MergedMesh tests go through buildMergedMesh, which
 * walks the node tree and joins the instances it finds. The MeshBuilderAppend tests call the lower
 * steps directly with a single matrix or index offset. Most buffers are compared exactly, so the
 * order in which instances are appended is part of what is checked. A merge may also write
 * computed attributes back to its source meshes.
 */
#include "MeshBuildersSupport.h"

#include "pipeline/MeshBuilders.h"

#include <gtest/gtest.h>

#include <cmath>
#include <type_traits>

namespace {

using meshbuild_test::addInstance;
using meshbuild_test::addInstancedMesh;
using meshbuild_test::bareTriangle;
using meshbuild_test::diagonal;
using meshbuild_test::fullQuad;
using meshbuild_test::PipelineScope;
using meshbuild_test::translation;

// Deleting a derived builder through an interface pointer is undefined behaviour without a virtual
// destructor, so the build stops here if the interface loses it.
static_assert(std::has_virtual_destructor_v<qvnx::IMeshBuilder>, "builders are destroyed through the interface");

std::vector<double> valuesOf(const qvn::DoubleVector& v) { return v.vector(); }
std::vector<std::uint32_t> indicesOf(const qvn::UIntVector& v) { return v.vector(); }

// An empty mesh set selects every mesh. The fourth argument, fixed to false here, leaves the
// root's own transform out of the result; a test that needs it calls buildMergedMesh itself.
std::shared_ptr<qvnx::Mesh> mergeAll(qvnx::Asset& asset, const std::set<std::int32_t>& meshes = {},
                                     bool keepMaterials = false, const qvnx::NodeMaterialRemaps* remaps = nullptr)
{
    return qvnx::buildMergedMesh(asset, asset.rootNode, meshes, false, keepMaterials, remaps);
}

class MergedMesh : public ::testing::Test {
protected:
    // Declared before the asset, so it is set up first and still alive while the asset is
    // destroyed.
    PipelineScope scope;
    qvnx::Asset asset;
};

TEST_F(MergedMesh, EveryInstancePlacedInItsWorldSpace)
{
    asset.meshes.push_back(bareTriangle());
    qvnx::Node& moved = addInstance(asset.rootNode, 0, translation(10, 0, 0));
    addInstance(moved, 0, diagonal(1, 2, 1)); // world: translate after scale
    addInstance(asset.rootNode, 0, translation(0, 5, 0));
    addInstance(asset.rootNode, 3); // names no mesh: skipped
    asset.rootNode.setMatrix(translation(100, 0, 0));

    const auto merged = mergeAll(asset, {0, 7}); // 7 is past the mesh list
    // Nine values per instance. In the nested one, corner (0, 1, 0) is scaled to (0, 2, 0) and
    // then moved by the parent to (10, 2, 0).
    EXPECT_EQ(valuesOf(*merged->positions), (std::vector<double>{10, 0,  0, 11, 0, 0, 10, 1, 0, 10, 0, 0, 11, 0,
                                                                 0,  10, 2, 0,  0, 5, 0,  1, 5, 0,  0, 6, 0}))
        << "pre-order, the root's own transform left out";
    // Every instance brings its own three positions, so its indices are shifted by the count
    // already present: 0, 3, then 6. Equal corners such as (10, 0, 0) are not shared between
    // instances.
    EXPECT_EQ(indicesOf(merged->positionIndices), (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(valuesOf(*mergeAll(asset)->positions), valuesOf(*merged->positions))
        << "every mesh: the node naming no mesh adds nothing";

    // The root's 100 is now added to the first instance's 10, which gives 110 for the first x.
    const auto placed = qvnx::buildMergedMesh(asset, asset.rootNode, {0}, true, false, nullptr);
    EXPECT_EQ((*placed->positions)[0], 110.0) << "with the node transform";
}

TEST_F(MergedMesh, MirroringReversesEveryIndexBuffer)
{
    // A scale of -1 on one axis has a negative determinant and turns the winding around, so
    // corners must be reordered for the faces to keep their front side.
    addInstancedMesh(asset, fullQuad(), diagonal(-1, 1, 1));
    const auto merged = mergeAll(asset);
    const auto source = fullQuad();
    // Swaps the second and third corner of each triangle and keeps the first: {0, 1, 2, 4, 2, 3}
    // becomes {0, 2, 1, 4, 3, 2}. Each attribute has its own index buffer, and all must get the
    // same swap or corners would pair with the wrong normals and UVs.
    const auto flipped = [](const qvn::UIntVector& v) {
        std::vector<std::uint32_t> out = v.vector();
        for (std::size_t i = 0; i + 2 < out.size(); i += 3)
            std::swap(out[i + 1], out[i + 2]);
        return out;
    };
    EXPECT_EQ(indicesOf(merged->positionIndices), flipped(source->positionIndices));
    EXPECT_EQ(indicesOf(merged->normalIndices), flipped(source->normalIndices));
    EXPECT_EQ(indicesOf(merged->tangentIndices), flipped(source->tangentIndices));
    ASSERT_EQ(merged->getNumUvSets(), 2u);
    for (std::size_t set = 0; set < 2; ++set)
        EXPECT_EQ(indicesOf(merged->uvIndexSets[set]), flipped(source->uvIndexSets[set])) << "UV set " << set;
    EXPECT_EQ(valuesOf(merged->normals), (std::vector<double>{0, 0, 1})) << "a mirrored plane keeps its normal";
    // Tangents lie in the surface and follow the matrix itself, so (1, 0, 0) turns to (-1, 0, 0),
    // while the normal along z is not affected by a mirror in x.
    EXPECT_EQ(valuesOf(merged->tangents), (std::vector<double>{-1, 0, 0}));
}

TEST_F(MergedMesh, MissingAttributesAreComputedOrFilledIn)
{
    addInstancedMesh(asset, fullQuad());
    auto plain = bareTriangle();
    // One UV set against the quad's two: set 0 is joined from both meshes, and set 1 has to be
    // filled in for this triangle.
    plain->addUvSet();
    plain->uvSets[0].vector() = {0.25, 0.5, 0.75, 0.5, 0.5, 1};
    plain->uvIndexSets[0].vector() = {0, 1, 2};
    const std::int32_t plainIndex = addInstancedMesh(asset, plain);

    const auto merged = mergeAll(asset);
    // Checked on the asset's mesh, not on the merged one: the merge changes its input, so a caller
    // that needs the source untouched must copy it first.
    EXPECT_FALSE(asset.meshes[plainIndex]->normals.empty()) << "normals computed on the source mesh";
    EXPECT_FALSE(asset.meshes[plainIndex]->tangents.empty()) << "tangents generated for its UV set 0";

    // UV set 1: the quad's five UVs, then one (0, 0) that all three corners of the
    // triangle use.
    ASSERT_EQ(merged->getNumUvSets(), 2u);
    // Five UVs from the quad and one filler make six pairs, or 12 values; the filler sits at 10
    // and 11.
    EXPECT_EQ(merged->uvSets[1].size(), 12u);
    EXPECT_EQ(merged->uvSets[1][10], 0.0);
    EXPECT_EQ(merged->uvSets[1][11], 0.0);
    EXPECT_EQ(indicesOf(merged->uvIndexSets[1]), (std::vector<std::uint32_t>{0, 1, 2, 4, 2, 3, 5, 5, 5}));
    // Set 0 has real UVs for the triangle, so its corners get 5, 6 and 7 where set 1 repeats 5.
    EXPECT_EQ(indicesOf(merged->uvIndexSets[0]), (std::vector<std::uint32_t>{0, 1, 2, 4, 2, 3, 5, 6, 7}));

    // Colours and quality: the quad's own, then white and 1 for each triangle vertex.
    EXPECT_EQ(merged->colors.size(), 4u * 7);
    // Four channels for each of seven vertices: the quad's four take values 0 to 15, the
    // triangle's three take 16 to 27.
    for (std::size_t k = 16; k < 28; ++k)
        EXPECT_EQ(merged->colors[k], 1.0);
    EXPECT_EQ(valuesOf(merged->quality), (std::vector<double>{0.1, 0.2, 0.3, 0.4, 1, 1, 1}));
    EXPECT_TRUE(merged->validate(false).ok()) << merged->validate(false).message();
}

TEST_F(MergedMesh, TangentlessMeshGetsOneDefaultFrame)
{
    addInstancedMesh(asset, fullQuad());
    addInstancedMesh(asset, bareTriangle()); // no UV set: no tangents to generate
    const auto merged = mergeAll(asset);
    EXPECT_EQ(valuesOf(merged->tangents), (std::vector<double>{1, 0, 0, 1, 0, 0}));
    EXPECT_EQ(valuesOf(merged->bitangents), (std::vector<double>{0, 1, 0, 0, 1, 0}));
    // The quad's corners share frame 0 and the triangle's share the added frame 1, so the default
    // is stored once per mesh and not per corner.
    EXPECT_EQ(indicesOf(merged->tangentIndices), (std::vector<std::uint32_t>{0, 0, 0, 0, 0, 0, 1, 1, 1}));
}

TEST_F(MergedMesh, MaterialsKeptPerTriangleOrSingle)
{
    asset.meshes.push_back(bareTriangle(-1));
    auto multi = meshbuild_test::twoMaterialMesh(2, 3);
    multi->materialIndex = 1; // ignored beside per-triangle materials, but not -1
    asset.meshes.push_back(multi);
    asset.meshes.push_back(bareTriangle(4));
    asset.meshes.push_back(bareTriangle(-1));
    addInstance(asset.rootNode, 0);
    const std::int32_t remappedNode = addInstance(asset.rootNode, 1).id;
    addInstance(asset.rootNode, 2);
    addInstance(asset.rootNode, 3);

    // The remap belongs to one node id, so only that instance turns 3 into 7. The entry for 9
    // matches no triangle and changes nothing.
    const qvnx::NodeMaterialRemaps remaps{{remappedNode, {{3, 7}, {9, 9}}}};
    const auto kept = mergeAll(asset, {}, true, &remaps);
    // One entry per triangle in node order: no material (-1) is stored as 0, the two-material mesh
    // gives 2 and the remapped 7, then come 4 and again 0.
    EXPECT_EQ(indicesOf(kept->triangleMaterials), (std::vector<std::uint32_t>{0, 2, 7, 4, 0}));

    const auto single = mergeAll(asset);
    // Mesh 3 comes later but has no material, so it does not replace the 4 of mesh 2.
    EXPECT_EQ(single->materialIndex, 4) << "the last mesh in index order with a material";
    EXPECT_TRUE(single->triangleMaterials.empty());
    EXPECT_EQ(mergeAll(asset, {0, 3})->materialIndex, -1);
}

TEST_F(MergedMesh, CarriesNoSkinMorphOrName)
{
    auto source = fullQuad();
    source->name = "Body";
    // Four joints and four weights for each of the quad's four vertices; the weights of a vertex
    // add up to 1.
    source->joints.vector() = std::vector<std::uint32_t>(16, 0);
    source->weights.vector() = std::vector<double>(16, 0.25);
    source->morphTargets.emplace_back();
    source->morphTargets.back().positionDeltas.vector() = std::vector<double>(12, 0.0);
    addInstancedMesh(asset, source, translation(1, 2, 3));
    const auto merged = mergeAll(asset);
    EXPECT_TRUE(merged->name.empty());
    EXPECT_TRUE(merged->joints.empty());
    EXPECT_TRUE(merged->weights.empty());
    EXPECT_TRUE(merged->morphTargets.empty());
    EXPECT_EQ(merged->primitiveKind, 0);
    EXPECT_TRUE(merged->validate(false).ok()) << merged->validate(false).message();
}

TEST(MeshBuilderAppend, IdentityToleranceDecidesBetweenCopyAndTransform)
{
    struct Case {
        const char* name;
        double diagonalValue;
        bool copied;
    };
    for (const Case& c : {Case{"exact", 1.0, true}, Case{"within 1e-12", 1.0 + 5e-13, true},
                          Case{"beyond 1e-12", 1.0 + 2e-12, false}}) {
        auto source = bareTriangle();
        source->positions->vector() = {0.1, 0.2, 0.3, 1, 0, 0, 0, 1, 0};
        qvnx::Mesh target;
        Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
        m.diagonal().setConstant(c.diagonalValue);
        qvnx::appendTransformedMesh(*source, target, m, {});
        // Exact equality tells the two paths apart: even a scale of 1 + 5e-13 would change the
        // coordinate 1 if it were multiplied, so unchanged values mean the positions were copied.
        const bool unchanged = valuesOf(*target.positions) == valuesOf(*source->positions);
        EXPECT_EQ(unchanged, c.copied) << c.name;
    }
}

// The normal of each face under m by the inverse transpose.
Eigen::Vector3d inverseTransposeNormal(const Eigen::Matrix4d& m, const Eigen::Vector3d& n)
{
    // Needs an invertible upper 3x3 part. For diagonal(2, 0.5, 3), the normal (1, 1, 0) goes to
    // (0.5, 2, 0) before normalising, not to (2, 0.5, 0) as a position would.
    return (m.topLeftCorner<3, 3>().inverse().transpose() * n).normalized();
}

TEST(MeshBuilderAppend, NormalsFollowTheInverseTransposeAndStayFiniteWhenSingular)
{
    const Eigen::Matrix4d rotation = [] {
        Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
        m.topLeftCorner<3, 3>() = Eigen::AngleAxisd(0.7, Eigen::Vector3d(1, 2, 3).normalized()).toRotationMatrix();
        return m;
    }();
    Eigen::Matrix4d sheared = Eigen::Matrix4d::Identity();
    sheared(0, 1) = 0.8;
    sheared(2, 0) = -0.3;
    // The mirror has determinant -2. Cofactors equal the determinant times the inverse transpose,
    // so a normal matrix made from them without regard to the sign would point these normals
    // backwards.
    const std::vector<std::pair<const char*, Eigen::Matrix4d>> invertible{
        {"non-uniform scale", diagonal(2, 0.5, 3)},
        {"rotated and scaled", translation(4, 5, 6) * rotation * diagonal(1, 3, 0.2)},
        {"mirror", rotation * diagonal(1, -2, 1)},
        {"shear", sheared},
    };
    const std::vector<Eigen::Vector3d> normals{
        {0, 0, 1}, Eigen::Vector3d(1, 1, 0).normalized(), Eigen::Vector3d(-0.2, 0.5, 0.7).normalized()};
    for (const auto& [name, m] : invertible) {
        qvn::DoubleVector source;
        for (const Eigen::Vector3d& n : normals)
            for (int k = 0; k < 3; ++k)
                source.pushBack(n[k]);
        qvn::DoubleVector out;
        qvnx::transformVectors(source, out, qvnx::normalMatrix(m), 0.0, true);
        for (std::size_t i = 0; i < normals.size(); ++i) {
            const Eigen::Vector3d expected = inverseTransposeNormal(m, normals[i]);
            const Eigen::Vector3d actual(out[3 * i], out[3 * i + 1], out[3 * i + 2]);
            // The two sides are computed by different routes and round differently, hence a
            // tolerance and not exact equality.
            EXPECT_LE((actual - expected).norm(), 1e-12) << name << ", normal " << i;
        }
    }

    // A node that flattens an axis to hide a part: finite normals. A face across the
    // flattened axis collapses and its normal becomes zero instead of NaN; a face along it
    // keeps its normal.
    auto quad = fullQuad();
    quad->normals.vector() = {0, 0, 1, 0, 1, 0};
    quad->normalIndices.vector() = {0, 0, 0, 1, 1, 1};
    qvnx::Mesh target;
    qvnx::InstanceAttributeFlags flags;
    flags.normals = true;
    qvnx::appendTransformedMesh(*quad, target, diagonal(1, 0, 1), flags);
    for (const double value : target.normals)
        EXPECT_TRUE(std::isfinite(value));
    // No inverse exists for diagonal(1, 0, 1), but its cofactors are diagonal(0, 1, 0): they take
    // (0, 0, 1) to zero and keep (0, 1, 0).
    EXPECT_EQ(valuesOf(target.normals), (std::vector<double>{0, 0, 0, 0, 1, 0}));
}

TEST(MeshBuilderAppend, IndicesOffsetAndFlipped)
{
    qvn::UIntVector source;
    source.vector() = {0, 1, 2, 2, 1, 3};
    qvn::UIntVector target;
    target.vector() = {9};
    qvnx::appendIndices(source, target, 10, false);
    qvnx::appendIndices(source, target, 20, true);
    // The 9 shows that earlier content is kept. With offset 20 and the flip, the triangle 2, 1, 3
    // becomes 22, 21, 23 and then 22, 23, 21.
    EXPECT_EQ(indicesOf(target), (std::vector<std::uint32_t>{9, 10, 11, 12, 12, 11, 13, 20, 22, 21, 22, 23, 21}));
}

TEST(MeshBuilderAppend, BuilderIsDestroyedThroughTheInterface)
{
    auto mesh = std::make_shared<qvnx::Mesh>();
    std::unique_ptr<qvnx::IMeshBuilder> builder = std::make_unique<qvnx::QVNMeshBuilder>(mesh);
    builder.reset(); // the sanitizer build reports a mismatched delete here without a virtual destructor
    EXPECT_EQ(mesh.use_count(), 1) << "the builder's own reference is gone";
}

} // namespace
