// Buffer views compressed with EXT_meshopt_compression: streams from meshoptimizer's own
// encoder decode to what went in, through every mode and filter; broken streams and
// documents fail cleanly; and a GLB that gltfpack compressed imports with the geometry and
// UVs of its uncompressed twin.

#include "formats/gltf/GltfMeshopt.h"
#include "material/MaterialGroup.h"
#include "material/SlotMaterial.h"
#include "tests/formats/gltf/GltfImageFixtures.h"
#include "tests/formats/gltf/GltfTestSupport.h"
#include "tests/support/ChildProcess.h"

#include <meshoptimizer.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <limits>

namespace gltf_test {
namespace {

using qvnx::gltf::decodeMeshoptStream;
using qvnx::gltf::MeshoptFilter;
using qvnx::gltf::MeshoptMode;
using qvnx::gltf::MeshoptStream;

// Encodes known data with meshoptimizer, decodes it through decodeMeshoptStream or a full import,
// and compares the result with the source. The stream tests call the decoder directly, which
// reports success as an empty string and a refusal as a reason. The GltfMeshoptTest fixture wraps
// one encoded triangle in a GLB that a callback can damage before it is packed. The last test has
// gltfpack write a compressed and an uncompressed file from the same sphere and compares triangle
// counts and UV ranges through triangleCount() and uvRange().
std::vector<std::uint8_t> encodeVertices(const void* data, std::size_t count, std::size_t stride)
{
    // The bound is the worst case. The encoder returns the number of bytes it wrote, and the
    // buffer is cut to that, because the decoder is told the exact stream length.
    std::vector<std::uint8_t> out(meshopt_encodeVertexBufferBound(count, stride));
    out.resize(meshopt_encodeVertexBuffer(out.data(), out.size(), data, count, stride));
    return out;
}

// Unit vectors spread over the sphere, four floats each (w = 0).
std::vector<float> unitVectors(std::size_t count)
{
    std::vector<float> out;
    for (std::size_t i = 0; i < count; ++i) {
        // The angles a and b act as longitude and latitude, so the squares add up to cos²b + sin²b
        // = 1 for any i. The fourth float is there because the filter encoders read four floats
        // per element.
        const double a = 0.37 * static_cast<double>(i), b = 0.11 * static_cast<double>(i) - 1.5;
        out.insert(out.end(), {static_cast<float>(std::cos(a) * std::cos(b)),
                               static_cast<float>(std::sin(a) * std::cos(b)), static_cast<float>(std::sin(b)), 0.0f});
    }
    return out;
}

// Filters are lossy, so filtered attributes are compared within a tolerance; indices must come
// back exactly.
TEST(GltfMeshoptStream, EveryModeAndFilterDecodesWhatWasEncoded)
{
    const std::size_t count = 48;
    std::vector<std::uint8_t> out;

    // Octahedral normals (8-bit components) and quaternions (16-bit) come back normalised.
    const std::vector<float> normals = unitVectors(count);
    // The stride decides the component width: four components in 4 bytes are 8-bit, in 8 bytes
    // 16-bit. The tolerance follows from it: an 8-bit step is 1/127, about 0.008, hence 0.02.
    struct FilterCase {
        MeshoptFilter filter;
        std::size_t stride;
        int bits;
        double tolerance;
    };
    for (const FilterCase& c :
         {FilterCase{MeshoptFilter::Octahedral, 4, 8, 0.02}, FilterCase{MeshoptFilter::Octahedral, 8, 16, 1e-3},
          FilterCase{MeshoptFilter::Quaternion, 8, 16, 1e-3}}) {
        SCOPED_TRACE(c.stride);
        std::vector<std::uint8_t> filtered(count * c.stride);
        if (c.filter == MeshoptFilter::Octahedral)
            meshopt_encodeFilterOct(filtered.data(), count, c.stride, c.bits, normals.data());
        else
            meshopt_encodeFilterQuat(filtered.data(), count, c.stride, c.bits, normals.data());
        // The filter is applied first and the vertex codec second, so the decoder has to undo them
        // in the opposite order.
        const std::vector<std::uint8_t> stream = encodeVertices(filtered.data(), count, c.stride);
        ASSERT_EQ(decodeMeshoptStream({count, c.stride, MeshoptMode::Attributes, c.filter}, stream.data(),
                                      stream.size(), out),
                  "");
        ASSERT_EQ(out.size(), count * c.stride);
        for (std::size_t i = 0; i < count; ++i) {
            // A quaternion and its negation are the same rotation.
            double sign = 1.0;
            // The first three components are compared; the fourth is left out.
            for (std::size_t k = 0; k < 3; ++k) {
                // The decoder leaves signed normalised integers in out, so they are divided by 127
                // or 32767 to get back to the range -1 to 1.
                const double v = c.stride == 4 ? static_cast<std::int8_t>(out[i * 4 + k]) / 127.0
                                               : reinterpret_cast<const std::int16_t*>(out.data())[i * 4 + k] / 32767.0;
                // The sign is settled on the first component and then kept for the whole element.
                // Choosing it per component would hide a single flipped axis.
                if (k == 0 && c.filter == MeshoptFilter::Quaternion && v * normals[i * 4] < 0)
                    sign = -1.0;
                EXPECT_NEAR(sign * v, normals[i * 4 + k], c.tolerance) << i << " " << k;
            }
        }
    }

    // Exponential floats: positions far from the origin keep their relative precision.
    std::vector<float> positions;
    // The 144 values are multiples of 0.25 between 964.25 and 1035.5, alternating around 1000.
    for (std::size_t i = 0; i < count * 3; ++i)
        positions.push_back(static_cast<float>(1000.0 + 0.25 * static_cast<double>(i) * (i % 2 ? -1 : 1)));
    std::vector<std::uint8_t> exponent(count * 12);
    // Here 12 is the stride of three floats and 24 the number of mantissa bits kept, which is fine
    // enough for the absolute tolerance of 1e-3 at values near 1000.
    meshopt_encodeFilterExp(exponent.data(), count, 12, 24, positions.data());
    std::vector<std::uint8_t> stream = encodeVertices(exponent.data(), count, 12);
    ASSERT_EQ(decodeMeshoptStream({count, 12, MeshoptMode::Attributes, MeshoptFilter::Exponential}, stream.data(),
                                  stream.size(), out),
              "");
    for (std::size_t i = 0; i < count * 3; ++i)
        EXPECT_NEAR(reinterpret_cast<const float*>(out.data())[i], positions[i], 1e-3) << i;

    // Triangle lists and plain index sequences, in 16 and 32 bits.
    std::vector<unsigned> indices;
    // Neighbouring triangles share two vertices: (0, 1, 2), (1, 2, 3) and so on up to (45, 46,
    // 47), 46 triangles in all.
    for (unsigned i = 0; i + 2 < count; ++i)
        indices.insert(indices.end(), {i, i + 1, i + 2});
    // The size is the width of a decoded index. The encoders always take 32-bit input, so both
    // widths are decoded from the same kind of stream.
    for (const std::size_t size : {std::size_t{2}, std::size_t{4}}) {
        SCOPED_TRACE(size);
        std::vector<std::uint8_t> triangles(meshopt_encodeIndexBufferBound(indices.size(), count));
        triangles.resize(meshopt_encodeIndexBuffer(triangles.data(), triangles.size(), indices.data(), indices.size()));
        std::vector<std::uint8_t> sequence(meshopt_encodeIndexSequenceBound(indices.size(), count));
        sequence.resize(meshopt_encodeIndexSequence(sequence.data(), sequence.size(), indices.data(), indices.size()));
        for (const auto& [mode, bytes] :
             {std::pair{MeshoptMode::Triangles, &triangles}, std::pair{MeshoptMode::Indices, &sequence}}) {
            ASSERT_EQ(decodeMeshoptStream({indices.size(), size, mode, MeshoptFilter::None}, bytes->data(),
                                          bytes->size(), out),
                      "");
            // Widened to unsigned so that both widths can be compared with the one source list.
            std::vector<unsigned> got;
            for (std::size_t i = 0; i < indices.size(); ++i)
                got.push_back(size == 2 ? reinterpret_cast<const std::uint16_t*>(out.data())[i]
                                        : reinterpret_cast<const std::uint32_t*>(out.data())[i]);
            // The triangle coder may start a triangle at another corner; the winding stays.
            if (mode == MeshoptMode::Triangles)
                for (std::size_t t = 0; t < got.size(); t += 3)
                    for (int turn = 0; turn < 2 && got[t] != indices[t]; ++turn)
                        std::rotate(got.begin() + static_cast<std::ptrdiff_t>(t),
                                    got.begin() + static_cast<std::ptrdiff_t>(t) + 1,
                                    got.begin() + static_cast<std::ptrdiff_t>(t) + 3);
            // Index sequences reach this point unrotated and must match in order as well as in
            // value.
            EXPECT_EQ(got, indices);
        }
    }
}

// Each case changes one property of a request and expects a reason that mentions it, so a refusal
// on other grounds does not pass.
TEST(GltfMeshoptStream, StreamsTheDecoderCannotTakeAreRefused)
{
    const std::vector<float> values(64, 0.5f);
    // 64 floats encoded as 16 vertices of 16 bytes. The truncated case describes exactly this
    // layout, which leaves the missing bytes as its one defect.
    const std::vector<std::uint8_t> stream = encodeVertices(values.data(), 16, 16);
    struct Case {
        const char* name;
        MeshoptStream stream;
        // The length passed to the decoder, kept apart from the vector's own size so that a case
        // can cut the stream short without copying it.
        std::size_t bytes;
        const char* reason;
    };
    // A stride of 260 is a multiple of 4, so it tests the upper limit alone. The huge count is
    // 2^62 - 1, and times the stride of 4 that is 2^64 - 4: the product just fits in 64 bits, so
    // the refusal comes from the budget and not from a wrapped size.
    const Case cases[] = {
        {"stride not a multiple of 4",
         {16, 6, MeshoptMode::Attributes, MeshoptFilter::None},
         stream.size(),
         "attribute stride of 6"},
        {"stride above 256",
         {1, 260, MeshoptMode::Attributes, MeshoptFilter::None},
         stream.size(),
         "attribute stride of 260"},
        {"triangles not in threes",
         {4, 2, MeshoptMode::Triangles, MeshoptFilter::None},
         stream.size(),
         "not a multiple of 3"},
        {"index stride 8", {3, 8, MeshoptMode::Indices, MeshoptFilter::None}, stream.size(), "index stride of 8"},
        {"filter on indices",
         {3, 2, MeshoptMode::Indices, MeshoptFilter::Octahedral},
         stream.size(),
         "filter on index"},
        {"quaternion on 4 bytes",
         {16, 4, MeshoptMode::Attributes, MeshoptFilter::Quaternion},
         stream.size(),
         "quaternion filter"},
        {"truncated data", {16, 16, MeshoptMode::Attributes, MeshoptFilter::None}, stream.size() / 2, "malformed"},
        {"count above the budget",
         {std::numeric_limits<std::uint64_t>::max() / 4, 4, MeshoptMode::Attributes, MeshoptFilter::None},
         stream.size(),
         "memory budget"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> out;
        const std::string reason = decodeMeshoptStream(c.stream, stream.data(), c.bytes, out);
        // A stream that was accepted gives an empty reason, in which the expected text is not
        // found, so the check fails for it too.
        EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
    }
}

// Builds the smallest document that uses the extension and lets a test alter it, so that each
// refusal starts from a file that is known to import.
class GltfMeshoptTest : public GltfTest {
protected:
    // A triangle whose positions are one compressed view of buffer 0, with an empty fallback
    // buffer 1 for the uncompressed view; spoil edits the document.
    std::vector<std::uint8_t> compressedTriangle(const std::function<void(json&)>& spoil = {})
    {
        const std::vector<float> positions = {0, 0, 0, 2, 0, 0, 0, 3, 0};
        const std::vector<std::uint8_t> stream = encodeVertices(positions.data(), 3, 12);
        DocumentBuilder builder;
        // Puts the encoded bytes at the start of the binary data as view 0. The extension object
        // below takes over that role with buffer 0 and offset 0, and the view itself is then
        // redirected to the fallback buffer.
        builder.view(stream);
        json& view = builder.doc["bufferViews"][0];
        view["extensions"][qvnx::gltf::kMeshoptCompression] = {
            {"buffer", 0},      {"byteOffset", 0}, {"byteLength", stream.size()},
            {"byteStride", 12}, {"count", 3},      {"mode", "ATTRIBUTES"}};
        view["buffer"] = 1;
        view["byteOffset"] = 0;
        // The view describes the decoded data, 3 vertices * 12 bytes = 36, while the extension's
        // byteLength is the size of the compressed stream.
        view["byteLength"] = 36;
        view["byteStride"] = 12;
        const int position = builder.accessor(0, kFloat, 3, "VEC3");
        builder.doc["accessors"][position]["min"] = {0, 0, 0};
        builder.doc["accessors"][position]["max"] = {2, 3, 0};
        builder.meshNode(json::array({{{"attributes", {{"POSITION", position}}}}}));
        builder.doc["extensionsUsed"] = json::array({qvnx::gltf::kMeshoptCompression});
        builder.doc["extensionsRequired"] = json::array({qvnx::gltf::kMeshoptCompression});
        // The buffers are written into a copy after the builder is done, because the size of the
        // binary data is final only then. Buffer 1 declares 36 bytes but has no data behind it.
        json doc = builder.doc;
        doc["buffers"] = json::array(
            {{{"byteLength", builder.bin.size()}},
             {{"byteLength", 36}, {"extensions", {{qvnx::gltf::kMeshoptCompression, {{"fallback", true}}}}}}});
        // Runs last, so a case can overwrite any field set above, the buffers included.
        if (spoil)
            spoil(doc);
        return packGlb(doc.dump(), builder.bin);
    }
};

// The intact document must import first; otherwise the refusals below could come from a flaw in
// the fixture. The fallback buffer is empty, so correct positions can come only from the decoded
// stream.
TEST_F(GltfMeshoptTest, CompressedViewsReplaceTheirFallbackBuffer)
{
    qvn::Result result = importGlb(compressedTriangle());
    ASSERT_TRUE(result.ok()) << result.messageText() << log.err.str();
    ASSERT_EQ(asset.meshes.size(), 1u);
    EXPECT_EQ(asset.meshes[0]->positions->vector(), (std::vector<double>{0, 0, 0, 2, 0, 0, 0, 3, 0}));
    EXPECT_EQ(log.warn.str().find("Unsupported extension"), std::string::npos) << log.warn.str();

    struct Case {
        const char* name;
        std::function<void(json&)> spoil;
        const char* message;
    };
    // The corrupted stream case leaves the bytes alone and raises the count from 3 to 300, so the
    // data ends long before the promised vertices. In the last case no accessor uses the added
    // view, and the document must be refused all the same.
    const Case cases[] = {
        {"another required extension", [](json& doc) { doc["extensionsRequired"].push_back("EXT_made_up"); },
         "Unsupported required extensions."},
        {"compressed bytes past the buffer",
         [](json& doc) { doc["bufferViews"][0]["extensions"][qvnx::gltf::kMeshoptCompression]["byteLength"] = 4096; },
         "EXT_meshopt_compression: buffer view 0: its compressed bytes"},
        {"corrupted stream",
         [](json& doc) { doc["bufferViews"][0]["extensions"][qvnx::gltf::kMeshoptCompression]["count"] = 300; },
         "buffer view 0: its compressed data is malformed"},
        {"view longer than the decoded data", [](json& doc) { doc["bufferViews"][0]["byteLength"] = 48; },
         "larger than the 36 decoded bytes"},
        {"unknown filter",
         [](json& doc) { doc["bufferViews"][0]["extensions"][qvnx::gltf::kMeshoptCompression]["filter"] = "ZIGZAG"; },
         "its filter \"ZIGZAG\" is unknown"},
        {"plain view on the empty fallback",
         [](json& doc) {
             doc["bufferViews"].push_back({{"buffer", 1}, {"byteOffset", 0}, {"byteLength", 4}});
         },
         "fallback buffer 1 holds no data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The successful import, or the case before, may have left meshes and messages behind;
        // both are cleared so that a match belongs to this case.
        asset = qvnx::Asset();
        log.err.str("");
        const qvn::Result refused = importGlb(compressedTriangle(c.spoil));
        EXPECT_FALSE(refused.ok());
        // The two texts are joined because the reason may be in the result or in the error log,
        // depending on the stage that refuses the document.
        const std::string messages = refused.messageText() + log.err.str();
        EXPECT_NE(messages.find(c.message), std::string::npos) << messages;
    }
}

// The range of the first UV set with the base colour texture's transform applied (gltfpack
// stores quantised UVs and puts their scale and offset there).
std::array<double, 4> uvRange(const qvnx::Asset& asset)
{
    // The identity transform stays in force when there is no material group, another kind of
    // material or no base colour texture.
    std::array<double, 2> scale{1, 1}, offset{0, 0};
    // Looks at the first material group alone, which suits the single material of the sphere file.
    if (!asset.materialGroups.empty())
        if (const auto material =
                std::dynamic_pointer_cast<qvnmat::SlotMaterial>(asset.materialGroups[0]->getActiveMaterial()))
            if (const auto instance = material->getTextureInstance(qvnmat::BaseColor)) {
                scale = instance->transform.scale;
                offset = instance->transform.offset;
            }
    // Ordered as min u, min v, max u, max v. The minima start above and the maxima below any real
    // UV, so the first value replaces both.
    std::array<double, 4> range{1e300, 1e300, -1e300, -1e300};
    for (const auto& mesh : asset.meshes) {
        // at(0) throws when a mesh has no UV set, which fails the test instead of leaving that
        // mesh out of the range.
        const std::vector<double> uvs = mesh->uvSets.at(0).vector();
        // For example, with scale 2 and offset 0.25 a stored v of 0.75 is 0.25 in the file,
        // becomes 0.25 + 2 * 0.25 = 0.75 and is flipped back to 0.25.
        for (std::size_t i = 0; i + 1 < uvs.size(); i += 2)
            for (std::size_t k = 0; k < 2; ++k) {
                // The importer stores v flipped (1 - v); the transform works on the file's v.
                const double value =
                    k == 0 ? offset[0] + scale[0] * uvs[i] : 1.0 - (offset[1] + scale[1] * (1.0 - uvs[i + 1]));
                range[k] = std::min(range[k], value);
                range[k + 2] = std::max(range[k + 2], value);
            }
    }
    return range;
}

// Sums over all meshes, so the result does not depend on how the geometry is divided among them.
std::size_t triangleCount(const qvnx::Asset& asset)
{
    std::size_t triangles = 0;
    for (const auto& mesh : asset.meshes)
        triangles += mesh->positionIndices.size() / 3;
    return triangles;
}

// The packed file may order and divide its vertices differently, so the comparison uses the
// triangle count and the UV range, which do not depend on order.
TEST_F(GltfMeshoptTest, GltfpackOutputImportsLikeItsUncompressedTwin)
{
    ASSERT_EQ(qvntest::runProgram({"gltfpack", "-v"}, qvntest::kProgramTimeLimit, "/dev/null"), 0)
        << "gltfpack (Debian's gltfpack package) is not installed; run scripts/setup";
    // A textured 12 x 12 sphere grid whose UVs reach outside [0, 1].
    const int n = 12;
    std::ofstream obj(folder.path() / "sphere.obj");
    obj << "mtllib sphere.mtl\nusemtl M\n";
    // Both loops include n, giving 13 * 13 = 169 vertices. The seam is written twice because its
    // two copies have the same position but different u.
    for (int i = 0; i <= n; ++i)
        for (int j = 0; j <= n; ++j) {
            // u runs from -0.5 to 1.5 and v from 0.25 to 3.25, the widths of 2 and 3 checked at
            // the end.
            const double theta = 2 * M_PI * i / n, phi = M_PI * j / n;
            obj << "v " << std::sin(phi) * std::cos(theta) << ' ' << std::cos(phi) << ' '
                << std::sin(phi) * std::sin(theta) << "\nvt " << 2.0 * i / n - 0.5 << ' ' << 3.0 * j / n + 0.25
                << "\nvn " << std::sin(phi) * std::cos(theta) << ' ' << std::cos(phi) << ' '
                << std::sin(phi) * std::sin(theta) << '\n';
        }
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            // OBJ counts from 1, and b is the same j one step further in i. For i = j = 0, a is 1
            // and b is 14, which gives the faces (1, 14, 15) and (1, 15, 2). One number serves v,
            // vt and vn since the three are written together.
            const int a = i * (n + 1) + j + 1, b = a + n + 1;
            for (const std::array<int, 3> face : {std::array<int, 3>{a, b, b + 1}, std::array<int, 3>{a, b + 1, a + 1}})
                obj << "f " << face[0] << '/' << face[0] << '/' << face[0] << ' ' << face[1] << '/' << face[1] << '/'
                    << face[1] << ' ' << face[2] << '/' << face[2] << '/' << face[2] << '\n';
        }
    // Closing flushes the stream; gltfpack runs as a separate process and could otherwise read an
    // incomplete file.
    obj.close();
    // The texture matters: uvRange() reads the UV scale and offset from the base colour texture's
    // transform, so without map_Kd there would be nowhere to find them.
    qvntest::writeFile(folder.path() / "sphere.mtl", "newmtl M\nKd 1 1 1\nmap_Kd sphere.png\n");
    writeBytes(folder.path() / "sphere.png", solidPng(4, 4, {200, 100, 50}));

    const std::string source = (folder.path() / "sphere.obj").string();
    const std::string packed = (folder.path() / "packed.glb").string();
    const std::string plain = (folder.path() / "plain.glb").string();
    const std::string toolLog = (folder.path() / "gltfpack.log").string();
    ASSERT_EQ(qvntest::runProgram({"gltfpack", "-i", source, "-o", packed, "-cc"}, qvntest::kProgramTimeLimit, toolLog),
              0);
    // -noq turns quantisation off, so the twin's UVs can serve as the reference.
    ASSERT_EQ(qvntest::runProgram({"gltfpack", "-i", source, "-o", plain, "-noq"}, qvntest::kProgramTimeLimit, toolLog),
              0);

    qvnx::Asset twin;
    ASSERT_TRUE(qvnx::gltf::importGltf(plain, twin, true).ok());
    const qvn::Result result = qvnx::gltf::importGltf(packed, asset, true);
    ASSERT_TRUE(result.ok()) << result.messageText() << log.err.str();
    // 2 * 12 * 12 = 288, including the zero-area triangles at the pole. The braces compile because
    // n is a constant; a run-time int would be a narrowing conversion.
    EXPECT_EQ(triangleCount(twin), std::size_t{2 * n * n});
    EXPECT_EQ(triangleCount(asset), triangleCount(twin));
    // The allowed difference is two 12-bit steps of the wider range, 2 * 3 / 4096, or about
    // 0.0015.
    const std::array<double, 4> expected = uvRange(twin), got = uvRange(asset);
    // gltfpack keeps 12 bits of the UV range.
    for (std::size_t k = 0; k < 4; ++k)
        EXPECT_NEAR(got[k], expected[k], 3.0 / 4096 * 2) << k;
    // Checks the reference itself, so that two imports that are wrong in the same way, with
    // collapsed UVs for instance, cannot pass by agreeing with each other.
    EXPECT_NEAR(expected[2] - expected[0], 2.0, 1e-6);
    EXPECT_NEAR(expected[3] - expected[1], 3.0, 1e-6);
}

} // namespace
} // namespace gltf_test
