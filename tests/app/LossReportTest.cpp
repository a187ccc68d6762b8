// What a run loses is in its log, and only an error that loses data fails the run: damaged
// glTF references (exit 2) against parser complaints that lose nothing (warnings), texture
// files that are missing, damaged or cannot be decoded (one warning with the material, every
// format), imports that read no triangle, animation data that a road leaves out, and a
// file-size limit that the written files miss.

#include "tests/app/CliRunner.h"
#include "tests/formats/gltf/GltfTestSupport.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using gltf_test::DocumentBuilder;
using gltf_test::json;

// Expected on the error stream exactly when a case ends with exit code 2. The reference test
// checks it in both directions, so a harmless case that prints it fails too.
const std::string kDamaged = "Reading file failed: the errors above lose part of the file's content.";

// Plain, case-sensitive substring search. An empty part is found in every text, so an expected
// line has to hold some text to prove anything.
bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A 2 x 2 uncompressed TGA image.
std::string smallTga()
{
    // Built from a list of chars because the bytes contain zeros, at which a string literal passed
    // as a C string would end.
    std::string bytes{0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2, 0, 24, 0};
    // Twelve bytes are 2 x 2 pixels of 3 bytes each. The cast keeps the low 8 bits, so from k = 7
    // on the values wrap: 280 becomes 24.
    for (int k = 0; k < 12; ++k)
        bytes.push_back(static_cast<char>(40 * k));
    return bytes;
}

// A 64 x 64 uncompressed TGA of varied colours, whose PNG and JPEG forms take some kilobytes.
std::string noisyTga()
{
    std::string bytes{0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 64, 0, 64, 0, 24, 0};
    // The fixed start value makes the image the same on each run, so the sizes of its PNG and JPEG
    // forms do not vary by chance. Unsigned arithmetic wraps at 2^32 without undefined behaviour.
    std::uint32_t state = 12345;
    for (int k = 0; k < 64 * 64 * 3; ++k) {
        state = state * 1664525u + 1013904223u;
        // Takes the top byte of the state, because the low bits of such a generator repeat after
        // short periods and would give the compressors a pattern to shrink.
        bytes.push_back(static_cast<char>(state >> 24));
    }
    return bytes;
}

// The texture files an export wrote beside its file.
std::vector<fs::path> textureFilesBeside(const fs::path& file)
{
    // Looks only in the file's own folder, not below it, and returns every image there whether or
    // not the model names it. The order is whatever the directory gives, and the extensions must
    // be in lower case.
    std::vector<fs::path> textures;
    for (const fs::directory_entry& entry : fs::directory_iterator(file.parent_path())) {
        const std::string extension = entry.path().extension().string();
        if (extension == ".png" || extension == ".jpg" || extension == ".tga")
            textures.push_back(entry.path());
    }
    return textures;
}

// The PNG bytes with one bit of the CRC of their first IDAT chunk flipped.
std::string withBadIdatCrc(std::string png)
{
    // A PNG chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC, so the length sits
    // just before the type text. The second half of the check below keeps those four reads inside
    // the string; an empty result tells the caller that there was no chunk to damage.
    const std::size_t type = png.find("IDAT");
    if (type == std::string::npos || type < 4)
        return {};
    // Goes through unsigned char first: where char is signed, a byte such as 0x80 would otherwise
    // widen to 0xFFFFFF80 and spoil the upper bytes of the length.
    const auto at = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(png[k])); };
    // The length is big-endian: bytes 0, 0, 1, 2 give 258. With the type at offset 41 the data
    // then starts at 45 and the CRC at 303, which is the byte changed below. The length and the
    // pixel data stay as they were, so only the checksum disagrees.
    const std::uint32_t length = (at(type - 4) << 24) | (at(type - 3) << 16) | (at(type - 2) << 8) | at(type - 1);
    png[type + 4 + length] = static_cast<char>(png[type + 4 + length] ^ 0x10);
    return png;
}

