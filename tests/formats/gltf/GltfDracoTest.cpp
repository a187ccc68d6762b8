// Draco-compressed primitives: the same geometry as the uncompressed form, and streams or
// references that the parser would trust, refused before it decodes them. The streams come
// from draco's own encoder.

#include "tests/formats/gltf/GltfTestSupport.h"

#include <draco/compression/decode.h>
#include <draco/compression/encode.h>
#include <draco/mesh/mesh.h>

#include <functional>

namespace gltf_test {
namespace {

// A grid of side x side points and its triangles, encoded; and what the decoder gives back.
struct DracoGrid {
    std::vector<std::uint8_t> stream;
    std::uint32_t positionId = 0;
    std::vector<float> positions;       // decoded, per point
    std::vector<std::uint32_t> indices; // decoded, per corner
    std::size_t points = 0;
};

DracoGrid encodeGrid(int side)
{
    draco::Mesh mesh;
    const int points = side * side;
    mesh.set_num_points(static_cast<std::uint32_t>(points));
    draco::GeometryAttribute position;
    position.Init(draco::GeometryAttribute::POSITION, nullptr, 3, draco::DT_FLOAT32, false, sizeof(float) * 3, 0);
    const int attribute = mesh.AddAttribute(position, true, static_cast<std::uint32_t>(points));
    for (int i = 0; i < points; ++i) {
        const float xyz[3] = {static_cast<float>(i % side), static_cast<float>(i / side), 0.5f};
        mesh.attribute(attribute)->SetAttributeValue(draco::AttributeValueIndex(i), xyz);
    }
    for (int y = 0; y + 1 < side; ++y)
        for (int x = 0; x + 1 < side; ++x) {
            const std::uint32_t a = y * side + x, b = a + 1, c = a + side, d = c + 1;
            mesh.AddFace({draco::PointIndex(a), draco::PointIndex(b), draco::PointIndex(d)});
            mesh.AddFace({draco::PointIndex(a), draco::PointIndex(d), draco::PointIndex(c)});
        }
    draco::Encoder encoder;
    draco::EncoderBuffer buffer;
    EXPECT_TRUE(encoder.EncodeMeshToBuffer(mesh, &buffer).ok());

    DracoGrid grid;
    grid.stream.assign(buffer.data(), buffer.data() + buffer.size());
    grid.positionId = mesh.attribute(attribute)->unique_id();

    draco::DecoderBuffer input;
    input.Init(buffer.data(), buffer.size());
    draco::Decoder decoder;
    auto decoded = decoder.DecodeMeshFromBuffer(&input);
    EXPECT_TRUE(decoded.ok());
    const draco::Mesh& back = *decoded.value();
    const draco::PointAttribute* decodedPositions = back.GetAttributeByUniqueId(grid.positionId);
    grid.points = back.num_points();
    for (std::uint32_t i = 0; i < back.num_points(); ++i) {
        float xyz[3];
        decodedPositions->GetMappedValue(draco::PointIndex(i), xyz);
        grid.positions.insert(grid.positions.end(), xyz, xyz + 3);
    }
    for (std::uint32_t f = 0; f < back.num_faces(); ++f)
        for (int k = 0; k < 3; ++k)
            grid.indices.push_back(back.face(draco::FaceIndex(f))[k].value());
    return grid;
}

class GltfDracoTest : public GltfTest {
protected:
    // A GLB whose one primitive is the grid, Draco-compressed; spoil edits the document.
    std::vector<std::uint8_t> dracoGlb(const DracoGrid& grid, int indexType,
                                       const std::function<void(DocumentBuilder&)>& spoil = {})
    {
        DocumentBuilder builder;
        const int view = builder.view(grid.stream);
        const int position = builder.accessor(-1, kFloat, grid.points, "VEC3");
        const int index = builder.accessor(-1, indexType, grid.indices.size(), "SCALAR");
        builder.meshNode(
            json::array({{{"attributes", {{"POSITION", position}}},
                          {"indices", index},
                          {"extensions",
                           {{"KHR_draco_mesh_compression",
                             {{"bufferView", view}, {"attributes", {{"POSITION", grid.positionId}}}}}}}}}));
        builder.doc["extensionsUsed"] = json::array({"KHR_draco_mesh_compression"});
        builder.doc["extensionsRequired"] = json::array({"KHR_draco_mesh_compression"});
        if (spoil)
            spoil(builder);
        return builder.glb();
    }

