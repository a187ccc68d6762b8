// The accessor readers: conversions, the stride rule, zero fills, sparse values and the
// bounds of every count and offset.

#include "formats/gltf/GltfAccessors.h"

#include "asset/BufferData.h"
#include "tests/app/LogCapture.h"
#include "tests/formats/gltf/GltfModelBuilder.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace gltf_test {
namespace {

using qvnx::gltf::readAccessorToDoubles;
using qvnx::gltf::readAccessorToUInts;

// Reads into an empty target, so the returned values come from this accessor alone. n is the
// number of components per element.
std::vector<double> readDoubles(const tinygltf::Model& model, int accessor, int n, bool expectOk = true)
{
    qvn::DoubleVector target;
    EXPECT_EQ(readAccessorToDoubles(model, accessor, n, target), expectOk);
    return target.vector();
}

TEST(GltfAccessorsTest, ComponentConversions)
{
    struct Case {
        const char* name;
        std::vector<double> expected;
        // Adds the accessor to the case's own builder and returns its index, which the loop then
        // reads.
        std::function<int(ModelBuilder&)> make;
    };
    const Case cases[] = {
        {"normalised int8",
         {-1.0, -1.0, 0.0, 1.0},
         [](ModelBuilder& b) {
             // Signed bytes are divided by 127 and clamped at -1: -128 / 127 would be about
             // -1.008, so -128 and -127 both give -1.
             return b.data(std::vector<std::int8_t>{-128, -127, 0, 127}, TINYGLTF_COMPONENT_TYPE_BYTE,
                           TINYGLTF_TYPE_SCALAR, true);
         }},
        {"normalised uint8",
         {1.0, 0.0},
         [](ModelBuilder& b) {
             // Unsigned bytes are divided by 255, so the largest value becomes exactly 1.
             return b.data(std::vector<std::uint8_t>{255, 0}, TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE,
                           TINYGLTF_TYPE_SCALAR, true);
         }},
        {"int16",
         {-5.0, 1.0},
         [](ModelBuilder& b) {
             // Sits in front of the accessor under test and has the normalised flag set, so
             // reading the wrong index would give other values.
             b.data(std::vector<std::int16_t>{32767}, TINYGLTF_COMPONENT_TYPE_SHORT, TINYGLTF_TYPE_SCALAR, true);
             // Only the last accessor is read: a plain one.
             return b.data(std::vector<std::int16_t>{-5, 1}, TINYGLTF_COMPONENT_TYPE_SHORT, TINYGLTF_TYPE_SCALAR);
         }},
        {"float ignores the flag",
         {0.5f},
         [](ModelBuilder& b) {
             // The values are floating point already, so the flag must not scale them: 0.5 stays
             // 0.5.
             return b.data(std::vector<float>{0.5f}, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_SCALAR, true);
         }},
        {"no buffer view reads zeros",
         {0, 0, 0, 0, 0, 0},
         [](ModelBuilder& b) { return b.accessor(-1, TINYGLTF_COMPONENT_TYPE_FLOAT, 2, TINYGLTF_TYPE_VEC3); }},
    };
    for (const Case& entry : cases) {
        ModelBuilder builder;
        const int accessor = entry.make(builder);
        // Taken from the accessor's own type, so the requested width fits: 1 for the scalars and 3
        // for the VEC3 case, whose two elements give six zeros.
        const int n = tinygltf::GetNumComponentsInType(builder.model.accessors[accessor].type);
        EXPECT_EQ(readDoubles(builder.model, accessor, n), entry.expected) << entry.name;
    }

    // The normalised counterpart of the plain int16 case: 32767 / 32767 = 1.
    ModelBuilder builder;
    const int normalised =
        builder.data(std::vector<std::int16_t>{32767}, TINYGLTF_COMPONENT_TYPE_SHORT, TINYGLTF_TYPE_SCALAR, true);
    EXPECT_EQ(readDoubles(builder.model, normalised, 1), std::vector<double>{1.0});
}

TEST(GltfAccessorsTest, StrideRule)
{
    // Two float VEC3 elements interleaved with 20 other bytes each: only the first 12 of every
    // 32 bytes are read.
    std::vector<float> interleaved(16, 99.0f);
    // A stride of 32 bytes is 8 floats, so the elements start at indices 0 and 8. The other places
    // keep 99, which would show up in the result if the stride were ignored.
    for (int i = 0; i < 3; ++i) {
        interleaved[i] = static_cast<float>(i + 1);
        interleaved[8 + i] = static_cast<float>(i + 4);
    }
    ModelBuilder builder;
    const int strided =
        builder.accessor(builder.view(interleaved, 32), TINYGLTF_COMPONENT_TYPE_FLOAT, 2, TINYGLTF_TYPE_VEC3);
    EXPECT_EQ(readDoubles(builder.model, strided, 3), (std::vector<double>{1, 2, 3, 4, 5, 6}));

    // A stride equal to the element size reads like none.
    const std::vector<float> packed{1, 2, 3, 4, 5, 6};
    const int stride12 =
        builder.accessor(builder.view(packed, 12), TINYGLTF_COMPONENT_TYPE_FLOAT, 2, TINYGLTF_TYPE_VEC3);
    // Without a stride the elements follow each other directly, 12 bytes apart for a float VEC3.
    const int stride0 = builder.accessor(builder.view(packed), TINYGLTF_COMPONENT_TYPE_FLOAT, 2, TINYGLTF_TYPE_VEC3);
    EXPECT_EQ(readDoubles(builder.model, stride12, 3), readDoubles(builder.model, stride0, 3));
}

TEST(GltfAccessorsTest, AppendsAfterWhatTheTargetHolds)
{
    ModelBuilder builder;
    // With component type 5127 the reader succeeds but delivers a zero per component, so none of
    // the values 1 to 6 may appear.
    const int unknown =
        builder.accessor(builder.view(std::vector<float>{1, 2, 3, 4, 5, 6}), 5127, 2, TINYGLTF_TYPE_VEC3);
    // The 30 values already present must survive; the two VEC3 elements add six more, which makes
    // 36.
    qvn::DoubleVector target(30);
    for (std::size_t i = 0; i < 30; ++i)
        target[i] = static_cast<double>(i);
    ASSERT_TRUE(readAccessorToDoubles(builder.model, unknown, 3, target));
    ASSERT_EQ(target.size(), 36u);
    EXPECT_EQ(target[29], 29.0);
    for (std::size_t i = 30; i < 36; ++i)
        EXPECT_EQ(target[i], 0.0);
}

TEST(GltfAccessorsTest, UnsignedReadingSignExtends)
{
    ModelBuilder builder;
    const int signedBytes =
        builder.data(std::vector<std::int8_t>{-1, 5}, TINYGLTF_COMPONENT_TYPE_BYTE, TINYGLTF_TYPE_SCALAR);
    const int floats = builder.data(std::vector<float>{7.5f}, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_SCALAR);
    qvn::UIntVector target;
    ASSERT_TRUE(readAccessorToUInts(builder.model, signedBytes, 1, target));
    ASSERT_TRUE(readAccessorToUInts(builder.model, floats, 1, target));
    // -1 is extended to 32 bits and becomes 2^32 - 1 = 4294967295. The float accessor succeeds but
    // gives 0, not 7. Both reads go into the same target, so the second one appends.
    EXPECT_EQ(target.vector(), (std::vector<std::uint32_t>{4294967295u, 5u, 0u}));
}

TEST(GltfAccessorsTest, SparseValuesAreSubstituted)
{
    ModelBuilder builder;
    const int base = builder.view(std::vector<float>{1, 1, 1, 2, 2, 2, 3, 3, 3});
    // The indices are not in ascending order: the first triple 9,8,7 goes to element 2 and the
    // second, 6,5,4, to element 0.
    const int indices = builder.view(std::vector<std::uint16_t>{2, 0});
    const int values = builder.view(std::vector<float>{9, 8, 7, 6, 5, 4});
    // Runs once over real base data and once with no base view, where the substitution starts from
    // zeros.
    for (int view : {base, -1}) {
        const int accessor = builder.accessor(view, TINYGLTF_COMPONENT_TYPE_FLOAT, 3, TINYGLTF_TYPE_VEC3);
        auto& sparse = builder.model.accessors[accessor].sparse;
        sparse.isSparse = true;
        sparse.count = 2;
        sparse.indices.bufferView = indices;
        sparse.indices.byteOffset = 0;
        sparse.indices.componentType = TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT;
        sparse.values.bufferView = values;
        sparse.values.byteOffset = 0;
        // Element 1 is not named by the sparse indices, so it shows the base: 2 from the view, 0
        // without one.
        const double middle = view < 0 ? 0 : 2;
        const std::vector<double> expected{6, 5, 4, middle, middle, middle, 9, 8, 7};
        EXPECT_EQ(readDoubles(builder.model, accessor, 3), expected) << "view " << view;
    }
}

TEST(GltfAccessorsTest, OutOfRangeReferencesAreRefusedWithAMessage)
{
    struct Case {
        const char* name;
        // Only the end of the message; the loop puts the common start and the accessor's index in
        // front of it.
        std::string message;
        std::function<int(ModelBuilder&)> make;
    };
    const std::string outside = " lies outside its buffer.\n";
    const Case cases[] = {
        {"view index", outside,
         [](ModelBuilder& b) { return b.accessor(9, TINYGLTF_COMPONENT_TYPE_FLOAT, 1, TINYGLTF_TYPE_SCALAR); }},
        {"offset", outside,
         [](ModelBuilder& b) {
             // The offset of 8 bytes is exactly the length of the view, so not even one float fits
             // behind it.
             return b.accessor(b.view(std::vector<float>{1, 2}), TINYGLTF_COMPONENT_TYPE_FLOAT, 1, TINYGLTF_TYPE_SCALAR,
                               false, 8);
         }},
        {"count", outside,
         [](ModelBuilder& b) {
             // Three floats need 12 bytes where the view has 8.
             return b.accessor(b.view(std::vector<float>{1, 2}), TINYGLTF_COMPONENT_TYPE_FLOAT, 3,
                               TINYGLTF_TYPE_SCALAR);
         }},
        {"huge count", outside,
         [](ModelBuilder& b) {
             // Multiplying this count by the 12 bytes of an element does not fit in size_t. A
             // bounds check that let the product wrap could accept it.
             return b.accessor(b.view(std::vector<float>{1, 2}), TINYGLTF_COMPONENT_TYPE_FLOAT,
                               std::numeric_limits<std::size_t>::max(), TINYGLTF_TYPE_VEC3);
         }},
        {"view past its buffer", outside,
         [](ModelBuilder& b) {
             const int view = b.view(std::vector<float>{1, 2});
             // The view claims more bytes than the buffer has, so checking the accessor against
             // its view alone would not be enough.
             b.model.bufferViews[view].byteLength = 1000;
             return b.accessor(view, TINYGLTF_COMPONENT_TYPE_FLOAT, 1, TINYGLTF_TYPE_SCALAR);
         }},
        {"buffer index", outside,
         [](ModelBuilder& b) {
             const int view = b.view(std::vector<float>{1, 2});
             // The view itself exists, but the buffer it names does not.
             b.model.bufferViews[view].buffer = 3;
             return b.accessor(view, TINYGLTF_COMPONENT_TYPE_FLOAT, 1, TINYGLTF_TYPE_SCALAR);
         }},
        {"sparse index", outside,
         [](ModelBuilder& b) {
             const int accessor = b.accessor(-1, TINYGLTF_COMPONENT_TYPE_FLOAT, 2, TINYGLTF_TYPE_SCALAR);
             auto& sparse = b.model.accessors[accessor].sparse;
             sparse.isSparse = true;
             sparse.count = 1;
             // Index 2 is one past the end, as the accessor has only elements 0 and 1. In these
             // initialisers the indices take the offset before the view, while the values take the
             // view first.
             sparse.indices = {0, b.view(std::vector<std::uint32_t>{2}), TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT};
             sparse.values = {b.view(std::vector<float>{1}), 0};
             return accessor;
         }},
        {"sparse values", outside,
         [](ModelBuilder& b) {
             const int accessor = b.accessor(-1, TINYGLTF_COMPONENT_TYPE_FLOAT, 2, TINYGLTF_TYPE_SCALAR);
             auto& sparse = b.model.accessors[accessor].sparse;
             sparse.isSparse = true;
             // Both indices are valid, but there is only one float to substitute for two elements.
             sparse.count = 2;
             sparse.indices = {0, b.view(std::vector<std::uint32_t>{0, 1}), TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT};
             sparse.values = {b.view(std::vector<float>{1}), 0};
             return accessor;
         }},
        {"zeros beyond the budget", " is larger than the memory budget.\n",
         [](ModelBuilder& b) {
             // No buffer limits this count, so the budget has to: 2^40 elements * 3 components * 8
             // bytes is 24 TiB of doubles.
             return b.accessor(-1, TINYGLTF_COMPONENT_TYPE_FLOAT, std::size_t{1} << 40, TINYGLTF_TYPE_VEC3);
         }},
        {"accessor index", " does not exist.\n", [](ModelBuilder&) { return 7; }},
    };
    for (const Case& entry : cases) {
        qvntest::LogCapture log;
        ModelBuilder builder;
        const int accessor = entry.make(builder);
        // Starts with two values so that a refused read can be seen to append nothing.
        qvn::DoubleVector target(2);
        EXPECT_FALSE(readAccessorToDoubles(builder.model, accessor, 3, target)) << entry.name;
        EXPECT_EQ(target.size(), 2u) << entry.name;
        EXPECT_EQ(log.err.str(), "ERROR: Cannot load glTF model: accessor " + std::to_string(accessor) + entry.message)
            << entry.name;
    }
}

TEST(GltfAccessorsTest, AttributeShapes)
{
    qvntest::LogCapture log;
    ModelBuilder builder;
    // A MAT2 has four components and so passes as an attribute of width 4; the VEC3 below does
    // not.
    const int mat2 =
        builder.data(std::vector<float>{0.25f, 0.25f, 0.25f, 0.25f}, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_MAT2);
    const int vec3 = builder.data(std::vector<float>{1, 2, 3}, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3);
    const double zeros[4] = {0, 0, 0, 0};
    qvn::DoubleVector weights;
    EXPECT_TRUE(qvnx::gltf::loadAttribute(builder.model, mat2, weights, 4, 1, zeros));
    EXPECT_EQ(weights.vector(), (std::vector<double>{0.25, 0.25, 0.25, 0.25}));
    EXPECT_FALSE(qvnx::gltf::loadAttribute(builder.model, vec3, weights, 4, 1, zeros));
    EXPECT_EQ(log.err.str(), "ERROR: Cannot load glTF model: found attribute with invalid dimension.\n");
    // One element per vertex.
    log.err.str("");
    // The width fits this time, but the accessor holds one element and two vertices are asked for.
    // The accessor 0 in the message is mat2, the first one added.
    EXPECT_FALSE(qvnx::gltf::loadAttribute(builder.model, mat2, weights, 4, 2, zeros));
    EXPECT_EQ(log.err.str(),
              "ERROR: Cannot load glTF model: accessor 0 has 1 elements where the primitive has 2 vertices.\n");

    // Without an accessor the vertex becomes opaque white, 1,1,1,1. A VEC3 colour is widened with
    // an alpha of 1, so 1,2,3 is stored as 1,2,3,1.
    qvn::DoubleVector colors;
    EXPECT_TRUE(qvnx::gltf::loadColorAttribute(builder.model, -1, colors, 1));
    EXPECT_TRUE(qvnx::gltf::loadColorAttribute(builder.model, vec3, colors, 1));
    EXPECT_EQ(colors.vector(), (std::vector<double>{1, 1, 1, 1, 1, 2, 3, 1}));
}

TEST(GltfAccessorsTest, TangentsAndBitangents)
{
    ModelBuilder builder;
    const int floats = builder.data(std::vector<float>{1, 0, 0, -1}, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC4);
    // Normalised, these bytes would mean the tangent 1,0,0 with w = 1, which makes the zeros
    // expected below distinguishable from a real read.
    const int bytes =
        builder.data(std::vector<std::int8_t>{127, 0, 0, 127}, TINYGLTF_COMPONENT_TYPE_BYTE, TINYGLTF_TYPE_VEC4, true);
    // Two normals along +Z, one for each tangent that the two calls append.
    qvn::DoubleVector normals;
    for (double v : {0.0, 0.0, 1.0, 0.0, 0.0, 1.0})
        normals.pushBack(v);
    qvn::DoubleVector tangents, bitangents;
    ASSERT_TRUE(qvnx::gltf::loadTangentAttribute(builder.model, floats, 4, normals, tangents, bitangents));
    // Succeeds although the component type is not read: a zero tangent and a zero bitangent are
    // appended, which keeps both lists at one entry per vertex.
    ASSERT_TRUE(qvnx::gltf::loadTangentAttribute(builder.model, bytes, 4, normals, tangents, bitangents));
    // B = w (N x T) = -1 * ((0,0,1) x (1,0,0)) = (0,-1,0); the normalised bytes are not read.
    EXPECT_EQ(tangents.vector(), (std::vector<double>{1, 0, 0, 0, 0, 0}));
    // Three values are stored per vertex; w only decides the sign of the bitangent.
    EXPECT_EQ(bitangents.vector(), (std::vector<double>{0, -1, 0, 0, 0, 0}));
}

TEST(GltfAccessorsTest, BufferData)
{
    qvntest::LogCapture log;
    ModelBuilder builder;
    // Two matrices of 16 floats each. The element count checked below is therefore 2, not 32.
    std::vector<float> matrices(32);
    for (std::size_t i = 0; i < matrices.size(); ++i)
        matrices[i] = static_cast<float>(i);
    const int mat4 = builder.data(matrices, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_MAT4);
    const auto buffer = qvnx::gltf::loadBufferData(builder.model, mat4);
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer->accessorType(), qvnx::MAT4);
    EXPECT_EQ(buffer->elementCount(), 2u);
    // The cast succeeds only when the floats were kept in their own type, unlike in the readers
    // above, which convert to double.
    const auto* typed = dynamic_cast<const qvnx::BufferDataT<float>*>(buffer.get());
    ASSERT_NE(typed, nullptr);
    EXPECT_EQ(typed->values, matrices);