// One textured square on the material "skin" whose base colour map is the given file.
void writeTexturedObj(const fs::path& folder, const std::string& textureFile)
{
    // The texture itself is not written here; the caller puts it in the folder or leaves it out on
    // purpose. The file names are fixed, so a second call in the same folder points the same model
    // at another texture.
    qvntest::writeFile(folder / "model.obj", "mtllib model.mtl\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n"
                                             "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nusemtl skin\nf 1/1 2/2 3/3 4/4\n");
    qvntest::writeFile(folder / "model.mtl", "newmtl skin\nKd 1 1 1\nmap_Kd " + textureFile + "\n");
}

// One damage to an otherwise sound triangle document. The line carries its ERROR or WARNING
// prefix, so a case also fixes how serious the message is.
struct ReferenceCase {
    const char* name;
    std::function<void(DocumentBuilder&)> spoil;
    int exitCode;
    std::string line;
};

// Each case starts from a fresh triangle and makes one change to it, so the outcome can be laid to
// that change. Damage that loses content must give exit code 2 together with the closing error;
// what loses nothing must give exit code 0 and no error at all.
TEST(LossReportTest, DamagedGltfReferencesFailTheImportAndHarmlessOnesWarn)
{
    // Gives the document a single material and binds the triangle to it; only the texture
    // reference differs between the cases that use this. The name "paint" returns in the message
    // expected for a texture index out of range.
    const auto withBaseColour = [](DocumentBuilder& b, const json& reference) {
        b.doc["materials"] =
            json::array({{{"name", "paint"}, {"pbrMetallicRoughness", {{"baseColorTexture", reference}}}}});
        b.doc["meshes"][0]["primitives"][0]["material"] = 0;
    };
    const ReferenceCase cases[] = {
        {"skin joint names no node",
         [](DocumentBuilder& b) {
             // Index 5 lies past the nodes of the document. The last case of the table uses joint
             // 0, which exists, and so gets by with a warning.
             b.doc["skins"] = json::array({{{"joints", {5}}}});
         },
         2, "ERROR: Invalid node in animation joints"},
        {"animation targets no node",
         [](DocumentBuilder& b) {
             // The sampler is sound: two key times and two VEC3 positions, six floats in all.
             // data() hands back the accessor index that the sampler refers to, which leaves the
             // target node 9 as the only damage.
             const int times = b.data<float>({0, 1}, gltf_test::kFloat, "SCALAR", 1);
             const int moves = b.data<float>({0, 0, 0, 1, 0, 0}, gltf_test::kFloat, "VEC3", 3);
             b.doc["animations"] =
                 json::array({{{"channels", {{{"sampler", 0}, {"target", {{"node", 9}, {"path", "translation"}}}}}},
                               {"samplers", {{{"input", times}, {"output", moves}}}}}});
         },
         2, "ERROR: Invalid skeleton node"},
        {"scene names no node", [](DocumentBuilder& b) { b.doc["scenes"][0]["nodes"] = {7}; }, 2,
         "ERROR: The scene references a node that is not defined."},
        {"texture reference without index",
         [&](DocumentBuilder& b) {
             withBaseColour(b, {{"texCoord", 0}});
         },
         2, "ERROR: 'index' property is missing in TextureInfo."},
        {"texture index not a number",
         [&](DocumentBuilder& b) {
             withBaseColour(b, {{"index", "x"}});
         },
         2, "ERROR: 'index' property is not an integer type."},
        {"texture index names no texture",
         [&](DocumentBuilder& b) {
             // No textures are added to the document, hence the count of 0 in the message.
             withBaseColour(b, {{"index", 3}});
         },
         2, "ERROR: Material 'paint' references texture 3 as baseColorTexture, but the file holds 0 textures."},
        // An attribute the reader has no use for is left out with a word.
        {"attribute of a damaged name",
         [](DocumentBuilder& b) {
             // Reuses the accessor of the positions, so the data behind the attribute is valid and
             // only its name is unknown to the reader.
             b.doc["meshes"][0]["primitives"][0]["attributes"]["NORMAX"] =
                 b.doc["meshes"][0]["primitives"][0]["attributes"]["POSITION"];
         },
         0, "WARNING: Skipping attribute 'NORMAX' of an unnamed mesh: the reader reads no attribute of that name."},
        // glTF lets a skin leave its inverse bind matrices out; the parser still complains.
        {"skin without inverse bind matrices",
         [](DocumentBuilder& b) {
             b.doc["skins"] = json::array({{{"joints", {0}}}});
         },
         0, "WARNING: 'inverseBindMatrices' property is missing in Skin."},
    };
    qvntest::ScratchFolder folder{"qvn-loss-references"};
    for (const ReferenceCase& entry : cases) {
        SCOPED_TRACE(entry.name);
        DocumentBuilder builder;
        builder.triangle();
        entry.spoil(builder);
        qvntest::writeFile(folder.path() / "model.gltf", builder.text());
        const qvntest::CliRun run = qvntest::runQvne(folder.path(), {"-i", "model.gltf", "-p"});
        EXPECT_EQ(run.exitCode, entry.exitCode) << run.out << run.err;
        // Errors go to the error stream and warnings to standard output. The table holds both
        // kinds, so the two texts are searched together.
        EXPECT_TRUE(has(run.out + run.err, entry.line)) << run.out << run.err;
        // Comparing two truth values tests both directions: the closing error must be there with
        // exit code 2 and must be absent with 0.
        EXPECT_EQ(has(run.err, kDamaged), entry.exitCode == 2) << run.err;
        EXPECT_EQ(has(run.err, "ERROR"), entry.exitCode == 2) << run.err;
    }
}