    std::string refusal(const std::vector<std::uint8_t>& glb)
    {
        asset = qvnx::Asset();
        qvn::Result result = importGlb(glb);
        EXPECT_EQ(result.code(), 4);
        return result.messageText();
    }
};

TEST_F(GltfDracoTest, TheSameGeometryAsTheUncompressedTwin)
{
    const DracoGrid grid = encodeGrid(5);
    qvn::Result compressed = importGlb(dracoGlb(grid, kUnsignedShort));
    ASSERT_TRUE(compressed.ok()) << compressed.messageText();
    ASSERT_EQ(asset.meshes.size(), 1u);
    const std::vector<double> positions = asset.meshes[0]->positions->vector();
    const std::vector<std::uint32_t> indices = asset.meshes[0]->positionIndices.vector();

    DocumentBuilder twin;
    std::vector<std::uint16_t> shortIndices(grid.indices.begin(), grid.indices.end());
    const int position = twin.positions(grid.positions);
    const int index = twin.indices16(shortIndices);
    twin.meshNode(json::array({{{"attributes", {{"POSITION", position}}}, {"indices", index}}}));
    qvnx::Asset plain;
    const auto path = folder.path() / "twin.glb";
    writeBytes(path, twin.glb());
    ASSERT_TRUE(qvnx::gltf::importGltf(path.string(), plain, true).ok());
    EXPECT_EQ(positions, plain.meshes.at(0)->positions->vector());
    EXPECT_EQ(indices, plain.meshes.at(0)->positionIndices.vector());
    EXPECT_EQ(indices.size(), 4u * 4u * 2u * 3u);
}

TEST_F(GltfDracoTest, UntrustworthyStreamsAndReferencesAreRefused)
{
    const DracoGrid grid = encodeGrid(5);
    const std::string where = "meshes[0].primitives[0]";
    struct Case {
        const char* name;
        int indexType;
        std::function<void(DocumentBuilder&)> spoil;
        std::string message;
    };
    const Case cases[] = {
        {"truncated stream", kUnsignedShort,
         [&](DocumentBuilder& b) { b.doc["bufferViews"][0]["byteLength"] = grid.stream.size() / 2; },
         "Cannot load GLTF: the Draco stream of " + where + " cannot be decoded."},
        {"unknown attribute id", kUnsignedShort,
         [&](DocumentBuilder& b) {
             b.doc["meshes"][0]["primitives"][0]["extensions"]["KHR_draco_mesh_compression"]["attributes"]["POSITION"] =
                 7;
         },
         "Cannot load GLTF: the Draco stream of " + where + " has no attribute with id 7 (POSITION)."},
        {"view past its buffer", kUnsignedShort,
         [&](DocumentBuilder& b) { b.doc["bufferViews"][0]["byteLength"] = grid.stream.size() + 100; },
         "Cannot load GLTF: bufferViews[0] reaches past the end of buffers[0]."},
        {"missing view", kUnsignedShort,
         [&](DocumentBuilder& b) {
             b.doc["meshes"][0]["primitives"][0]["extensions"]["KHR_draco_mesh_compression"]["bufferView"] = 4;
         },
         "Cannot load GLTF: " + where + " refers to Draco bufferViews[4], which does not exist."},
        {"missing index accessor", kUnsignedShort,
         [&](DocumentBuilder& b) { b.doc["meshes"][0]["primitives"][0]["indices"] = 99; },
         "Cannot load GLTF: " + where + " refers to accessors[99], which does not exist."},
        {"component count", kUnsignedShort, [&](DocumentBuilder& b) { b.doc["accessors"][0]["type"] = "VEC2"; },
         "Cannot load GLTF: the Draco attribute " + std::to_string(grid.positionId) + " (POSITION) of " + where +
             " has 3 components where accessors[0] expects 2."},
        {"float indices",
         kFloat,
         {},
         "Cannot load GLTF: the Draco indices of " + where +
             " have component type 5126; only 5121, 5123 and 5125 are supported."},
    };
    for (const Case& entry : cases)
        EXPECT_EQ(refusal(dracoGlb(grid, entry.indexType, entry.spoil)), entry.message) << entry.name;

    // 400 points cannot be addressed by uint8 indices.
    const DracoGrid large = encodeGrid(20);
    EXPECT_EQ(refusal(dracoGlb(large, kUnsignedByte)), "Cannot load GLTF: the Draco stream of " + where +
                                                           " has more points (400) than its index type can "
                                                           "address.");
}

TEST_F(GltfDracoTest, ASharedStreamIsDecodedForItsFirstPrimitiveOnly)
{
    const DracoGrid grid = encodeGrid(3);
    const std::vector<std::uint8_t> glb = dracoGlb(grid, kUnsignedShort, [&](DocumentBuilder& b) {
        // A second primitive on the same view with accessors of its own, which the parser
        // leaves without data.
        const int position = b.accessor(-1, kFloat, grid.points, "VEC3");
        const int index = b.accessor(-1, kUnsignedShort, grid.indices.size(), "SCALAR");
        json second = b.doc["meshes"][0]["primitives"][0];
        second["attributes"]["POSITION"] = position;
        second["indices"] = index;
        b.doc["meshes"][0]["primitives"].push_back(second);
    });
    const std::string message = refusal(glb);
    EXPECT_TRUE(message == "Cannot load GLTF: the Draco data of meshes[0].primitives[1] was not decoded." ||
                message == "Cannot load GLTF: accessor[3] invalid bufferView")
        << message;
}

} // namespace
} // namespace gltf_test