    // Doubles give no buffer and also no message, in contrast to the two failures that follow.
    const int doubles = builder.data(std::vector<double>{1.0}, TINYGLTF_COMPONENT_TYPE_DOUBLE, TINYGLTF_TYPE_SCALAR);
    EXPECT_EQ(qvnx::gltf::loadBufferData(builder.model, doubles), nullptr);
    EXPECT_EQ(log.err.str(), "");

    EXPECT_EQ(qvnx::gltf::loadBufferData(builder.model, 99), nullptr);
    EXPECT_EQ(log.err.str(), "ERROR: Cannot load animation: Invalid Accessor.\n");
    log.err.str("");
    // Asks for four floats from a view that holds one.
    const int past =
        builder.accessor(builder.view(std::vector<float>{1}), TINYGLTF_COMPONENT_TYPE_FLOAT, 4, TINYGLTF_TYPE_SCALAR);
    EXPECT_EQ(qvnx::gltf::loadBufferData(builder.model, past), nullptr);
    EXPECT_EQ(log.err.str(), "ERROR: Cannot load animation: accessor data lies outside its buffer.\n");
}

} // namespace
} // namespace gltf_test

namespace gltf_test {
namespace {

// The bytes counted for one import: each used mesh's copies (doubles, 32-bit indices and
// joints, tangents with bitangents), a mesh used twice once, an unused mesh not at all, and the
// raw skin and animation elements.
TEST(GltfAccessorCopyBudget, CountsEveryCopyOfAnImport)
{
    // The accessors have no buffer views, as the counting needs just their types and counts; no
    // vertex data has to exist.
    ModelBuilder builder;
    const int positions = builder.accessor(-1, TINYGLTF_COMPONENT_TYPE_FLOAT, 10, TINYGLTF_TYPE_VEC3);
    const int tangents = builder.accessor(-1, TINYGLTF_COMPONENT_TYPE_FLOAT, 10, TINYGLTF_TYPE_VEC4);
    const int joints = builder.accessor(-1, TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT, 10, TINYGLTF_TYPE_VEC4);
    const int indices = builder.accessor(-1, TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT, 6, TINYGLTF_TYPE_SCALAR);
    const int matrices = builder.accessor(-1, TINYGLTF_COMPONENT_TYPE_FLOAT, 2, TINYGLTF_TYPE_MAT4);
    tinygltf::Primitive primitive = ModelBuilder::primitive(positions, indices);
    primitive.attributes["TANGENT"] = tangents;
    primitive.attributes["JOINTS_0"] = joints;
    // Uses the same accessor as the base positions, but the morph target is a copy of its own and
    // is counted again.
    primitive.targets.push_back({{"POSITION", positions}});
    // In order: positions 240, tangents with bitangents 480, joints 160, indices 24 and morph
    // target positions 240, together 1144 bytes. The 16-bit joints and indices count with 4 bytes
    // because the copies are widened.
    const std::uint64_t perMesh = 10 * 3 * 8 + 10 * 6 * 8 + 10 * 4 * 4 + 6 * 4 + 10 * 3 * 8;
    for (int m = 0; m < 3; ++m) {
        tinygltf::Mesh mesh;
        mesh.primitives.push_back(primitive);
        builder.model.meshes.push_back(mesh);
    }
    // Mesh 0 is used once, mesh 1 twice and mesh 2 by no node, so two meshes count: 2 * 1144 =
    // 2288 bytes.
    for (const int mesh : {0, 1, 1}) {
        tinygltf::Node node;
        node.mesh = mesh;
        builder.model.nodes.push_back(node);
    }
    EXPECT_EQ(qvnx::gltf::accessorCopyBytes(builder.model), 2 * perMesh);

    tinygltf::Skin skin;
    skin.inverseBindMatrices = matrices;
    builder.model.skins.push_back(skin);
    tinygltf::Animation animation;
    tinygltf::AnimationSampler sampler;
    // The input reuses the 16-bit index accessor, whose elements count here in their stored size:
    // 6 * 2 = 12 bytes.
    sampler.input = indices;
    sampler.output = matrices;
    animation.samplers.push_back(sampler);
    builder.model.animations.push_back(animation);
    // The two matrices take 2 * 16 * 4 = 128 bytes and count twice, once for the skin and once for
    // the sampler output: 2288 + 128 + 12 + 128 = 2556.
    EXPECT_EQ(qvnx::gltf::accessorCopyBytes(builder.model), 2 * perMesh + 2 * 16 * 4 + 6 * 2 + 2 * 16 * 4);

    // Counts past 64 bits saturate instead of wrapping.
    builder.model.accessors[static_cast<std::size_t>(positions)].count = std::numeric_limits<std::size_t>::max() / 2;
    // With a 64-bit size_t the count is 2^63 - 1, and 24 bytes per position already exceed the
    // range. A wrapped sum could look small enough to pass a budget check.
    EXPECT_EQ(qvnx::gltf::accessorCopyBytes(builder.model), std::numeric_limits<std::uint64_t>::max());
}

} // namespace
} // namespace gltf_test