// A missing or unreadable texture costs no geometry, so these runs still exit 0 and print no
// error. The OBJ cases come first; the second half exports the square once, deletes the textures
// beside each result and reads the models back.
TEST(LossReportTest, AMissingOrUndecodableTextureIsNamedWithItsMaterialInEveryFormat)
{
    qvntest::ScratchFolder folder{"qvn-loss-textures"};
    const fs::path dir = folder.path();

    // The reader of the MTL library itself.
    qvntest::writeFile(dir / "broken.png", "not an image");
    // The expected text starts at the bare file name because the message may print a folder before
    // it. The first name is never written to the folder, the second holds plain text.
    const std::pair<std::string, std::string> objCases[] = {
        {"gone.png", "gone.png' of material 'skin': the file is missing."},
        {"broken.png", "broken.png' of material 'skin': the file cannot be decoded."},
    };
    for (const auto& [file, line] : objCases) {
        writeTexturedObj(dir, file);
        const qvntest::CliRun run = qvntest::runQvne(dir, {"-i", "model.obj", "-p"});
        EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
        EXPECT_TRUE(has(run.out, "WARNING: Skipping texture file '") && has(run.out, line)) << run.out;
        EXPECT_FALSE(has(run.err, "ERROR")) << run.err;
    }

    // Every other reader, on the program's own export of the textured square with its texture
    // files taken away.
    qvntest::writeFile(dir / "skin.tga", smallTga());
    // Points the model at a texture that can be decoded, as the export needs one to write out
    // beside its files.
    writeTexturedObj(dir, "skin.tga");
    // The position in this list becomes the number in the output folder: gltf is 0_gltf, ply is
    // 3_ply. A changed order has to be carried over to the paths below.
    qvntest::writeFile(dir / "export.json",
                       R"({"export": [{"format": {"gltf": {}}}, {"format": {"fbx": {"preferBinaryFormat": false}}},
        {"format": {"usda": {}}}, {"format": {"ply": {}}}]})");
    const qvntest::CliRun exported = qvntest::runQvne(dir, {"-i", "model.obj", "--read_config", "export.json", "-r"});
    ASSERT_EQ(exported.exitCode, 0) << exported.out << exported.err;
    for (const char* written : {"0_gltf/model.gltf", "1_fbx/model.fbx", "2_usda/model.usda", "3_ply/model.ply"}) {
        SCOPED_TRACE(written);
        const fs::path file = dir / "output" / written;
        std::size_t removed = 0;
        for (const fs::directory_entry& entry : fs::directory_iterator(file.parent_path())) {
            const std::string extension = entry.path().extension().string();
            if (extension == ".png" || extension == ".jpg" || extension == ".tga") {
                fs::remove(entry.path());
                ++removed;
            }
        }
        // Without this check an export that wrote no texture would leave nothing to take away, and
        // the expectations below would fail for a misleading reason.
        ASSERT_GT(removed, 0u) << "the export writes its texture beside the file";
        const qvntest::CliRun run = qvntest::runQvne(file.parent_path(), {"-i", file.filename().string(), "-p"});
        EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
        EXPECT_TRUE(has(run.out, "WARNING: Skipping texture file '")) << run.out;
        // Matched in two pieces because not every format keeps the material's name: the message
        // then has no 'skin' between the two parts.
        EXPECT_TRUE(has(run.out, " material") && has(run.out, ": the file is missing.")) << run.out;
        EXPECT_FALSE(has(run.err, "ERROR")) << run.err;
    }
}

