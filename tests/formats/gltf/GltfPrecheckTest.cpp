// The pre-check (JSON, required extensions, restriction to subfolders), the parser's file
// access, the extension lists, and that every part of a document reaches the asset.

#include "tests/formats/gltf/GltfTestSupport.h"

#include <filesystem>
#include <functional>

namespace gltf_test {
namespace {

namespace fs = std::filesystem;

// Compared as a whole with the result's message, so a change of wording in the reader has to be
// repeated here.
const std::string kRestricted =
    "Input references external files outside its directory, this is not allowed with restriction to subfolders "
    "enabled.";

// Changes the working folder for its lifetime.
class WorkingFolder {
public:
    // The old folder is saved in the initializer, before the body switches to the new one.
    // Relative paths of the whole process are affected while the object lives.
    explicit WorkingFolder(const fs::path& folder) : previous_(fs::current_path()) { fs::current_path(folder); }
    ~WorkingFolder() { fs::current_path(previous_); }

private:
    fs::path previous_;
};

class GltfPrecheckTest : public GltfTest {
protected:
    // A triangle document whose buffer is the file uri (written next to the document).
    std::string withExternalBuffer(DocumentBuilder& builder, const std::string& uri)
    {
        // Works on a copy, so the builder keeps its own buffer entry. Only the text is returned;
        // the caller writes both the document and the buffer file.
        json out = builder.doc;
        out["buffers"] = json::array({{{"byteLength", builder.bin.size()}, {"uri", uri}}});
        return out.dump();
    }
};

TEST_F(GltfPrecheckTest, TextThatIsNoJsonObjectIsRefused)
{
    // The first text is valid JSON but an array, the second is cut off inside an object, and the
    // third is no JSON at all. All three must end in the same code and message.
    for (const std::string text : {"[]", "{\"asset\": {\"version\": \"2.0\"", "nonsense"}) {
        qvn::Result result = importText(text);
        EXPECT_EQ(result.code(), 4) << text;
        EXPECT_EQ(result.messageText(), "Could not parse json description.") << text;
    }
}

TEST_F(GltfPrecheckTest, RequiredExtensions)
{
    // errors is the complete expected error log, not a part of it, so an accepted case must log no
    // error.
    struct Case {
        json required;
        bool accepted;
        std::string errors;
    };
    // Unsupported names are reported one per line in the order of the list, and the supported
    // KHR_texture_transform between them stays silent. A value that is no array, such as 5 or an
    // object, is passed over. Names are compared with case, so khr_texture_transform is refused.
    // KHR_materials_variants may be required even though the extension lists below count it as
    // unsupported.
    const Case cases[] = {
        {json::array({"MSFT_lod", "KHR_texture_transform", "MSFT_minecraftMesh"}), false,
         "ERROR: Required extension not supported \"MSFT_lod\"\n"
         "ERROR: Required extension not supported \"MSFT_minecraftMesh\"\n"},
        {json::array({"KHR_materials_variants"}), true, ""},
        {json(5), true, ""},
        {json::object({{"KHR_lod", 1}}), true, ""},
        {json::array({"khr_texture_transform"}), false,
         "ERROR: Required extension not supported \"khr_texture_transform\"\n"},
    };
    for (const Case& entry : cases) {
        DocumentBuilder builder;
        builder.triangle();
        builder.doc["extensionsRequired"] = entry.required;
        // The log gathers text across imports; without this the exact comparison would also see
        // the errors of earlier cases.
        log.err.str("");
        asset = qvnx::Asset();
        qvn::Result result = importText(builder.text());
        EXPECT_EQ(result.ok(), entry.accepted) << entry.required.dump() << ": " << result.messageText();
        if (!entry.accepted) {
            EXPECT_EQ(result.messageText(), "Unsupported required extensions.");
        }
        EXPECT_EQ(log.err.str(), entry.errors) << entry.required.dump();
    }
}

TEST_F(GltfPrecheckTest, StandardInputSkipsThePrecheck)
{
    DocumentBuilder builder;
    builder.triangle();
    builder.doc["extensionsRequired"] = json::array({"MSFT_lod"});
    // The counterpart: the same bytes are refused when they don't come through standard input.
    EXPECT_EQ(importGlb(builder.glb()).messageText(), "Unsupported required extensions.");
    // A new asset makes sure that the one mesh counted below comes from the piped import.
    asset = qvnx::Asset();
    // What the import prints is captured and dropped. GoogleTest allows one capture of standard
    // output at a time, so each must be fetched before the next begins.
    testing::internal::CaptureStdout();
    qvn::Result piped = importStdin(builder.glb());
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(piped.ok()) << piped.messageText();
    EXPECT_EQ(asset.meshes.size(), 1u);
}

TEST_F(GltfPrecheckTest, ExtensionListsAndCopyright)
{
    DocumentBuilder builder;
    builder.triangle();
    builder.doc["extensionsUsed"] = json::array({"KHR_texture_transform", "MSFT_lod", "KHR_materials_variants"});
    builder.doc["asset"]["copyright"] = "(c) Someone";
    ASSERT_TRUE(importText(builder.text()).ok());
    // Both lists are expected in alphabetical order, while the warnings keep the order of the
    // document: MSFT_lod comes before KHR_materials_variants there.
    EXPECT_EQ(asset.extensionsUsed,
              (std::vector<std::string>{"KHR_materials_variants", "KHR_texture_transform", "MSFT_lod"}));
    EXPECT_EQ(asset.extensionsUnsupported, (std::vector<std::string>{"KHR_materials_variants", "MSFT_lod"}));
    EXPECT_EQ(log.warn.str(), "WARNING: Unsupported extension \"MSFT_lod\"\n"
                              "WARNING: Unsupported extension \"KHR_materials_variants\"\n");
    EXPECT_EQ(asset.copyright, "(c) Someone");

    // An empty copyright leaves the asset's text alone.
    qvnx::Asset other;
    // A text set beforehand tells "left alone" apart from "overwritten with nothing".
    other.copyright = "kept";
    builder.doc["asset"]["copyright"] = "";
    const auto path = folder.path() / "empty-copyright.gltf";
    qvntest::writeFile(path, builder.text());
    ASSERT_TRUE(qvnx::gltf::importGltf(path.string(), other, false).ok());
    EXPECT_EQ(other.copyright, "kept");
}

// The asset lives in D; a.png and a.bin lie next to D, inside D and in D/textures.
class RestrictionTest : public GltfPrecheckTest {
protected:
    // The folder and the path in inside are initialized before this body runs, so the files can be
    // laid out here. Every test of this class starts with the restriction on and switches it off
    // itself where needed.
    RestrictionTest()
    {
        fs::create_directories(inside / "textures");
        qvntest::writeFile(inside / "textures" / "a.png", "png");
        qvntest::writeFile(inside / "a.png", "png");
        qvntest::writeFile(folder.path() / "a.png", "png");
        restrictToSubfolders(true);
    }

