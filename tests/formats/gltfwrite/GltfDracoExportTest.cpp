// Draco through the whole writer: failures leave no file, the extension is declared only
// for compressed primitives, the size-only figure matches the file, and independent readers
// (the glTF validator, Debian's draco_decoder, our importer) accept the output.

#include "formats/gltf/GltfImport.h"
#include "formats/gltf/GltfWriteDraco.h"
#include "tests/formats/gltfwrite/GltfValidator.h"
#include "tests/formats/gltfwrite/GltfWriteTestSupport.h"
#include "tests/support/ChildProcess.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>

namespace gltfwrite_test {
namespace {

namespace fs = std::filesystem;

// Export settings for one glTF flavour with the given compression mode; the other settings stay as
// gltfFamilyEntry makes them. The tests here pass 1 for GLB and 0 for glTF with separate files.
qvnx::settings::SExport dracoEntry(int alternative, qvnx::settings::EGeometryCompression mode)
{
    qvnx::settings::SExport entry = gltfFamilyEntry(alternative);
    gltfSettingsOf(entry).geometryCompression.value = mode;
    return entry;
}

constexpr auto kLossless = qvnx::settings::EGeometryCompression::kDraco;
constexpr auto kLossy = qvnx::settings::EGeometryCompression::kDracoLossy;

// An absent list arrives as a null value, which is not an array, so it counts as not mentioning
// the extension.
bool mentionsDraco(const json& list)
{
    return list.is_array() && std::find(list.begin(), list.end(), "KHR_draco_mesh_compression") != list.end();
}

using GltfDracoExport = GltfWriteTest;

TEST_F(GltfDracoExport, EncoderFailureFailsTheExportWithoutAFile)
{
    // Gives mesh 0 two batches and mesh 1 one, so the failing encoder call can be placed in either
    // mesh.
    auto build = [](qvnx::Asset& asset) {
        buildCube(asset);
        asset.meshes.push_back(makeStrip(3));
        addMeshNode(asset.rootNode, 1, "strip");
    };
    // The cube's two batches encode; the strip, mesh 1, fails.
    {
        qvnx::Asset asset;
        build(asset);
        // The number is how many encoder calls succeed first: calls one and two are the cube's
        // batches, and the third, for the strip, fails. The object lives until the end of the
        // block.
        const qvnx::gltf::DracoFailureInjection failing(2);
        EXPECT_FALSE(write(asset, dracoEntry(1, kLossy), "model.glb", true));
        EXPECT_EQ(log.err.str(), "ERROR: Draco compression failed for mesh 1.\n");
        // The folder must stay empty even though two batches had already been compressed, so
        // neither a partial file nor a temporary one may remain.
        EXPECT_TRUE(fs::is_empty(folder.path()));
    }
    // The next block compares the whole error text again, so the first message has to go.
    log.err.str("");
    {
        qvnx::Asset asset;
        build(asset);
        // With 0 the very first encoder call fails, which puts mesh 0 in the message.
        const qvnx::gltf::DracoFailureInjection failing(0);
        qvnx::GltfSizeCounters sizes{7, 7};
        // Measuring runs the real encoder, so an encoder failure has to come back as a failed
        // measurement and not as a size.
        EXPECT_FALSE(qvnx::gltf::measureGlbSize(asset, dracoEntry(1, kLossless), report, sizes));
        EXPECT_EQ(log.err.str(), "ERROR: Draco compression failed for mesh 0.\n");
        EXPECT_TRUE(fs::is_empty(folder.path()));
    }
}

TEST_F(GltfDracoExport, ExtensionIsDeclaredOnlyForCompressedPrimitives)
{
    // Compression is asked for, but an asset without meshes has no primitive to compress, so the
    // setting alone must not bring in the extension.
    qvnx::Asset empty;
    const GlbParts none = writeGlb(empty, dracoEntry(1, kLossy));
    ASSERT_TRUE(none.ok);
    // The default value covers a document that leaves the key out altogether.
    EXPECT_FALSE(mentionsDraco(none.doc.value("extensionsUsed", json())));
    EXPECT_FALSE(mentionsDraco(none.doc.value("extensionsRequired", json())));

    qvnx::Asset cube;
    buildCube(cube);
    const GlbParts compressed = writeGlb(cube, dracoEntry(1, kLossy));
    ASSERT_TRUE(compressed.ok);
    // glTF wants every required extension listed as used too, so both lists are checked.
    EXPECT_TRUE(mentionsDraco(compressed.doc["extensionsUsed"]));
    EXPECT_TRUE(mentionsDraco(compressed.doc["extensionsRequired"]));
}

TEST_F(GltfDracoExport, SizeOnlyFigureMatchesTheFile)
{
    // Measuring and writing each get a newly built cube, so neither can see changes the other made
    // to its asset.
    for (const auto mode : {kLossless, kLossy}) {
        qvnx::Asset measured;
        buildCube(measured);
        qvnx::GltfSizeCounters sizes{0, 0};
        ASSERT_TRUE(qvnx::gltf::measureGlbSize(measured, dracoEntry(1, mode), report, sizes));
        qvnx::Asset written;
        buildCube(written);
        qvn::Metrics fileReport = qvn::Metrics::create();
        ASSERT_TRUE(qvnx::gltf::writeGlb(written, path("cube.glb").string(), folder.path().string(),
                                         dracoEntry(1, mode), fileReport));
        EXPECT_EQ(sizes.first - sizes.second + sizes.second,
                  static_cast<std::uint64_t>(fileReport.getInteger("geometryBytes")));
    }
}

TEST_F(GltfDracoExport, ValidatorAcceptsDracoOutput)
{
    for (const int alternative : {1, 0}) {
        const std::string name = alternative == 1 ? "cube.glb" : "cube.gltf";
        qvnx::Asset asset;
        buildCube(asset);
        ASSERT_TRUE(write(asset, dracoEntry(alternative, kLossy), name, alternative == 1)) << log.err.str();
        const ValidationOutcome outcome = validateGltfFile(path(name));
        // Checked apart from the error count, so a validator that could not be run is not taken
        // for one that found nothing.
        ASSERT_TRUE(outcome.ran) << outcome.messages;
        EXPECT_EQ(outcome.errors, 0) << name << ":\n" << outcome.messages;
    }
}

TEST_F(GltfDracoExport, DebianDecoderReadsEveryPrimitive)
{
    qvnx::Asset asset;
    buildCube(asset);
    const GlbParts glb = writeGlb(asset, dracoEntry(1, kLossy));
    ASSERT_TRUE(glb.ok);
    const json& primitives = glb.doc["meshes"][0]["primitives"];
    ASSERT_EQ(primitives.size(), 2u);
    for (std::size_t p = 0; p < primitives.size(); ++p) {
        // The compressed bytes are reached through the view named in the extension object, not
        // through the accessors.
        const json& view =
            glb.doc["bufferViews"]
                   [primitives[p]["extensions"]["KHR_draco_mesh_compression"]["bufferView"].get<std::size_t>()];
        const std::size_t offset = view["byteOffset"];
        const std::size_t length = view["byteLength"];
        const fs::path drc = path("p" + std::to_string(p) + ".drc");
        const fs::path ply = path("p" + std::to_string(p) + ".ply");
        // The stream is a temporary and closes at the end of this statement, so the file is
        // complete on disk before the decoder opens it.
        std::ofstream(drc, std::ios::binary)
            .write(reinterpret_cast<const char*>(glb.bin.data() + offset), static_cast<std::streamsize>(length));
        ASSERT_EQ(qvntest::runProgram({"draco_decoder", "-i", drc.string(), "-o", ply.string()}), 0);

        const std::string text = qvntest::readFile(ply);
        // Reads the number after the element name in the PLY header. The words "element " and the
        // following space make 9 characters, so for "vertex" the number starts 15 characters after
        // the match. A missing element gives 0.
        auto countOf = [&](const std::string& element) {
            const std::size_t at = text.find("element " + element + " ");
            return at == std::string::npos ? std::size_t(0) : std::stoul(text.substr(at + 9 + element.size()));
        };
        const json& position = glb.doc["accessors"][primitives[p]["attributes"]["POSITION"].get<std::size_t>()];
        const json& indices = glb.doc["accessors"][primitives[p]["indices"].get<std::size_t>()];
        // Readers size their buffers from the accessors, so these counts must agree with what the
        // stream decodes to; three indices make one face, so 36 would mean 12.
        EXPECT_EQ(countOf("vertex"), position["count"].get<std::size_t>());
        EXPECT_EQ(countOf("face"), indices["count"].get<std::size_t>() / 3);
    }
}

TEST_F(GltfDracoExport, ImporterReadsTheTrianglesBack)
{
    qvnx::Asset plainAsset;
    buildCube(plainAsset);
    // The reference goes through the same writer and importer without compression, so any change
    // those make is on both sides and only Draco's effect is left.
    ASSERT_TRUE(write(plainAsset, gltfFamilyEntry(1), "plain.glb", true));
    qvnx::Asset plain;
    ASSERT_TRUE(qvnx::gltf::importGltf(path("plain.glb").string(), plain, true).ok());
    const auto expected = cornersOf(*plain.meshes[0]);

    for (const auto mode : {kLossless, kLossy}) {
        for (const int alternative : {1, 0}) {
            const std::string name =
                std::string(mode == kLossless ? "lossless" : "lossy") + (alternative == 1 ? ".glb" : ".gltf");
            SCOPED_TRACE(name);
            qvnx::Asset asset;
            buildCube(asset);
            ASSERT_TRUE(write(asset, dracoEntry(alternative, mode), name, alternative == 1)) << log.err.str();
            qvnx::Asset back;
            const qvn::Result read = qvnx::gltf::importGltf(path(name).string(), back, alternative == 1);
            ASSERT_TRUE(read.ok()) << read.messageText();
            ASSERT_EQ(back.meshes.size(), 1u);
            const auto corners = cornersOf(*back.meshes[0]);
            // Stops before the loops below could index past the end of either list.
            ASSERT_EQ(corners.size(), expected.size());
            // Lossless output must match the reference exactly, in the same corner order. The
            // lossy mode rounds, so the first five values of each corner are compared within
            // 0.001.
            if (mode == kLossless) {
                EXPECT_EQ(corners, expected);
            } else {
                for (std::size_t c = 0; c < corners.size(); ++c) {
                    for (std::size_t k = 0; k < 5; ++k)
                        EXPECT_NEAR(corners[c][k], expected[c][k], 1e-3) << "corner " << c;
                }
            }
            // The cube's two morph targets must come back as well, in both modes and both file
            // flavours.
            EXPECT_EQ(back.meshes[0]->morphTargets.size(), 2u);
        }
    }
}

} // namespace
} // namespace gltfwrite_test