TEST(LossReportTest, ADamagedTextureIsSkippedWithItsMaterialInEveryFormat)
{
    qvntest::ScratchFolder folder{"qvn-loss-damaged-textures"};
    const fs::path dir = folder.path();
    // The noisy image rather than the small one, because the cuts at 100 and 300 bytes below must
    // fall inside the encoded files.
    qvntest::writeFile(dir / "skin.tga", noisyTga());
    writeTexturedObj(dir, "skin.tga");
    // The two glTF exports exist to obtain the same picture once as PNG and once as JPEG. As the
    // folder numbers follow this order, the PLY file lands in 2_ply and the binary USD file in
    // 6_usdc.
    qvntest::writeFile(dir / "export.json", R"({"export": [
        {"format": {"gltf": {"pbrMaterial": {"textureFormat": {"default": "png"}}}}},
        {"format": {"gltf": {"pbrMaterial": {"textureFormat": {"default": "jpg"}}}}},
        {"format": {"ply": {}}}, {"format": {"ctm": {}}}, {"format": {"fbx": {"preferBinaryFormat": false}}},
        {"format": {"usda": {}}}, {"format": {"usdc": {}}}]})");
    const qvntest::CliRun exported = qvntest::runQvne(dir, {"-i", "model.obj", "--read_config", "export.json", "-r"});
    ASSERT_EQ(exported.exitCode, 0) << exported.out << exported.err;
    const std::vector<fs::path> pngs = textureFilesBeside(dir / "output/0_gltf/model.gltf");
    const std::vector<fs::path> jpegs = textureFilesBeside(dir / "output/1_gltf/model.gltf");
    ASSERT_EQ(pngs.size(), 1u);
    ASSERT_EQ(jpegs.size(), 1u);
    // The sound bytes are read into memory here, before the loops below overwrite the files they
    // came from.
    const std::string png = qvntest::readFile(pngs.front());
    const std::string jpeg = qvntest::readFile(jpegs.front());
    ASSERT_GT(png.size(), 1000u);
    ASSERT_GT(jpeg.size(), 1000u);
    // An empty result would mean that no IDAT chunk was found, and the CRC case would then
    // silently test an empty file instead.
    ASSERT_FALSE(withBadIdatCrc(png).empty());

    const std::pair<const char*, std::string> damages[] = {
        {"PNG cut after 100 bytes", png.substr(0, 100)},
        {"PNG cut in half", png.substr(0, png.size() / 2)},
        {"PNG with one bad CRC", withBadIdatCrc(png)},
        {"JPEG cut after 300 bytes", jpeg.substr(0, 300)},
    };
    // The hand-written OBJ names skin.png; every export names the texture file it wrote (a
    // binary FBX file embeds its textures, the ASCII one names them).
    writeTexturedObj(dir, "skin.png");
    // Has to exist before the loop, which only overwrites images it finds in the folder. The older
    // skin.tga is found and overwritten along with it, which does no harm since the model now
    // names skin.png.
    qvntest::writeFile(dir / "skin.png", png);
    const char* models[] = {"model.obj",
                            "output/0_gltf/model.gltf",
                            "output/2_ply/model.ply",
                            "output/3_ctm/model.ctm",
                            "output/4_fbx/model.fbx",
                            "output/5_usda/model.usda",
                            "output/6_usdc/model.usdc"};
    for (const char* model : models) {
        const fs::path file = dir / model;
        const std::vector<fs::path> textures = textureFilesBeside(file);
        // With no texture to overwrite, the model would be read undamaged and the case would prove
        // nothing about damage.
        ASSERT_FALSE(textures.empty()) << model;
        for (const auto& [damage, bytes] : damages) {
            SCOPED_TRACE(std::string(model) + ": " + damage);
            // Each damage goes into every image found, whatever its extension, so JPEG bytes also
            // end up in files named .png. Overwriting keeps the names, so the list stays valid for
            // all four damages.
            for (const fs::path& texture : textures)
                qvntest::writeFile(texture, bytes);
            const qvntest::CliRun run = qvntest::runQvne(file.parent_path(), {"-i", file.filename().string(), "-p"});
            // The != between the two searches below acts as an exclusive or: the message names the
            // material 'skin' or speaks of a material without a name, but a log holding both forms
            // or neither fails.
            EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
            // PLY and CTM files carry no material names.
            EXPECT_TRUE(has(run.out, "WARNING: Skipping texture file '") &&
                        has(run.out, " material: the file cannot be decoded.") !=
                            has(run.out, " of material 'skin': the file cannot be decoded."))
                << run.out;
            EXPECT_FALSE(has(run.err, "ERROR")) << run.err;
        }
    }

    // A JPEG cut in half still decodes, its missing rows filled in: it is kept and told.
    for (const char* model : {"model.obj", "output/2_ply/model.ply", "output/1_gltf/model.gltf"}) {
        SCOPED_TRACE(model);
        const fs::path file = dir / model;
        // Replaces what the loop above left in these folders. Half of the JPEG is more than 500
        // bytes, as its size was checked to exceed 1000.
        for (const fs::path& texture : textureFilesBeside(file))
            qvntest::writeFile(texture, jpeg.substr(0, jpeg.size() / 2));
        const qvntest::CliRun run = qvntest::runQvne(file.parent_path(), {"-i", file.filename().string(), "-p"});
        EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
        EXPECT_TRUE(has(run.out, " is damaged or incomplete: the decoder filled in the part it could not read."))
            << run.out;
        // A texture that was kept must not also be reported as skipped; the two messages exclude
        // each other.
        EXPECT_FALSE(has(run.out, "Skipping texture file")) << run.out;
        EXPECT_FALSE(has(run.err, "ERROR")) << run.err;
    }
}