    // Writes the same model.gltf inside D on each call, then clears the asset and the error log,
    // so that the error checks after it concern this import alone.
    qvn::Result importWithImage(const std::string& uri)
    {
        DocumentBuilder builder;
        builder.triangle();
        builder.doc["images"] = json::array({{{"uri", uri}}});
        const auto path = inside / "model.gltf";
        qvntest::writeFile(path, builder.text());
        asset = qvnx::Asset();
        log.err.str("");
        return qvnx::gltf::importGltf(path.string(), asset, false);
    }

    // Built from folder, a member of a base class and therefore ready by then.
    fs::path inside = folder.path() / "D";
};

TEST_F(RestrictionTest, UrisAreJudgedAgainstTheInputsFolder)
{
    // Canonical form, since the error log is compared with the resolved path; a temporary folder
    // may itself be reached through a link.
    const std::string outsideFile = fs::canonical(folder.path() / "a.png").string();
    struct Case {
        std::string uri;
        bool inside;
    };
    // An absolute path is fine as long as it lies inside D. %2E%2E is ".." percent-encoded, so the
    // uri has to be decoded before it is judged, or that case would slip through as an odd folder
    // name.
    const Case cases[] = {
        {"textures/a.png", true}, {fs::canonical(inside / "a.png").string(), true},
        {"../a.png", false},      {"%2E%2E/a.png", false},
        {outsideFile, false},
    };
    for (const Case& entry : cases) {
        qvn::Result result = importWithImage(entry.uri);
        if (entry.inside) {
            // It passes the pre-check; the parser then hands the file's bytes on, which are no
            // picture: the image is reported as undecoded and the import goes on.
            EXPECT_TRUE(result.ok()) << entry.uri << ": " << result.messageText();
            EXPECT_EQ(log.err.str().find("is disallowed"), std::string::npos) << entry.uri;
            EXPECT_NE(log.warn.str().find("Could not load image 0"), std::string::npos) << entry.uri;
        } else {
            EXPECT_EQ(result.code(), 4) << entry.uri;
            EXPECT_EQ(result.messageText(), kRestricted) << entry.uri;
            // Three different spellings, one expected line: the log names the file that the uri
            // resolves to, not the uri as written.
            EXPECT_EQ(log.err.str(), "ERROR: File path '" + outsideFile + "' is disallowed\n") << entry.uri;
        }
    }
}

TEST_F(RestrictionTest, OffJudgesNothing)
{
    restrictToSubfolders(false);
    // The same uri is refused while the restriction is on, so the setting alone makes the
    // difference.
    qvn::Result result = importWithImage("../a.png");
    EXPECT_TRUE(result.ok()) << result.messageText();
    EXPECT_EQ(log.err.str().find("is disallowed"), std::string::npos);
}

TEST_F(RestrictionTest, DataUriBuffersPassAndExternalBuffersAreReadBesideTheFile)
{
    DocumentBuilder builder;
    builder.triangle();
    const auto gltf = inside / "data.gltf";
    qvntest::writeFile(gltf, builder.text());
    // The restriction is still on from the constructor; a buffer held in the document itself must
    // not be judged as a path.
    qvn::Result dataUri = qvnx::gltf::importGltf(gltf.string(), asset, false);
    EXPECT_TRUE(dataUri.ok()) << dataUri.messageText();

    // A GLB whose buffer is a file beside it, imported from another working folder.
    writeBytes(inside / "ext.bin", builder.bin);
    json doc = builder.doc;
    doc["buffers"] = json::array({{{"byteLength", builder.bin.size()}, {"uri", "ext.bin"}}});
    // The GLB is packed with no binary data of its own, so the mesh can only come from ext.bin.
    writeBytes(inside / "ext.glb", packGlb(doc.dump(), {}));
    for (bool restricted : {true, false}) {
        restrictToSubfolders(restricted);
        // ext.bin lies in D and not in this working folder, so the import succeeds only if the uri
        // is resolved against the GLB's folder. The old working folder returns at the end of each
        // round.
        WorkingFolder elsewhere(folder.path());
        qvnx::Asset target;
        qvn::Result glb = qvnx::gltf::importGltf((inside / "ext.glb").string(), target, true);
        EXPECT_TRUE(glb.ok()) << glb.messageText();
        EXPECT_EQ(target.meshes.size(), 1u);
    }
}

TEST_F(RestrictionTest, AFileOnlyInTheWorkingFolderIsNeverOpened)
{
    DocumentBuilder builder;
    builder.triangle();
    // The buffer exists in the working folder but not beside the GLB. A reader that fell back to
    // the working folder would succeed here, and the test would fail.
    writeBytes(folder.path() / "only.bin", builder.bin);
    json doc = builder.doc;
    doc["buffers"] = json::array({{{"byteLength", builder.bin.size()}, {"uri", "only.bin"}}});
    writeBytes(inside / "only.glb", packGlb(doc.dump(), {}));
    WorkingFolder working(folder.path());
    for (bool restricted : {true, false}) {
        restrictToSubfolders(restricted);
        qvnx::Asset target;
        qvn::Result result = qvnx::gltf::importGltf((inside / "only.glb").string(), target, true);
        EXPECT_EQ(result.code(), 4);
        // Both settings give code 4, so the message shows which stage refused: the pre-check when
        // restricted, the parser's file access otherwise.
        if (restricted)
            EXPECT_EQ(result.messageText(), kRestricted); // the missing file fails the judgement
        else
            EXPECT_EQ(result.messageText(), "Cannot load GLTF: File not found : only.bin");
    }
}

TEST_F(RestrictionTest, AFileNameWithoutFolderIsConfinedToTheWorkingFolder)
{
    DocumentBuilder builder;
    builder.triangle();
    // The file does exist one folder up, so the refusal below can't be put down to a missing file.
    writeBytes(folder.path() / "up.bin", builder.bin);
    qvntest::writeFile(inside / "up.gltf", withExternalBuffer(builder, "../up.bin"));
    WorkingFolder working(inside);
    // A bare file name has an empty parent path; the working folder, here D, has to stand in for
    // it.
    qvn::Result result = qvnx::gltf::importGltf("up.gltf", asset, false);
    EXPECT_EQ(result.messageText(), kRestricted);

    // The other half: a buffer in the working folder is accepted, so a bare name isn't simply
    // refused whatever its uris are.
    writeBytes(inside / "here.bin", builder.bin);
    qvntest::writeFile(inside / "here.gltf", withExternalBuffer(builder, "here.bin"));
    qvnx::Asset target;
    qvn::Result here = qvnx::gltf::importGltf("here.gltf", target, false);
    EXPECT_TRUE(here.ok()) << here.messageText();
}

TEST_F(RestrictionTest, StandardInputHasNoFolderToConfineUrisTo)
{
    DocumentBuilder builder;
    builder.triangle();
    json doc = builder.doc;
    doc["buffers"] = json::array({{{"byteLength", builder.bin.size()}, {"uri", "a.bin"}}});
    testing::internal::CaptureStdout();
    // Even a plain name without ".." is refused, as piped input gives no folder that it could lie
    // in.
    qvn::Result result = importStdin(packGlb(doc.dump(), {}));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(result.messageText(), kRestricted);
    // With no folder to resolve against, the log shows the uri as written, unlike the full path in
    // the tests on files.
    EXPECT_EQ(log.err.str(), "ERROR: File path 'a.bin' is disallowed\n");

    // A data uri is no file.
    testing::internal::CaptureStdout();
    // The restriction is still on. The binary data is empty and the buffer sits in the JSON as a
    // data uri, so no path needs judging.
    qvn::Result dataUri = importStdin(packGlb(builder.text(), {}));
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(dataUri.ok()) << dataUri.messageText();
}

TEST_F(GltfPrecheckTest, EveryPartOfTheDocumentIsImported)
{
    // Each case sets one top-level member of the triangle document and looks for its trace in the
    // asset, so a part that the import skips fails under its own name.
    struct Case {
        const char* member;
        json value;
        std::function<bool(const qvnx::Asset&)> imported;
    };
    // The values are kept minimal: an empty material, an animation without channels. The skin
    // refers to node 0 and accessor 2 by number, so it relies on what the builder adds, and in
    // which order, before the case is applied.
    const Case cases[] = {
        {"materials", json::array({json::object()}), [](const auto& a) { return !a.materialGroups.empty(); }},
        {"cameras", json::array({{{"type", "perspective"}, {"perspective", {{"yfov", 1.0}, {"znear", 0.1}}}}}),
         [](const auto& a) { return a.cameras.size() == 1; }},
        {"extensions",
         {{"KHR_lights_punctual", {{"lights", json::array({{{"type", "point"}}})}}}},
         [](const auto& a) { return a.lights.size() == 1; }},
        {"animations", json::array({{{"channels", json::array()}, {"samplers", json::array()}}}),
         [](const auto& a) { return a.animations.size() == 1; }},
        {"skins", json::array({{{"joints", json::array({0})}, {"inverseBindMatrices", 2}}}),
         [](const auto& a) { return a.skins.size() == 1 && a.skins[0]->inverseBindMatrices; }},
    };
    for (const Case& entry : cases) {
        DocumentBuilder builder;
        builder.triangle();
        // Accessor 2: one identity matrix.
        builder.data(std::vector<float>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, kFloat, "MAT4", 16);
        // Assignment replaces the whole member if the triangle document already has one.
        builder.doc[entry.member] = entry.value;
        log.err.str("");
        asset = qvnx::Asset();
        qvn::Result result = importText(builder.text());
        EXPECT_TRUE(result.ok()) << entry.member << ": " << result.messageText();
        EXPECT_TRUE(entry.imported(asset)) << entry.member;
        // Only errors are ruled out; warnings are not looked at here.
        EXPECT_EQ(log.err.str(), "") << entry.member;
    }

    DocumentBuilder vrm;
    vrm.triangle();
    // Kept apart from the table because it also expects a warning: a version other than 0.0 is
    // reported, yet the data is still read and the import succeeds.
    vrm.doc["extensions"] = {{"VRM", {{"specVersion", "1.0"}}}};
    asset = qvnx::Asset();
    qvn::Result result = importText(vrm.text());
    EXPECT_TRUE(result.ok()) << result.messageText();
    EXPECT_TRUE(asset.vrmData.present);
    EXPECT_NE(log.warn.str().find("Found a VRM extension with a version different from 0.0 (1.0). Attempting to "
                                  "parse anyway."),
              std::string::npos);
}

TEST_F(GltfPrecheckTest, TheMorphTargetFlagIsSetWithoutAnimations)
{
    DocumentBuilder builder;
    const int position = builder.positions({0, 0, 0, 1, 0, 0, 0, 1, 0});
    // One offset per vertex, each moving it by 1 along z. The document has no animation, so the
    // flag can only stem from the mesh's targets.
    const int delta = builder.positions({0, 0, 1, 0, 0, 1, 0, 0, 1});
    builder.meshNode(
        json::array({{{"attributes", {{"POSITION", position}}}, {"targets", json::array({{{"POSITION", delta}}})}}}));
    ASSERT_TRUE(importText(builder.text()).ok());
    EXPECT_TRUE(asset.hasMorphTargets);
    // An ASSERT, because the next line indexes the first target and must not run without one.
    ASSERT_EQ(asset.meshes.at(0)->morphTargets.size(), 1u);
    EXPECT_EQ(asset.meshes[0]->morphTargets[0].positionDeltas.vector(),
              (std::vector<double>{0, 0, 1, 0, 0, 1, 0, 0, 1}));

    // Discarding the morph targets leaves the flag as the document has it.
    discard().morphTargets.value = true;
    // With a new asset the flag has to be set by this second import and can't be left over from
    // the first.
    asset = qvnx::Asset();
    ASSERT_TRUE(importText(builder.text()).ok());
    EXPECT_TRUE(asset.hasMorphTargets);
}

} // namespace
} // namespace gltf_test
