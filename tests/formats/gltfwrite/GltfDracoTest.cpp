// Draco compression of single meshes at the JSON and block level: quantisation per mode,
// lossless values, morph targets beside the bitstream, batches and their padding, the
// accessors and the failure path.

#include "core/Log.h"
#include "formats/gltf/GltfWriteDraco.h"
#include "tests/app/LogCapture.h"
#include "tests/formats/gltfwrite/GltfDracoTestSupport.h"

#include <draco/attributes/attribute_octahedron_transform.h>
#include <draco/attributes/attribute_quantization_transform.h>

#include <algorithm>
#include <array>
#include <bit>
#include <limits>

namespace gltfwrite_test {
namespace {

using draco::GeometryAttribute;
using nlohmann::json;

// Quantisation bits the decoder reports for an attribute kept in its transformed form; -1
// when it was stored unquantised.
int quantizationBits(const draco::PointAttribute& attribute)
{
    // Transform data is present only if the attribute was quantised and the decoder was told not
    // to undo it, so the caller must list the attribute's type when decoding.
    if (!attribute.GetAttributeTransformData())
        return -1;
    // Draco packs normals as octahedral coordinates and other attributes by plain quantisation, so
    // the reading class has to match the type. The result -2 marks a transform of the wrong kind
    // and equals no expected value.
    if (attribute.attribute_type() == GeometryAttribute::NORMAL) {
        draco::AttributeOctahedronTransform transform;
        return transform.InitFromAttribute(attribute) ? transform.quantization_bits() : -2;
    }
    draco::AttributeQuantizationTransform transform;
    return transform.InitFromAttribute(attribute) ? transform.quantization_bits() : -2;
}

// Writes one grid per row, decodes it with the transforms left in place and reads the bit count
// back from each attribute, so the test sees what the encoder really used.
TEST(GltfDraco, QuantizationPerModeAndAttributeType)
{
    // Mode 1 leaves positions, normals and UVs unquantised but still quantises bone weights, here
    // to 12 bits. The 0 in rows without a skin is not compared, because such a mesh has no
    // weights.
    const struct {
        const char* label;
        std::int32_t mode;
        bool skinned;
        std::array<std::int32_t, 4> settings; // position, normal, UV, bone weights
        std::array<int, 4> expected;          // POSITION, NORMAL, TEXCOORD_0, WEIGHTS_0
    } cases[] = {
        {"draco", 1, false, {14, 10, 12, 12}, {-1, -1, -1, 0}},
        {"dracoLossy", 2, false, {14, 10, 12, 12}, {14, 10, 12, 0}},
        {"dracoLossy, own bits", 2, false, {11, 8, 9, 7}, {11, 8, 9, 0}},
        {"draco, skinned", 1, true, {14, 10, 12, 12}, {-1, -1, -1, 12}},
        {"dracoLossy, skinned", 2, true, {14, 10, 12, 9}, {14, 10, 12, 9}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto mesh = makeDracoGrid(6);
        if (c.skinned)
            addSkinWeights(*mesh);
        qvnx::gltf::DracoOptions options = dracoMode(c.mode);
        // The row with 11, 8, 9 and 7 has four different numbers, so two settings swapped on their
        // way to the encoder would show.
        options.positionQuantization = c.settings[0];
        options.normalQuantization = c.settings[1];
        options.uvQuantization = c.settings[2];
        options.boneWeightsQuantization = c.settings[3];
        const WrittenMesh written = writeOneMesh(mesh, options);
        ASSERT_TRUE(written.ok);
        // The listed types keep their quantised form, which quantizationBits depends on.
        const auto decoded = decodePrimitive(written, 0,
                                             {GeometryAttribute::POSITION, GeometryAttribute::NORMAL,
                                              GeometryAttribute::TEX_COORD, GeometryAttribute::GENERIC});
        ASSERT_TRUE(decoded);
        const char* names[] = {"POSITION", "NORMAL", "TEXCOORD_0", "WEIGHTS_0"};
        for (int a = 0; a < 4; ++a) {
            const draco::PointAttribute* attribute = dracoAttribute(written, 0, *decoded, names[a]);
            // Without a skin the attribute must be missing altogether, not present and empty.
            if (a == 3 && !c.skinned) {
                EXPECT_EQ(attribute, nullptr);
                continue;
            }
            ASSERT_NE(attribute, nullptr) << names[a];
            EXPECT_EQ(quantizationBits(*attribute), c.expected[a]) << names[a];
        }
    }
}

// Bit patterns of the decoded corners (position, normal, UV) against those of the
// uncompressed export, both sorted, so that Draco's point order does not matter.
using CornerBits = std::array<std::uint32_t, 8>;

// Bits 0 to 2 hold the position, 3 to 5 the normal, 6 and 7 the UV. Comparing patterns instead of
// floats tells 0.0 from -0.0 and gives the sort a strict order for any value.
CornerBits cornerBits(const std::vector<float>& position, const std::vector<float>& normal,
                      const std::vector<float>& uv)
{
    CornerBits bits{};
    for (std::size_t k = 0; k < 3; ++k) {
        bits[k] = std::bit_cast<std::uint32_t>(position[k]);
        bits[3 + k] = std::bit_cast<std::uint32_t>(normal[k]);
    }
    for (std::size_t k = 0; k < 2; ++k)
        bits[6 + k] = std::bit_cast<std::uint32_t>(uv[k]);
    return bits;
}

// Adds one entry per triangle corner, not per point, so a point shared by six triangles appears
// six times, just as it does when the uncompressed indices are followed.
std::vector<CornerBits> decodedCorners(const WrittenMesh& written, const draco::Mesh& decoded)
{
    const draco::PointAttribute* p = dracoAttribute(written, 0, decoded, "POSITION");
    const draco::PointAttribute* n = dracoAttribute(written, 0, decoded, "NORMAL");
    const draco::PointAttribute* t = dracoAttribute(written, 0, decoded, "TEXCOORD_0");
    std::vector<CornerBits> corners;
    for (draco::FaceIndex f(0); f < decoded.num_faces(); ++f) {
        for (const draco::PointIndex& point : decoded.face(f)) {
            corners.push_back(cornerBits(pointValue(*p, point.value()), pointValue(*n, point.value()),
                                         pointValue(*t, point.value())));
        }
    }
    std::sort(corners.begin(), corners.end());
    return corners;
}

// Follows the index buffer by hand to list the same corners from the plain export, reading the
// index view from its start.
std::vector<CornerBits> uncompressedCorners(const WrittenMesh& plain)
{
    const json& primitive = plain.primitive(0);
    const json& attributes = primitive["attributes"];
    const json& indexAccessor = plain.accessorOf(primitive["indices"]);
    const json& indexView = plain.bufferViews[indexAccessor["bufferView"].get<std::size_t>()];
    std::vector<CornerBits> corners;
    for (std::size_t c = 0; c < indexAccessor["count"].get<std::size_t>(); ++c) {
        // Assumes two-byte indices. That holds for the grid used here: its 294 corners cannot
        // refer to more than 294 vertices. A mesh with four-byte indices would be misread.
        std::uint16_t index = 0;
        // Copied with memcpy because the block is a plain byte array that cannot be read through a
        // 16-bit pointer.
        std::memcpy(&index, plain.block.data() + indexView["byteOffset"].get<std::size_t>() + 2 * c, 2);
        corners.push_back(cornerBits(accessorElement(plain, attributes["POSITION"], index, 3),
                                     accessorElement(plain, attributes["NORMAL"], index, 3),
                                     accessorElement(plain, attributes["TEXCOORD_0"], index, 2)));
    }
    std::sort(corners.begin(), corners.end());
    return corners;
}

TEST(GltfDraco, LosslessModeDecodesTheUncompressedValuesBitForBit)
{
    // Each export gets its own grid; mode 0 writes it uncompressed and mode 1 with lossless Draco.
    const WrittenMesh plain = writeOneMesh(makeDracoGrid(7), dracoMode(0));
    const WrittenMesh compressed = writeOneMesh(makeDracoGrid(7), dracoMode(1));
    ASSERT_TRUE(plain.ok && compressed.ok);
    const auto decoded = decodePrimitive(compressed, 0);
    ASSERT_TRUE(decoded);
    const std::vector<CornerBits> expected = uncompressedCorners(plain);
    // 49 cells with two triangles of three corners make 294. The check also keeps two empty lists
    // from comparing equal.
    ASSERT_EQ(expected.size(), 7u * 7u * 6u);
    EXPECT_EQ(decodedCorners(compressed, *decoded), expected);
}

TEST(GltfDraco, LossyPositionsStayWithinTheQuantisationStep)
{
    auto mesh = makeDracoGrid(7);
    // A copy taken before the export, so the comparison uses the original positions whatever
    // happens to the mesh.
    const std::vector<double> source = mesh->positions->vector();
    const WrittenMesh written = writeOneMesh(mesh, dracoMode(2));
    ASSERT_TRUE(written.ok);
    const auto decoded = decodePrimitive(written, 0);
    ASSERT_TRUE(decoded);
    const json& position = written.accessorOf(written.primitive(0)["attributes"]["POSITION"]);
    // Draco quantises all three axes over one range, the largest side of the bounding box.
    double extent = 0;
    for (std::size_t k = 0; k < 3; ++k)
        extent = std::max(extent, position["max"][k].get<double>() - position["min"][k].get<double>());
    // 16384 is 2 to the power 14, the number of levels for 14-bit positions. A side of 8 units,
    // for example, would give a step of about 0.0005.
    const double step = extent / 16384.0;

    const draco::PointAttribute* p = dracoAttribute(written, 0, *decoded, "POSITION");
    ASSERT_NE(p, nullptr);
    // No vertex may be merged or split, otherwise the points would not stand for the source
    // vertices one to one.
    ASSERT_EQ(decoded->num_points(), source.size() / 3);
    bool anyDiffers = false;
    for (std::uint32_t point = 0; point < decoded->num_points(); ++point) {
        const std::vector<float> value = pointValue(*p, point);
        // The grid's vertices lie far apart compared with the step: the nearest is the source.
        std::size_t nearest = 0;
        double best = std::numeric_limits<double>::max();
        // Draco may reorder the points, so the index of a point says nothing about its source
        // vertex and the match is made by distance.
        for (std::size_t v = 0; v < source.size() / 3; ++v) {
            double d = 0;
            for (std::size_t k = 0; k < 3; ++k)
                d += (value[k] - source[3 * v + k]) * (value[k] - source[3 * v + k]);
            if (d < best) {
                best = d;
                nearest = v;
            }
        }
        for (std::size_t k = 0; k < 3; ++k) {
            // The source is first narrowed to float, the precision of the file, so that this
            // rounding is not counted as quantisation error.
            const double error = std::abs(value[k] - static_cast<float>(source[3 * nearest + k]));
            EXPECT_LE(error, step * 1.0001) << "point " << point << " axis " << k;
            // Remembers whether any value moved at all. An export that skipped quantisation would
            // satisfy the bound above and is caught only by the check after the loop.
            anyDiffers = anyDiffers || error != 0.0;
        }
    }
    EXPECT_TRUE(anyDiffers) << "the fixture should show the quantisation";
}

// A two-material grid with two morph targets: the first moves positions and normals, the
// second positions only.
std::shared_ptr<qvnx::Mesh> morphingGrid()
{
    auto mesh = makeDracoGrid(6, true);
    qvnx::MorphTarget lift;
    qvnx::MorphTarget slide;
    const std::vector<double>& positions = mesh->positions->vector();
    // Positions lie flat as x, y, z, so i % 3 is the axis. Vertex 2 gets a z delta of 0.08 from
    // lift (i = 8) and an x delta of -0.506 from slide (i = 6). The position deltas differ from
    // vertex to vertex, so a wrong order shows up; the normal delta of 0.125 is the same
    // throughout.
    for (std::size_t i = 0; i < positions.size(); ++i) {
        lift.positionDeltas.pushBack(i % 3 == 2 ? 0.01 * static_cast<double>(i) : 0.0);
        lift.normalDeltas.pushBack(i % 3 == 0 ? 0.125 : 0.0);
        slide.positionDeltas.pushBack(i % 3 == 0 ? -0.5 - 0.001 * static_cast<double>(i) : 0.0);
    }
    mesh->morphTargets = {lift, slide};
    mesh->morphWeights = {0.5, 0.0};
    return mesh;
}

TEST(GltfDraco, MorphTargetsTravelUncompressedBesideTheSequentialBitstream)
{
    // The uncompressed export supplies the vertex order and the values that the compressed one is
    // compared with.
    const WrittenMesh plain = writeOneMesh(morphingGrid(), dracoMode(0));
    const WrittenMesh written = writeOneMesh(morphingGrid(), dracoMode(2));
    ASSERT_TRUE(plain.ok && written.ok);
    ASSERT_EQ(written.mesh["primitives"].size(), 2u);
    EXPECT_EQ(written.mesh["weights"], json::array({0.5, 0.0}));

    for (std::size_t p = 0; p < 2; ++p) {
        SCOPED_TRACE("primitive " + std::to_string(p));
        const json& primitive = written.primitive(p);
        const std::size_t dracoView = primitive["extensions"]["KHR_draco_mesh_compression"]["bufferView"];
        const std::vector<std::uint8_t> bitstream = viewBytes(written, dracoView);
        // Byte 8 is read below, so the stream must be longer than that.
        ASSERT_GT(bitstream.size(), 8u);
        // Header: "DRACO", version, geometry type, then the method (0 = sequential).
        EXPECT_EQ(std::string(bitstream.begin(), bitstream.begin() + 5), "DRACO");
        // The method follows 5 letters, 2 version bytes and 1 type byte, hence index 8. Targets
        // are matched to points by position in the list, so the encoder must keep the vertex
        // order, which the sequential method does and edgebreaker does not.
        EXPECT_EQ(bitstream[8], 0) << "sequential encoding";

        const auto decoded = decodePrimitive(written, p);
        ASSERT_TRUE(decoded);
        const std::size_t vertices = plain.accessorOf(plain.primitive(p)["attributes"]["POSITION"])["count"];
        EXPECT_EQ(decoded->num_points(), vertices);

        // Targets: views D+1, D+2, D+3 in list order; counts are the encoded points; only the
        // target positions carry bounds.
        ASSERT_EQ(primitive["targets"].size(), 2u);
        const json& lift = primitive["targets"][0];
        const json& slide = primitive["targets"][1];
        // The second target moves positions only, so it must not gain a normal accessor.
        EXPECT_EQ(slide.size(), 1u);
        const std::pair<const json*, std::size_t> targetViews[] = {
            {&lift["POSITION"], dracoView + 1}, {&lift["NORMAL"], dracoView + 2}, {&slide["POSITION"], dracoView + 3}};
        for (const auto& [number, view] : targetViews) {
            const json& accessor = written.accessorOf(*number);
            EXPECT_EQ(accessor["bufferView"], view);
            EXPECT_EQ(accessor["count"], vertices);
            // Comparing addresses singles out the normal accessor's entry, as the lookup returns
            // the stored element itself. glTF asks for bounds on position accessors, including
            // those of targets.
            EXPECT_EQ(accessor.contains("min"), number != &lift["NORMAL"]);
            // Three floats of 4 bytes per vertex, with neither a stride gap nor padding counted
            // in.
            EXPECT_EQ(written.bufferViews[view]["byteLength"], 12 * vertices);
        }

        // Decoded point i lines up with element i of every target view: the same vertex as
        // element i of the uncompressed export.
        const draco::PointAttribute* position = dracoAttribute(written, p, *decoded, "POSITION");
        const json& plainPrimitive = plain.primitive(p);
        for (std::uint32_t i = 0; i < vertices; ++i) {
            const std::vector<float> expected = accessorElement(plain, plainPrimitive["attributes"]["POSITION"], i, 3);
            const std::vector<float> value = pointValue(*position, i);
            for (std::size_t k = 0; k < 3; ++k)
                EXPECT_NEAR(value[k], expected[k], 1e-3) << "point " << i;
            // Targets are stored as plain floats in both exports, so they must be equal exactly,
            // while the base positions above went through quantisation and get a tolerance.
            EXPECT_EQ(accessorElement(written, slide["POSITION"], i, 3),
                      accessorElement(plain, plainPrimitive["targets"][1]["POSITION"], i, 3))
                << "point " << i;
            EXPECT_EQ(accessorElement(written, lift["NORMAL"], i, 3),
                      accessorElement(plain, plainPrimitive["targets"][0]["NORMAL"], i, 3))
                << "point " << i;
        }
    }
}

// Walks the buffer views in order and works out for itself where each stream must begin, then
// compares the block size and the running offset with the end it arrives at.
TEST(GltfDraco, EveryBatchGetsItsOwnPaddedBitstream)
{
    qvntest::LogCapture log;
    qvn::setVerbosity(4);
    const WrittenMesh written = writeOneMesh(makeDracoGrid(5, true), dracoMode(2));
    ASSERT_TRUE(written.ok);
    EXPECT_NE(log.info.str().find("Packing data into 2 batch(es).\n"), std::string::npos) << log.info.str();
    ASSERT_EQ(written.mesh["primitives"].size(), 2u);
    // One view per bitstream and no more: vertex and index data must not be written a second time
    // uncompressed.
    ASSERT_EQ(written.bufferViews.size(), 2u);

    bool unaligned = false;
    std::size_t expectedOffset = 0;
    for (std::size_t p = 0; p < 2; ++p) {
        const json& primitive = written.primitive(p);
        EXPECT_EQ(primitive["material"], p);
        // Mode 4 is a triangle list in glTF.
        EXPECT_EQ(primitive["mode"], 4);
        const std::size_t view = primitive["extensions"]["KHR_draco_mesh_compression"]["bufferView"];
        EXPECT_EQ(view, p);
        const std::size_t offset = written.bufferViews[view]["byteOffset"];
        const std::size_t length = written.bufferViews[view]["byteLength"];
        // Stride and target describe views that hold vertices or indices directly. This view holds
        // a compressed stream, so neither may appear.
        EXPECT_FALSE(written.bufferViews[view].contains("byteStride"));
        EXPECT_FALSE(written.bufferViews[view].contains("target"));
        EXPECT_EQ(offset, expectedOffset);
        EXPECT_TRUE(decodePrimitive(written, p));
        unaligned = unaligned || length % 4 != 0;
        // Rounds up to the next multiple of 4. An end at 101 gives 104, with bytes 101 to 103 as
        // padding, and an end at 104 stays 104.
        expectedOffset = (offset + length + 3) / 4 * 4;
        for (std::size_t b = offset + length; b < expectedOffset; ++b)
            EXPECT_EQ(written.block[b], 0) << "padding byte " << b;
    }
    // If both lengths happened to be multiples of 4, the padding loop would never run and the test
    // would prove nothing about it.
    EXPECT_TRUE(unaligned) << "the fixture should need padding";
    // The padding after the last stream counts too, so whatever is appended next starts aligned.
    EXPECT_EQ(written.block.size(), expectedOffset);
    EXPECT_EQ(written.runningOffset, expectedOffset);
}

// A grid with everything the Draco mesh can carry: UVs, normals, tangents, colours (with or
// without alpha), joints and weights.
std::shared_ptr<qvnx::Mesh> fullGrid(bool alpha)
{
    auto mesh = makeDracoGrid(4);
    const std::size_t vertices = mesh->positions->size() / 3;
    for (std::size_t v = 0; v < vertices; ++v) {
        mesh->tangents.vector().insert(mesh->tangents.vector().end(), {1.0, 0.0, 0.0});
        mesh->bitangents.vector().insert(mesh->bitangents.vector().end(), {0.0, 1.0, 0.0});
        // With alpha, every second vertex starting at 0 is half transparent. Without it all alphas
        // are 1.0, although four values are still stored per vertex, so the writer has to look at
        // the values to choose between three and four components.
        mesh->colors.vector().insert(mesh->colors.vector().end(), {0.5, 0.25, 1.0, alpha && v % 2 == 0 ? 0.5 : 1.0});
    }
    // There is one tangent per vertex in position order, so the position indices serve for the
    // tangents as well.
    mesh->tangentIndices.vector() = mesh->positionIndices.vector();
    addSkinWeights(*mesh);
    return mesh;
}

TEST(GltfDraco, AccessorsAndDracoAttributeIds)
{
    for (const bool alpha : {true, false}) {
        SCOPED_TRACE(alpha ? "colours with alpha" : "colours without alpha");
        auto mesh = fullGrid(alpha);
        std::vector<double> min;
        std::vector<double> max;
        {
            const std::vector<double>& p = mesh->positions->vector();
            // Starting from the opposite extremes lets the first vertex set both bounds.
            min.assign(3, std::numeric_limits<double>::max());
            max.assign(3, -std::numeric_limits<double>::max());
            for (std::size_t i = 0; i < p.size(); ++i) {
                // Narrowed to float and widened again, because the file holds floats: 0.1 would
                // become 0.10000000149, and the exact comparison of the bounds below would fail on
                // the original double.
                min[i % 3] = std::min(min[i % 3], static_cast<double>(static_cast<float>(p[i])));
                max[i % 3] = std::max(max[i % 3], static_cast<double>(static_cast<float>(p[i])));
            }
        }
        const WrittenMesh written = writeOneMesh(mesh, dracoMode(1));
        ASSERT_TRUE(written.ok);
        const json& primitive = written.primitive(0);
        // A decoder finds each attribute by these ids, so they must match the ids inside the
        // bitstream. The tests' lookup by glTF name relies on the same table.
        EXPECT_EQ(primitive["extensions"]["KHR_draco_mesh_compression"]["attributes"], json({{"POSITION", 0},
                                                                                             {"TEXCOORD_0", 1},
                                                                                             {"NORMAL", 2},
                                                                                             {"TANGENT", 3},
                                                                                             {"COLOR_0", 4},
                                                                                             {"JOINTS_0", 5},
                                                                                             {"WEIGHTS_0", 6}}));
        const auto decoded = decodePrimitive(written, 0);
        ASSERT_TRUE(decoded);

        for (const auto& [name, number] : primitive["attributes"].items()) {
            const json& accessor = written.accessorOf(number);
            // The data lives in the Draco stream, so the accessor only describes type and count
            // and must not point at a view.
            EXPECT_FALSE(accessor.contains("bufferView")) << name;
            EXPECT_FALSE(accessor.contains("byteOffset")) << name;
            EXPECT_EQ(accessor["count"], decoded->num_points()) << name;
            // 5123 is unsigned short and 5126 is float; only the joint numbers are integers.
            EXPECT_EQ(accessor["componentType"], name == "JOINTS_0" ? 5123 : 5126) << name;
            EXPECT_EQ(accessor.contains("min"), name == "POSITION") << name;
            EXPECT_EQ(accessor.contains("max"), name == "POSITION") << name;
        }
        const json& position = written.accessorOf(primitive["attributes"]["POSITION"]);
        EXPECT_EQ(position["min"], json(min));
        EXPECT_EQ(position["max"], json(max));
        // The JSON type and the component count in the stream have to change together when alpha
        // is dropped.
        EXPECT_EQ(written.accessorOf(primitive["attributes"]["COLOR_0"])["type"], alpha ? "VEC4" : "VEC3");
        EXPECT_EQ(dracoAttribute(written, 0, *decoded, "COLOR_0")->num_components(), alpha ? 4 : 3);
        EXPECT_EQ(dracoAttribute(written, 0, *decoded, "JOINTS_0")->data_type(), draco::DT_UINT16);

        // The index accessor follows the base attributes.
        const json& indices = written.accessorOf(primitive["indices"]);
        // The seven attributes take accessors 0 to 6, so the indices come next at 7 and the
        // counter ends at 8, the next free number.
        EXPECT_EQ(primitive["indices"], 7);
        EXPECT_FALSE(indices.contains("bufferView"));
        EXPECT_FALSE(indices.contains("min"));
        EXPECT_EQ(indices["type"], "SCALAR");
        // Draco may drop or reorder faces, so the count is checked against what the stream decodes
        // to.
        EXPECT_EQ(indices["count"], 3 * decoded->num_faces());
        EXPECT_EQ(written.accessorCounter, 8u);
    }
}

// Uses the lossy mode because a joint number is an index: rounding it by even one would tie the
// vertex to another joint.
TEST(GltfDraco, JointNumbersSurviveTheirPacking)
{
    auto mesh = fullGrid(false);
    const WrittenMesh written = writeOneMesh(mesh, dracoMode(2));
    ASSERT_TRUE(written.ok);
    const auto decoded = decodePrimitive(written, 0);
    ASSERT_TRUE(decoded);
    const draco::PointAttribute* joints = dracoAttribute(written, 0, *decoded, "JOINTS_0");
    ASSERT_NE(joints, nullptr);
    std::vector<std::array<std::uint16_t, 4>> seen;
    for (std::uint32_t point = 0; point < decoded->num_points(); ++point) {
        std::array<std::uint16_t, 4> value{};
        // Copies the stored value as it is, so the array must match the attribute's four 16-bit
        // components.
        joints->GetMappedValue(draco::PointIndex(point), value.data());
        seen.push_back(value);
    }
    std::sort(seen.begin(), seen.end());
    // Removing neighbouring duplicates works only on the sorted list. What remains are the
    // different joint sets in use, without saying which vertex has which.
    seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
    const std::vector<std::array<std::uint16_t, 4>> expected = {{0, 3, 0, 0}, {1, 3, 0, 0}, {2, 3, 0, 0}};
    EXPECT_EQ(seen, expected);
}

TEST(GltfDraco, IndexTypeFollowsTheEncodedPointCount)
{
    // With 65535 vertices the highest index is 65534, which still fits unsigned short (5123). glTF
    // reserves 65535 itself as a restart value. 70000 vertices need unsigned int (5125).
    const struct {
        std::uint32_t vertices;
        int componentType;
    } cases[] = {{65535, 5123}, {70000, 5125}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.vertices);
        // A strip of vertices - 2 triangles; every vertex is used.
        std::vector<double> positions;
        std::vector<std::uint32_t> indices;
        // Two rows of points half a unit apart: vertex 5 lands at x = 1.0, y = 1, as v / 2 is an
        // integer division.
        for (std::uint32_t v = 0; v < c.vertices; ++v)
            positions.insert(positions.end(), {0.5 * (v / 2), static_cast<double>(v % 2), 0.0});
        for (std::uint32_t t = 0; t + 2 < c.vertices; ++t) {
            // Every other triangle swaps its first two vertices, because a strip otherwise flips
            // direction at each step. Triangle 1 is 2, 1, 3 and faces the same way as triangle 0
            // with 0, 1, 2.
            if (t % 2 == 0)
                indices.insert(indices.end(), {t, t + 1, t + 2});
            else
                indices.insert(indices.end(), {t + 1, t, t + 2});
        }
        auto mesh = std::make_shared<qvnx::Mesh>();
        mesh->positions->vector() = positions;
        mesh->positionIndices.vector() = indices;
        // Filled with zeros first; the loop then sets each z to 1, so all normals are equal and
        // share the position indices.
        mesh->normals.vector().assign(positions.size(), 0.0);
        for (std::size_t v = 0; v < c.vertices; ++v)
            mesh->normals.vector()[3 * v + 2] = 1.0;
        mesh->normalIndices.vector() = indices;
        const WrittenMesh written = writeOneMesh(mesh, dracoMode(2));
        ASSERT_TRUE(written.ok);
        const auto decoded = decodePrimitive(written, 0);
        ASSERT_TRUE(decoded);
        // At 14 bits the step over this long strip is about 1 unit, more than the 0.5 between
        // columns, so neighbours can land on the same quantised position. They must still count as
        // separate points, or the index type would be tested at the wrong size.
        EXPECT_EQ(decoded->num_points(), c.vertices);
        const json& index = written.accessorOf(written.primitive(0)["indices"]);
        EXPECT_EQ(index["componentType"], c.componentType);
        EXPECT_EQ(index["count"], 3 * decoded->num_faces());
        EXPECT_EQ(decoded->num_faces(), c.vertices - 2);
    }
}

TEST(GltfDraco, EncoderFailureTakesBackEverythingOfTheMesh)
{
    qvntest::LogCapture log;
    // The first batch encodes, the second fails.
    const qvnx::gltf::DracoFailureInjection failing(1);
    // The lists, the counter and the offset start as if an earlier mesh had been written. A
    // rollback must return to these values; clearing everything to zero would fail the checks.
    picojson::array bufferViews;
    picojson::array accessors;
    bufferViews.emplace_back(picojson::object());
    accessors.emplace_back(picojson::object());
    std::uint64_t accessorCounter = 1;
    std::uint64_t runningOffset = 16;
    picojson::array primitives;
    qvnx::gltf::DataBlock block;
    auto mesh = makeDracoGrid(4, true);
    const bool alpha = qvnx::gltf::colorsHaveAlpha(*mesh);
    const qvnx::gltf::VertexAttributeList list = qvnx::gltf::buildVertexAttributeList(*mesh, alpha, 0);
    // The failing mesh is second in the list, which is where the 1 in the error message comes
    // from. The list must outlive the encoding, as the options hold only a pointer to it.
    const std::vector<std::shared_ptr<qvnx::Mesh>> meshes = {makeDracoGrid(1), mesh};
    qvnx::gltf::DracoOptions options = dracoMode(1);
    options.meshes = &meshes;

    EXPECT_FALSE(qvnx::gltf::encodeDracoBatches(
        mesh, list, alpha, options, {bufferViews, accessors, accessorCounter, runningOffset}, primitives, block));
    EXPECT_EQ(log.err.str(), "ERROR: Draco compression failed for mesh 1.\n");
    // The first batch had already been encoded when the second failed, so these checks show that
    // its entries were taken back too.
    EXPECT_EQ(bufferViews.size(), 1u);
    EXPECT_EQ(accessors.size(), 1u);
    EXPECT_EQ(accessorCounter, 1u);
    EXPECT_EQ(runningOffset, 16u);
    EXPECT_TRUE(primitives.empty());
}

} // namespace
} // namespace gltfwrite_test