// Builds the same content twice, once padded by the builder and once by hand without padding, and
// compares the content reports of the two runs. Equal reports show that reading past the odd
// boundary lost nothing.
TEST(LossReportTest, AGlbWhoseJsonChunkIsNotPaddedReadsInFullWithOneWarning)
{
    // The form a popular Python mesh library writes: the JSON chunk ends where its text ends,
    // and the binary chunk follows at once.
    DocumentBuilder builder;
    builder.triangle();
    const std::vector<std::uint8_t> padded = builder.glb();
    json document = builder.doc;
    // A buffer without a uri stands for the binary chunk. Its length is that of the data before
    // padding; the chunk may be up to three bytes longer.
    document["buffers"] = json::array({{{"byteLength", builder.bin.size()}}});
    std::string text = document.dump();
    // Brings the text to one byte past a multiple of 4, so that the next chunk is sure to start
    // off the boundary: 100 bytes become 101, and 102 become 105. Trailing spaces do not change
    // the JSON.
    if (text.size() % 4 == 0)
        text += ' ';
    while (text.size() % 4 != 1)
        text += ' ';
    // The binary chunk is padded as usual, which leaves the JSON chunk as the only irregular part.
    std::vector<std::uint8_t> bin = builder.bin;
    while (bin.size() % 4 != 0)
        bin.push_back(0);
    std::vector<std::uint8_t> unpadded;
    // Writes the low byte first, as GLB demands, whatever the byte order of the machine: 258
    // becomes 2, 1, 0, 0.
    const auto append32 = [&](std::uint32_t value) {
        for (int k = 0; k < 4; ++k)
            unpadded.push_back(static_cast<std::uint8_t>(value >> (8 * k)));
    };
    unpadded.insert(unpadded.end(), {'g', 'l', 'T', 'F'});
    append32(2);
    // The total counts the 12-byte header, 8 bytes of length and type for each chunk, and both
    // contents: 105 bytes of text and 44 of data give 177.
    append32(static_cast<std::uint32_t>(12 + 8 + text.size() + 8 + bin.size()));
    // States the true length, not one rounded up to 4. A reader that rounds it itself would look
    // for the next chunk three bytes too late.
    append32(static_cast<std::uint32_t>(text.size()));
    unpadded.insert(unpadded.end(), {'J', 'S', 'O', 'N'});
    unpadded.insert(unpadded.end(), text.begin(), text.end());
    append32(static_cast<std::uint32_t>(bin.size()));
    // The final zero is part of the four-byte chunk type.
    unpadded.insert(unpadded.end(), {'B', 'I', 'N', 0});
    unpadded.insert(unpadded.end(), bin.begin(), bin.end());

    // The two files under one name in two folders, so that their content reports compare.
    qvntest::ScratchFolder folder{"qvn-loss-unpadded-glb"};
    fs::create_directories(folder.path() / "padded");
    fs::create_directories(folder.path() / "unpadded");
    gltf_test::writeBytes(folder.path() / "padded/model.glb", padded);
    gltf_test::writeBytes(folder.path() / "unpadded/model.glb", unpadded);
    const qvntest::CliRun reference =
        qvntest::runQvne(folder.path() / "padded", {"-i", "model.glb", "--write_info", "info.json"});
    const qvntest::CliRun run =
        qvntest::runQvne(folder.path() / "unpadded", {"-i", "model.glb", "--write_info", "info.json"});
    // The padded run is the yardstick, so the test stops here if it failed: there would be no
    // report to compare with.
    ASSERT_EQ(reference.exitCode, 0) << reference.out << reference.err;
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_FALSE(has(run.err, "ERROR")) << run.err;
    const std::string warning =
        "WARNING: The JSON chunk of the GLB file does not end on a 4-byte boundary; it is read as it stands.\n";
    EXPECT_TRUE(has(run.out, warning)) << run.out;
    // Counts all warnings, not just the expected one, so a second complaint about the same file
    // fails the test. Each search starts one character past the last hit.
    std::size_t warnings = 0;
    for (std::size_t at = run.out.find("WARNING"); at != std::string::npos; at = run.out.find("WARNING", at + 1))
        ++warnings;
    EXPECT_EQ(warnings, 1u) << run.out;
    EXPECT_EQ(qvntest::readFile(folder.path() / "unpadded/info.json"),
              qvntest::readFile(folder.path() / "padded/info.json"));
}

TEST(LossReportTest, AUsdTextureNodeThatNoMaterialInputReadsIsNamed)
{
    // The texture node's output is connected to nothing (a damaged connection looks the same).
    qvntest::ScratchFolder folder{"qvn-loss-usd-texture"};
    // The image exists and can be decoded, so the only thing to report is that the shader's output
    // feeds nothing. The surface takes its colour from a constant.
    qvntest::writeFile(folder.path() / "skin.tga", smallTga());
    qvntest::writeFile(folder.path() / "loose.usda", R"(#usda 1.0
def Mesh "Body" (prepend apiSchemas = ["MaterialBindingAPI"])
{
    int[] faceVertexCounts = [3]
    int[] faceVertexIndices = [0, 1, 2]
    point3f[] points = [(0, 0, 0), (1, 0, 0), (0, 1, 0)]
    rel material:binding = </Skin>
}
def Material "Skin"
{
    token outputs:surface.connect = </Skin/Surface.outputs:surface>
    def Shader "Surface"
    {
        uniform token info:id = "UsdPreviewSurface"
        color3f inputs:diffuseColor = (1, 0, 0)
        token outputs:surface
    }
    def Shader "Loose"
    {
        uniform token info:id = "UsdUVTexture"
        asset inputs:file = @skin.tga@
        float3 outputs:rgb
    }
}
)");
    const qvntest::CliRun run = qvntest::runQvne(folder.path(), {"-i", "loose.usda", "-p"});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_TRUE(has(run.out, "WARNING: Skipping texture file '") &&
                has(run.out, "skin.tga' of shader '/Skin/Loose': no material input reads it."))
        << run.out;
}

TEST(LossReportTest, AnImportWithoutTrianglesSaysWhatItRead)
{
    // The misspelt element name is deliberate. Its data row still follows the vertices, so the
    // reader has to step over an element it does not know and is left with three points.
    const std::string plyHeader = "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
                                  "property float z\nelement fbce 1\nproperty list uchar int vertex_indices\n"
                                  "end_header\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n";
    // The file name serves both to write the input and, in quotes, inside the expected messages.
    // Each line is looked for right behind "WARNING: ".
    struct EmptyCase {
        const char* file;
        std::string contents;
        std::vector<std::string> lines;
    };
    const EmptyCase cases[] = {
        {"cut.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\n", {"No geometry was read from \"cut.obj\"."}},
        {"renamed.ply",
         plyHeader,
         {"Skipping PLY element 'fbce' of 1 entry: only vertex and face elements are read.",
          "No triangles were read from \"renamed.ply\", only 3 vertices."}},
    };
    qvntest::ScratchFolder folder{"qvn-loss-empty"};
    for (const EmptyCase& entry : cases) {
        SCOPED_TRACE(entry.file);
        qvntest::writeFile(folder.path() / entry.file, entry.contents);
        const qvntest::CliRun run = qvntest::runQvne(folder.path(), {"-i", entry.file, "-p"});
        // An import that reads no triangle is reported but is not a failure.
        EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
        for (const std::string& line : entry.lines)
            EXPECT_TRUE(has(run.out, "WARNING: " + line)) << run.out;
    }
}

TEST(LossReportTest, EachRoadThatDropsAnimationDataSaysWhat)
{
    qvntest::ScratchFolder folder{"qvn-loss-animation"};
    const fs::path dir = folder.path();
    DocumentBuilder builder;
    builder.triangle();
    // Both nodes share one mesh; the animation below moves node 0 only.
    builder.doc["nodes"].push_back({{"name", "second"}, {"mesh", 0}, {"translation", {3, 0, 0}}});
    builder.sceneOfAllNodes();
    const int times = builder.data<float>({0, 1}, gltf_test::kFloat, "SCALAR", 1);
    const int moves = builder.data<float>({0, 0, 0, 1, 0, 0}, gltf_test::kFloat, "VEC3", 3);
    // glTF requires bounds on the accessor that holds an animation's key times; here they are the
    // first and last key, 0 and 1.
    builder.doc["accessors"][times]["min"] = {0};
    builder.doc["accessors"][times]["max"] = {1};
    builder.doc["animations"] =
        json::array({{{"channels", {{{"sampler", 0}, {"target", {{"node", 0}, {"path", "translation"}}}}}},
                      {"samplers", {{{"input", times}, {"output", moves}}}}}});
    qvntest::writeFile(dir / "moving.gltf", builder.text());

    struct Road {
        const char* config;
        std::string line;
    };
    // The second configuration exports GLB, so there the loss comes from the flattening step and
    // not from the format.
    const Road roads[] = {
        {R"({"export": [{"format": {"fbx": {}}}]})", "Dropped 1 animation: the FBX export writes no animation data."},
        {R"({"sceneGraphFlattening": {"method": "full"}, "export": [{"format": {"glb": {}}}]})",
         "Dropped 1 animation: flattening the scene graph removes the nodes they animate."},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.config);
        qvntest::writeFile(dir / "road.json", road.config);
        const qvntest::CliRun run = qvntest::runQvne(dir, {"-i", "moving.gltf", "--read_config", "road.json", "-r"});
        EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
        EXPECT_TRUE(has(run.out, "WARNING: " + road.line)) << run.out;
        // Clears the results so that the next configuration starts without the files of this one.
        fs::remove_all(dir / "output");
    }

    // The USD reader reads no skeletons: the mesh comes in static, and the log says so.
    qvntest::writeFile(dir / "rigged.usda", R"(#usda 1.0
def SkelRoot "Character"
{
    def Skeleton "Skel"
    {
        uniform token[] joints = ["root"]
    }
    def Mesh "Body"
    {
        int[] faceVertexCounts = [3]
        int[] faceVertexIndices = [0, 1, 2]
        point3f[] points = [(0, 0, 0), (1, 0, 0), (0, 1, 0)]
    }
}
)");
    // The mesh has no joint weights and no binding to the skeleton, so the Skeleton prim alone is
    // enough to bring the warning.
    const qvntest::CliRun run = qvntest::runQvne(dir, {"-i", "rigged.usda", "-p"});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_TRUE(has(run.out, "WARNING: Skipping 1 skeleton: the USD reader reads no skinning or blend shapes; the "
                             "meshes stay static."))
        << run.out;
}

TEST(LossReportTest, AMissedFileSizeLimitIsToldWithTheBytesWritten)
{
    // Two thousand instances of a triangle under long node names: the mesh and its estimate
    // fit in 0.1 MB, the JSON that names the nodes does not.
    qvntest::ScratchFolder folder{"qvn-loss-megabytes"};
    const fs::path dir = folder.path();
    DocumentBuilder builder;
    builder.triangle();
    // Drops the node that came with the triangle, leaving exactly the 2000 added here. Each name
    // takes at least 67 characters, so the names alone need 134000 bytes, more than the limit of
    // 104857.
    builder.doc["nodes"] = json::array();
    for (int i = 0; i < 2000; ++i)
        builder.doc["nodes"].push_back({{"name", "part_" + std::to_string(i) + "_" + std::string(60, 'x')},
                                        {"mesh", 0},
                                        {"translation", {0.01 * i, 0, 0}}});
    builder.sceneOfAllNodes();
    qvntest::writeFile(dir / "small.gltf", builder.text());
    // 0.1 of 1048576 bytes is 104857.6, which the message shows cut to 104857.
    qvntest::writeFile(dir / "size.json", R"({"export": [{"format": {"glb": {}}}],
        "modifier": {"filesize": {"maxMegabytesOnDisk": 0.1}}})");
    const qvntest::CliRun run = qvntest::runQvne(dir, {"-i", "small.gltf", "--read_config", "size.json", "-r"});
    // A missed limit is only a warning, so the run must succeed. The check also has to come before
    // the size is read, since file_size throws if there is no file.
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    // The size comes from the disk, so the message has to give the bytes really written and not
    // the estimate.
    const std::uintmax_t written = fs::file_size(dir / "output/0_glb/small.glb");
    EXPECT_TRUE(has(run.out, "WARNING: Result of " + std::to_string(written) +
                                 " bytes exceeds the megabyte limit of 104857 bytes."))
        << run.out;
}

} // namespace
