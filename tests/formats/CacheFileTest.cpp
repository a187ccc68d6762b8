// The binary cache file: layout, round trip, versions, damaged files, and the program road
// from STL to cache and back.
#include "FormatTestSupport.h"
#include "tests/support/Mutations.h"

#include "asset/AssetArchive.h"
#include "asset/BufferData.h"
#include "formats/CacheFile.h"
#include "image/ImageServices.h"
#include "image/texturefiles/TextureWriter.h"
#include "material/Texture.h"
#include "material/VRMMaterial.h"
#include "tests/app/CliRunner.h"
#include "tests/app/StlFixtures.h"
#include "tests/core/TestFolder.h"
#include "tests/material/ArchiveTestSupport.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

using formats_test::FormatTest;

// The first bytes of every cache file this build writes: signature length 22, the
// signature, library version 18, the native sizes of int, long, float, double, byte order 1.
std::string expectedHeader()
{
    // The lengths are passed explicitly because the literals hold zero bytes, at which a plain C
    // string would end. The eight bytes are the signature's length, low byte first: 0x16 is 22,
    // the number of characters in "serialization::archive".
    std::string header("\x16\0\0\0\0\0\0\0", 8);
    header += "serialization::archive";
    header += std::string("\x12\0", 2);
    // The parts add up to 8 + 22 + 2 + 4 + 4 = 40 bytes, which is why the tests compare the first
    // 40 bytes of a file and start changing bytes at offset 40.
    header += "\x04\x08\x04\x08";
    header += std::string("\x01\0\0\0", 4);
    return header;
}

// Offset of the asset's class version: after the header, one tracking byte.
constexpr std::size_t kAssetVersionOffset = 41;

// Two meshes sharing nothing, nested nodes, one material of each kind and an animation.
std::shared_ptr<qvnx::Asset> richAsset()
{
    auto asset = std::make_shared<qvnx::Asset>();
    // The first mesh is a single triangle. The second has four vertices (twelve coordinates) and
    // two triangles that share the edge between vertices 1 and 2.
    asset->meshes = {formats_test::triangleMesh(),
                     formats_test::meshOf({0, 0, 1, 1, 0, 1, 0, 1, 1, 1, 1, 1}, {0, 1, 2, 2, 1, 3})};
    asset->meshes[1]->name = "second";
    // A new Asset already holds a material group, so it is dropped here. Otherwise the four groups
    // below would not have the indices 0 to 3 that the tests count on.
    asset->materialGroups.clear();
    asset->materialGroups.push_back(formats_test::groupOf(qvnmat::GLTFKind));
    asset->materialGroups.push_back(std::make_shared<qvnmat::MaterialGroup>(std::make_shared<qvnmat::VRMMaterial>()));
    asset->materialGroups.push_back(formats_test::groupOf(qvnmat::AdobeStandardKind));
    asset->materialGroups.push_back(formats_test::groupOf(qvnmat::USDPreviewSurfaceKind));
    // 3 is the last of the four groups, so the reference is valid but differs from zero, and a
    // load that lost it would show.
    asset->meshes[1]->materialIndex = 3;
    auto texture = qvnmat::makeTexture(2, 2, qvnmat::RGBA8);
    qvnmat::activeSlotMaterial(asset->materialGroups[0])->setTexture(qvnmat::BaseColor, texture);

    qvnx::Node parent;
    parent.name = "parent";
    parent.mesh = 0;
    qvnx::Node child;
    child.name = "child";
    child.mesh = 1;
    // One entry away from the identity matrix is enough to show that the node's matrix goes
    // through the file.
    child.matrix(0, 3) = 5.0;
    // The nodes are held by value, so the order matters: the child must be complete before it goes
    // into the parent, and the parent before it goes under the root. A later change to the local
    // variables would not reach the asset.
    parent.children.push_back(child);
    asset->rootNode.children.push_back(parent);

    qvnx::Animation animation;
    animation.name = "walk";
    qvnx::Animation::Channel channel;
    // The channel points to its node by the node's id, not by its position among the children. The
    // id is thus part of what the cache must keep, and the round trip test compares it.
    channel.target.node = static_cast<std::uint32_t>(child.id);
    channel.target.path = "translation";
    animation.channels.push_back(channel);
    asset->animations.push_back(animation);
    asset->animationNames = {"walk"};
    return asset;
}

// Fixture for the tests that call the reader and writer directly. The tests turn an asset into
// bytes with savedBytes, change the bytes if they need to, and hand them to loadBytes; the
// captured output is looked at through the base class's log.
class CacheFileTest : public FormatTest {
protected:
    // Installed before the test body runs, because several tests write, embed or decode images in
    // this process.
    CacheFileTest() { qvnx::image::installImageServices(); }

    std::string path(const char* name) const { return (scratch.path() / name).string(); }

    // Goes through a real file, so the bytes are what saveCacheFile leaves on disk. A failed save
    // is recorded as a test failure but does not stop the caller, which then works on whatever the
    // file holds. The name is fixed, so a second call in the same test replaces the first file.
    std::string savedBytes(const qvnx::Asset& asset)
    {
        const std::string file = path("saved.qvncache");
        EXPECT_TRUE(qvnx::saveCacheFile(asset, file).ok());
        return qvntest::readFile(file);
    }

    // Counterpart of savedBytes: puts the bytes into a file and loads it into the given asset.
    // Bytes without a valid archive signature make loadCacheFile throw instead of returning a
    // result, and the exception passes through to the test.
    qvn::Result loadBytes(const std::string& bytes, qvnx::Asset& into)
    {
        const std::string file = path("load.qvncache");
        // The stream is a temporary that ends with this statement, so the file is flushed and
        // closed before the next line reads it. A named stream would still be open at that point,
        // perhaps with bytes in its buffer.
        std::ofstream(file, std::ios::binary) << bytes;
        return qvnx::loadCacheFile(file, into);
    }

    // A member, so that each test starts with its own folder and the fixed file names above cannot
    // meet those of another test.
    qvntest::ScratchFolder scratch{"qvn-cache"};
};

} // namespace

// Saves the rich asset, checks the fixed start of the file, then loads the bytes into an empty
// asset and compares samples of each kind of record: meshes, nested nodes, material groups, a
// texture and an animation.
TEST_F(CacheFileTest, RoundTripKeepsTheAsset)
{
    const auto source = richAsset();
    const std::string bytes = savedBytes(*source);
    EXPECT_EQ(bytes.substr(0, 40), expectedHeader());
    // The cast keeps the comparison unsigned, as plain char may be signed. 13 is the class version
    // this build writes; the test of other versions patches the same byte to its neighbours 12 and
    // 14.
    EXPECT_EQ(static_cast<unsigned char>(bytes[kAssetVersionOffset]), 13u);

    qvnx::Asset loaded;
    ASSERT_TRUE(loadBytes(bytes, loaded).ok());
    // Sizes are checked with ASSERT before the elements are used, so that a short list ends the
    // test instead of being indexed past its end.
    ASSERT_EQ(loaded.meshes.size(), 2u);
    EXPECT_EQ(loaded.meshes[1]->name, "second");
    EXPECT_EQ(loaded.meshes[1]->positions->vector(), source->meshes[1]->positions->vector());
    EXPECT_EQ(loaded.meshes[1]->positionIndices.vector(), source->meshes[1]->positionIndices.vector());
    EXPECT_EQ(loaded.meshes[1]->materialIndex, 3);
    ASSERT_EQ(loaded.rootNode.children.size(), 1u);
    const qvnx::Node& parent = loaded.rootNode.children[0];
    EXPECT_EQ(parent.name, "parent");
    ASSERT_EQ(parent.children.size(), 1u);
    EXPECT_EQ(parent.children[0].name, "child");
    // Ids are compared with the source and not with a fixed number, because the nodes got them
    // when richAsset built them. An animation channel finds its node by this value.
    EXPECT_EQ(parent.children[0].id, source->rootNode.children[0].children[0].id);
    EXPECT_EQ(parent.children[0].matrix(0, 3), 5.0);
    ASSERT_EQ(loaded.materialGroups.size(), 4u);
    // The stored kind numbers in the order richAsset adds its groups: glTF, then 4 for VRM, 3 for
    // Adobe Standard and 2 for USD preview surface. The numbers are written out so that a
    // renumbering of the kinds, which would change the meaning of existing cache files, fails
    // here.
    const int kinds[] = {qvnmat::GLTFKind, 4, 3, 2};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(loaded.materialGroups[i]->getActiveMaterial()->kind(), kinds[i]) << i;
    const auto texture = qvnmat::activeSlotMaterial(loaded.materialGroups[0])->getTexture(qvnmat::BaseColor);
    ASSERT_TRUE(texture && texture->image);
    EXPECT_EQ(texture->image->getWidth(), 2u);
    ASSERT_EQ(loaded.animations.size(), 1u);
    EXPECT_EQ(loaded.animations[0].name, "walk");
    EXPECT_EQ(loaded.animations[0].channels.at(0).target.path, "translation");
    EXPECT_EQ(loaded.animationNames, std::vector<std::string>{"walk"});
}

// A refused file must leave the caller's asset as it was. Both neighbouring versions are refused
// with one message, while damage after the header gives another, so the user can tell an outdated
// cache from a broken one.
TEST_F(CacheFileTest, OtherVersionsAndDamagedFilesLeaveTheTargetAlone)
{
    const std::string bytes = savedBytes(*richAsset());
    // Copies the intact file and changes the one version byte. The rest stays valid, so a refusal
    // can come from the version alone.
    const auto withVersion = [&bytes](unsigned char version) {
        std::string patched = bytes;
        patched[kAssetVersionOffset] = static_cast<char>(version);
        return patched;
    };
    const struct {
        const char* label;
        std::string bytes;
        int code;
        const char* message;
    } cases[] = {
        {"older asset version", withVersion(12), 1, "QVNCache file is out of date and cannot be read."},
        {"newer asset version", withVersion(14), 1, "QVNCache file is out of date and cannot be read."},
        {"truncated body", bytes.substr(0, bytes.size() / 2), 1,
         "Could not load QVNCache file. The file may be corrupted or may have been created by another qvnx version."},
        {"header only", bytes.substr(0, 40), 1,
         "Could not load QVNCache file. The file may be corrupted or may have been created by another qvnx version."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        qvnx::Asset target;
        // The target starts with one mesh and the stored asset has two. A count of 1 after the
        // load therefore shows that nothing was added, replaced or cleared on the way to the
        // error.
        target.meshes = {formats_test::triangleMesh()};
        const qvn::Result result = loadBytes(c.bytes, target);
        EXPECT_EQ(result.code(), c.code);
        EXPECT_EQ(result.messageText(), c.message);
        EXPECT_EQ(target.meshes.size(), 1u);
    }
}

// A cache file whose index sets point past their arrays, or whose per-triangle lists do not
// follow the triangle count, is refused as corrupted; the later steps would walk them.
TEST_F(CacheFileTest, IndicesPastTheirArraysAreRefused)
{
    using MeshEdit = void (*)(qvnx::Mesh&);
    // Each edit breaks one rule on a fresh copy of the single-triangle mesh, which has three
    // vertices. In the first case the valid position indices are 0 to 2, so 3 is the smallest one
    // out of range; in the second, four indices no longer make whole triangles.
    const struct {
        const char* label;
        MeshEdit edit;
    } cases[] = {
        {"position index", [](qvnx::Mesh& m) { m.positionIndices.vector()[2] = 3; }},
        {"position index count", [](qvnx::Mesh& m) { m.positionIndices.vector().push_back(0); }},
        {"normal index",
         [](qvnx::Mesh& m) {
             // Three numbers make one normal, so 0 is its only valid index and the 1 in the last
             // corner is out of range.
             m.normals.vector() = {0, 0, 1};
             m.normalIndices.vector() = {0, 0, 1};
         }},
        {"uv index",
         [](qvnx::Mesh& m) {
             // Four numbers make two UV pairs, with the valid indices 0 and 1. The 2 points just
             // past them.
             m.uvSets.emplace_back().vector() = {0, 0, 1, 1};
             m.uvIndexSets.emplace_back().vector() = {0, 1, 2};
         }},
        {"tangent index",
         [](qvnx::Mesh& m) {
             // One tangent and one bitangent of three numbers each, so an index of 7 lies far
             // outside both arrays. The count of three indices is right, which leaves the value as
             // the only fault.
             m.tangents.vector() = {1, 0, 0};
             m.bitangents.vector() = {0, 1, 0};
             m.tangentIndices.vector() = {0, 7, 0};
         }},
        {"colours per vertex",
         [](qvnx::Mesh& m) {
             // Four values cannot be shared out evenly among three vertices, so the list does not
             // fit the mesh whatever the number of components.
             m.colors.vector() = {1, 1, 1, 1};
         }},
        {"triangle materials",
         [](qvnx::Mesh& m) {
             // Two entries for one triangle. An empty list would be fine, since the mesh's
             // materialIndex then counts for the whole mesh.
             m.triangleMaterials.vector() = {0, 0};
         }},
        {"face normals",
         [](qvnx::Mesh& m) {
             // A normal takes three numbers, so two are not even enough for the one triangle.
             m.faceNormals.vector() = {0, 0};
         }},
        {"triangle areas",
         [](qvnx::Mesh& m) {
             // One area too many: the mesh has one triangle and the list has two entries.
             m.triangleAreas.vector() = {0.5, 0.5};
         }},
        {"polygon ids",
         [](qvnx::Mesh& m) {
             // Two ids for one triangle, so the list no longer follows the triangle count.
             m.polygonIds.vector() = {0, 1};
         }},
    };
    // The unedited mesh is loaded first. If it were refused too, the cases below would pass
    // without showing anything about their edits.
    qvnx::Asset sound;
    sound.meshes = {formats_test::triangleMesh()};
    qvnx::Asset back;
    ASSERT_TRUE(loadBytes(savedBytes(sound), back).ok());

    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        qvnx::Asset asset;
        asset.meshes = {formats_test::triangleMesh()};
        c.edit(*asset.meshes[0]);
        qvnx::Asset target;
        const qvn::Result result = loadBytes(savedBytes(asset), target);
        EXPECT_EQ(result.code(), qvn::Result::kInvalidInput);
        // Searching from the back with start position 0 can match at the very beginning only, so
        // this tests for a prefix. The rest of the message, which tells what is out of range, is
        // left open here.
        EXPECT_EQ(result.messageText().rfind(qvnx::kCacheCorruptedMessage, 0), 0u) << result.messageText();
        EXPECT_TRUE(target.meshes.empty());
    }
}

// Records that refer to records the file does not hold (a material group, mesh, skin, light,
// camera, material or sampler beyond its list) are refused with what is wrong: the later
// steps index the lists with them.
TEST_F(CacheFileTest, ReferencesToMissingRecordsAreRefused)
{
    using AssetEdit = void (*)(qvnx::Asset&);
    // Each case pairs an edit with the exact words of the refusal. The number after "of" is the
    // size of the list, so "mesh 1 of 1" is the first index past a list of one, and "skin 0 of 0"
    // shows that even index 0 is refused when the list is empty.
    const struct {
        AssetEdit edit;
        const char* problem;
    } cases[] = {
        {[](qvnx::Asset& a) { a.meshes[0]->materialIndex = 5; }, "mesh 0 refers to material group 5 of 1"},
        {[](qvnx::Asset& a) { a.meshes[0]->triangleMaterials.vector() = {2}; },
         "mesh 0 refers to material group 2 of 1"},
        {[](qvnx::Asset& a) { a.meshes[0]->primitiveKind = 7; }, "mesh 0 holds the unknown primitive kind 7"},
        {[](qvnx::Asset& a) { a.rootNode.children[0].mesh = 1; }, "node 'n' refers to mesh 1 of 1"},
        {[](qvnx::Asset& a) { a.rootNode.children[0].skin = 0; }, "node 'n' refers to skin 0 of 0"},
        {[](qvnx::Asset& a) { a.rootNode.children[0].children.emplace_back().light = 2; },
         "node '' refers to light 2 of 0"},
        {[](qvnx::Asset& a) { a.rootNode.children[0].camera = 0; }, "node 'n' refers to camera 0 of 0"},
        {[](qvnx::Asset& a) { a.materialGroups[0]->activeIndex = 1; },
         "material group 0 names material 1 of 1 as its active one"},
        {[](qvnx::Asset& a) { a.defaultMaterialGroupIndex = 3; }, "the default material group 3 is not one of 1"},
        {[](qvnx::Asset& a) { a.animations.emplace_back().channels.emplace_back().sampler = 0; },
         "animation '' refers to sampler 0 of 0"},
    };
    // Builds a new asset for each call instead of copying one. Meshes are held by pointer, so
    // copies would share them, and an edit such as materialIndex = 5 would carry over into the
    // cases after it.
    const auto sound = [] {
        qvnx::Asset asset;
        asset.meshes = {formats_test::triangleMesh()};
        asset.meshes[0]->materialIndex = 0;
        asset.rootNode.children.emplace_back().mesh = 0;
        // The name lets the expected messages say which node is wrong. The light case adds a child
        // without a name, which is why its message has empty quotes.
        asset.rootNode.children[0].name = "n";
        return asset;
    };
    qvnx::Asset back;
    ASSERT_TRUE(loadBytes(savedBytes(sound()), back).ok());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.problem);
        qvnx::Asset asset = sound();
        c.edit(asset);
        qvnx::Asset target;
        const qvn::Result result = loadBytes(savedBytes(asset), target);
        EXPECT_EQ(result.code(), qvn::Result::kInvalidInput);
        // The whole text is compared, not just its start, so the message must name the right
        // record, index and list size.
        EXPECT_EQ(result.messageText(), std::string(qvnx::kCacheCorruptedMessage) + " The asset's " + c.problem + ".");
        EXPECT_TRUE(target.meshes.empty());
    }
    // Bytes after the asset: a count or record kind was changed and the rest read out of step.
    qvnx::Asset target;
    // One extra byte behind a sound asset. The asset itself reads without trouble, so the refusal
    // can come only from the check that the file ends where the asset does.
    const qvn::Result result = loadBytes(savedBytes(sound()) + "x", target);
    EXPECT_EQ(result.code(), qvn::Result::kInvalidInput);
    EXPECT_EQ(result.messageText(),
              std::string(qvnx::kCacheCorruptedMessage) + " The file holds 1 byte after its asset.");
}

// An image that was never read keeps only its file path; the path is stored relative to the
// cache file's folder, where the reader looks, whatever the working folder of either run.
TEST_F(CacheFileTest, ImagePathsAreStoredRelativeToTheCacheFolder)
{
    fs::create_directories(scratch.path() / "src" / "maps");
    fs::create_directories(scratch.path() / "elsewhere");
    const fs::path texturePath = scratch.path() / "src" / "maps" / "tex.png";
    // The content is not an image on purpose. The save and the load below succeed with empty logs,
    // which shows that an image known by its file alone goes through the cache without being
    // decoded.
    std::ofstream(texturePath, std::ios::binary) << "not decoded here";
    qvnx::Asset asset;
    auto texture = std::make_shared<qvnmat::Texture>();
    texture->image = std::make_shared<qvnmat::TextureImage>(texturePath.string(), false);
    qvnmat::activeSlotMaterial(asset.materialGroups.at(0))->setTexture(qvnmat::BaseColor, texture);
    // Gives the path an asset holds for its base colour image. The replacement text makes a lost
    // texture show up as a failed comparison instead of a null pointer being followed.
    const auto storedPath = [](const qvnx::Asset& a) {
        const auto instance = qvnmat::activeSlotMaterial(a.materialGroups.at(0))->getTexture(qvnmat::BaseColor);
        return instance ? instance->image->getSource().path : std::string("(no texture)");
    };

    // The cache lies in src and the texture in src/maps, so the texture is inside the cache file's
    // folder and can be stored by its relative path.
    const std::string beside = (scratch.path() / "src" / "model.qvncache").string();
    ASSERT_TRUE(qvnx::saveCacheFile(asset, beside).ok());
    const std::string bytes = qvntest::readFile(beside);
    // A string is stored as its length in eight bytes followed by its characters, and
    // "maps/tex.png" has 12. Looking for both together shows that the path starts exactly there
    // and is not the tail of an absolute one.
    EXPECT_NE(bytes.find(qvnmat::testing::bytesOf<std::uint64_t>(12) + "maps/tex.png"), std::string::npos);
    // No other record may hold the absolute folder either, or the cache would depend on where it
    // was written.
    EXPECT_EQ(bytes.find(scratch.path().string()), std::string::npos);
    qvnx::Asset back;
    ASSERT_TRUE(qvnx::loadCacheFile(beside, back).ok());
    // The reader joins the relative path to the cache file's folder and gives back the canonical
    // path. The expected side is made canonical too, since the scratch folder may be reached
    // through a symbolic link.
    EXPECT_EQ(storedPath(back), fs::canonical(texturePath).string());
    EXPECT_EQ(log.err.str(), "");
    EXPECT_EQ(log.warn.str(), "");

    // A file outside the cache file's folder, which the reader does not take, travels inside
    // the cache: its bytes as the image's source, its pixels decoded.
    const fs::path outsidePath = scratch.path() / "src" / "maps" / "real.png";
    // A real PNG this time, because the writer has to decode a file that it embeds.
    auto pixels = qvnmat::makeTexture(2, 2, qvnmat::RGB8);
    qvnx::image::TextureTarget png;
    png.encoding = qvnx::image::ImageEncoding::kPng;
    png.name = "real";
    ASSERT_TRUE(qvnx::image::writeImageFile(outsidePath.parent_path().string(), pixels->image->getImage(), png,
                                            qvnx::image::TextureExportOptions(), nullptr));
    // The texture is already in the material's slot and shared with it, so changing its image is
    // enough for the next save to write the new one.
    texture->image = std::make_shared<qvnmat::TextureImage>(outsidePath.string(), false);
    const std::string away = (scratch.path() / "elsewhere" / "model.qvncache").string();
    ASSERT_TRUE(qvnx::saveCacheFile(asset, away).ok());
    EXPECT_EQ(log.warn.str(), "");
    // Even the bare file name must be gone: the image now comes from memory, and a leftover path
    // would send the reader to a file outside the folder.
    EXPECT_EQ(qvntest::readFile(away).find("real.png"), std::string::npos);
    qvnx::Asset embedded;
    ASSERT_TRUE(qvnx::loadCacheFile(away, embedded).ok());
    const auto image = qvnmat::activeSlotMaterial(embedded.materialGroups.at(0))->getTexture(qvnmat::BaseColor)->image;
    EXPECT_EQ(image->getState(), qvnmat::TextureImage::Decoded);
    EXPECT_EQ(image->getWidth(), 2u);
    EXPECT_EQ(image->getSource().kind, qvnmat::TextureImage::ImageSource::Memory);
    EXPECT_EQ(image->getSource().format, "png");
    ASSERT_TRUE(image->getSource().bytes);
    // The embedded source is the original PNG byte for byte, not a new encoding of the pixels, so
    // a later export can still use the file as it was.
    EXPECT_EQ(std::string(image->getSource().bytes->begin(), image->getSource().bytes->end()),
              qvntest::readFile(outsidePath));
    EXPECT_EQ(log.err.str(), "");
    EXPECT_EQ(log.warn.str(), "");
}

// A cache from elsewhere that names files outside its folder, or files that are missing:
// the reader does not take them; a texture that had only its file is left out of its slot,
// a decoded one keeps its pixels, each with a warning.
TEST_F(CacheFileTest, TextureFilesTheReaderCannotTakeAreToldAndLeftOut)
{
    fs::create_directories(scratch.path() / "cache");
    // Beside the folder "cache" and not in it, so the file exists but lies outside the place where
    // the reader takes files.
    const fs::path outside = scratch.path() / "outside.png";
    std::ofstream(outside, std::ios::binary) << "never decoded here";
    qvnx::Asset asset;
    auto material = qvnmat::activeSlotMaterial(asset.materialGroups.at(0));
    material->setName("oak");
    material->setTexture(qvnmat::BaseColor,
                         qvnmat::makeTextureFromImage(std::make_shared<qvnmat::TextureImage>(outside.string(), false)));
    material->setTexture(qvnmat::Emissive, qvnmat::makeTextureFromImage(std::make_shared<qvnmat::TextureImage>(
                                               (scratch.path() / "cache" / "gone.png").string(), false)));
    // This texture has its pixels as well as a path the reader refuses. It must stay in its slot,
    // unlike the two above, for which the file was the only source.
    auto decoded = qvnmat::makeTexture(1, 1, qvnmat::RGB8);
    decoded->image->setSourcePath(outside.string(), 15);
    material->setTexture(qvnmat::TSNormal, decoded);
    // Written without a folder, as another build might have: every path as it is.
    std::ostringstream out(std::ios::binary);
    // The stream version is used because saveCacheFile would store relative paths and embed
    // outside files. This call gets no folder, so the absolute paths reach the archive unchanged.
    ASSERT_TRUE(qvnx::writeAssetArchive(out, asset).ok());
    const std::string file = (scratch.path() / "cache" / "old.qvncache").string();
    std::ofstream(file, std::ios::binary) << out.str();

    qvnx::Asset back;
    ASSERT_TRUE(qvnx::loadCacheFile(file, back).ok());
    const auto slots = qvnmat::activeSlotMaterial(back.materialGroups.at(0));
    EXPECT_EQ(slots->getTexture(qvnmat::BaseColor), nullptr);
    EXPECT_EQ(slots->getTexture(qvnmat::Emissive), nullptr);
    ASSERT_NE(slots->getTexture(qvnmat::TSNormal), nullptr);
    EXPECT_EQ(slots->getTexture(qvnmat::TSNormal)->image->getState(), qvnmat::TextureImage::Decoded);
    EXPECT_EQ(log.err.str(), "");
    // The expected warnings in full: one for the file outside, one for the file that is not there,
    // and one for the texture that falls back to its stored pixels. Each names the file and the
    // material so the user can find it.
    const std::string lines[] = {
        "WARNING: Skipping texture file '" + outside.string() +
            "' of material 'oak': the file lies outside the cache file's folder.\n",
        "WARNING: Skipping texture file '" + (scratch.path() / "cache" / "gone.png").string() +
            "' of material 'oak': the file is missing.\n",
        "WARNING: The texture file '" + outside.string() +
            "' of material 'oak' lies outside the cache file's folder; its image is read from the pixels the cache "
            "file holds.\n",
    };
    // The lines may come in any order, as the search does not depend on their place.
    for (const std::string& line : lines)
        EXPECT_NE(log.warn.str().find(line), std::string::npos) << log.warn.str();
    // With the three lines found, equal total length means that nothing else was printed and no
    // warning came twice.
    EXPECT_EQ(log.warn.str().size(), lines[0].size() + lines[1].size() + lines[2].size()) << log.warn.str();
}

// Bytes that do not start with the archive's signature are no damaged cache but some other file.
// For them loadCacheFile throws instead of returning a result, so its callers must be ready for an
// exception as well as for an error code.
TEST_F(CacheFileTest, AFileThatIsNoArchiveThrowsTheArchiveError)
{
    qvnx::Asset target;
    try {
        // Text stands where the signature length of 22 belongs. The padding brings the input to 60
        // bytes, more than the 40 of a header, so the error is about the content and not about a
        // file that is too short.
        loadBytes(std::string("solid cube\nendsolid\n") + std::string(40, ' '), target);
        // Reached only if the load returned. ADD_FAILURE records the failure without throwing, so
        // it does not end up in the handler below.
        ADD_FAILURE() << "no exception";
    } catch (const std::exception& error) {
        EXPECT_STREQ(error.what(), "invalid signature");
    }
    // Too short for the signature, or a signature with the wrong length in front.
    for (const std::string& bytes : {std::string("short"), std::string(8, '\0') + "serialization::archive"}) {
        // The first input has 5 bytes, fewer than the length field's 8. The second has the right
        // signature text behind a length of 0 instead of 22. Both must give the same error as
        // foreign text.
        try {
            loadBytes(bytes, target);
            ADD_FAILURE() << "no exception";
        } catch (const std::exception& error) {
            EXPECT_STREQ(error.what(), "invalid signature");
        }
    }
}

// Every single-byte change of a stored asset body (counts, lengths, class ids, object
// references, image sizes) ends in a result, never in a crash or a huge allocation. The
// body is read from memory, the way the cache reader hands it to the archive.
TEST_F(CacheFileTest, CorruptedBodiesNeverCrash)
{
    const std::string bytes = savedBytes(*richAsset());
    int loaded = 0;
    int refused = 0;
    // Starts right after the 40 header bytes, so the tracking byte and the class version are
    // changed too. Each offset is tried with a value of all ones, the largest positive signed byte
    // and a small number that may pass as a valid count or class id.
    for (std::size_t offset = 40; offset < bytes.size(); ++offset)
        for (const unsigned char value : {0xffu, 0x7fu, 0x02u}) {
            // Writing the value that is already there would load the intact file and count as a
            // success that shows nothing.
            if (static_cast<unsigned char>(bytes[offset]) == value)
                continue;
            std::string patched = bytes;
            patched[offset] = static_cast<char>(value);
            qvnx::Asset target;
            std::istringstream in(patched, std::ios::binary);
            // The same call that the file reader ends in, without a disk write for each of the
            // many variants. There is no try block, so an exception fails the test as well.
            const qvn::Result result = qvnx::readAssetArchive(in, target, scratch.path().string());
            EXPECT_TRUE(result.code() == 0 || result.code() == 1 || result.code() == 4) << offset;
            (result.ok() ? loaded : refused) += 1;
        }
    // Both counts must grow: without refusals the changes would not have reached the checks, and
    // without successful loads the reader might be refusing whatever it gets.
    EXPECT_GT(refused, 0);
    EXPECT_GT(loaded, 0);
}

// A few hundred flipped, inserted and truncated variants of a small cache file (meshes with
// normals and UVs, a decoded image and one known only by its file, a skin and an animation
// with element buffers), and the file cut at every length: each load ends in a result, and a
// loaded asset survives the welding of -p. The sanitizer build checks for leaks at exit.
TEST_F(CacheFileTest, MutatedCacheFilesNeverCrashHangOrLeak)
{
    auto asset = richAsset();
    // The second mesh gets the optional lists, so the mutations also hit normals, UVs and
    // per-triangle materials. All of them fit its four vertices and two triangles, since the
    // unchanged file has to be valid.
    qvnx::Mesh& mesh = *asset->meshes[1];
    mesh.normals.vector() = {0, 0, 1};
    mesh.normalIndices.vector() = {0, 0, 0, 0, 0, 0};
    mesh.uvSets.emplace_back().vector() = {0, 0, 1, 0, 0, 1, 1, 1};
    mesh.uvIndexSets.emplace_back().vector() = {0, 1, 2, 2, 1, 3};
    mesh.triangleMaterials.vector() = {3, 3};
    const fs::path texturePath = scratch.path() / "tex.png";
    // Three letters are enough, because a file image is stored by its path and the content is not
    // decoded here.
    std::ofstream(texturePath, std::ios::binary) << "png";
    auto fileTexture = std::make_shared<qvnmat::Texture>();
    fileTexture->image = std::make_shared<qvnmat::TextureImage>(texturePath.string(), false);
    qvnmat::activeSlotMaterial(asset->materialGroups[2])->setTexture(qvnmat::BaseColor, fileTexture);
    auto skin = std::make_shared<qvnx::Skin>();
    auto matrices = std::make_shared<qvnx::BufferDataT<float>>(qvnx::MAT4, false);
    // 32 numbers are two 4 x 4 matrices, one for each of the two joints below.
    matrices->values.assign(32, 1.0f);
    skin->inverseBindMatrices = matrices;
    skin->joints = {1, 2};
    asset->skins.push_back(skin);
    qvnx::Animation::Sampler sampler;
    auto keys = std::make_shared<qvnx::BufferDataT<std::uint16_t>>();
    keys->values = {0, 1, 2};
    sampler.input = keys;
    // Input and output share one buffer, so the archive holds a reference to an object it has
    // already written. Damage to such a reference is one of the cases the reader must withstand.
    sampler.output = sampler.input;
    asset->animations[0].samplers.push_back(sampler);
    const std::string bytes = savedBytes(*asset);

    std::vector<std::string> mutants = qvntest::mutations(bytes, 300, 44);
    // Adds each proper prefix, from the empty file up to the file without its last byte. Those
    // under 40 bytes end within the header, and they too must come back as a result and not as an
    // exception.
    for (std::size_t length = 0; length < bytes.size(); ++length)
        mutants.push_back(bytes.substr(0, length));
    int loaded = 0;
    for (std::size_t i = 0; i < mutants.size(); ++i) {
        qvnx::Asset target;
        std::istringstream in(mutants[i], std::ios::binary);
        const qvn::Result result = qvnx::readAssetArchive(in, target, scratch.path().string());
        // ASSERT ends the test at the first wrong code; the mutant's number is enough to find the
        // input again.
        ASSERT_TRUE(result.code() == 0 || result.code() == 1 || result.code() == 4) << "mutant " << i;
        if (!result.ok())
            continue;
        ++loaded;
        // Welding follows the indices into the vertex arrays. An index out of range that slipped
        // past the reader's checks would be used here, where the sanitizers notice it.
        for (const auto& loadedMesh : target.meshes)
            loadedMesh->mergeDuplicateVertices();
    }
    EXPECT_GT(loaded, 0);
}

// Covers two moments of failure: the file cannot be opened, and it opens but the data cannot be
// written. Both must return code 4 with a message that names the path, and neither may print.
TEST_F(CacheFileTest, WriterReportsFilesItCannotWrite)
{
    const qvnx::Asset asset;
    const std::string folder = scratch.path().string();
    // The path is an existing folder, which cannot be opened as a file for writing.
    qvn::Result result = qvnx::saveCacheFile(asset, folder);
    EXPECT_EQ(result.code(), 4);
    EXPECT_EQ(result.messageText(), "Cannot open file \"" + folder + "\" for writing.");
    // On Linux this device opens normally but fails each write as if the disk were full. Other
    // systems may not have it, so this part runs only where it exists.
    if (fs::exists("/dev/full")) {
        result = qvnx::saveCacheFile(*richAsset(), "/dev/full");
        EXPECT_EQ(result.code(), 4);
        EXPECT_EQ(result.messageText().rfind("Could not write QVNCache file \"/dev/full\".", 0), 0u)
            << result.messageText();
    }
    // Nothing printed here: the command's caller prints the message once.
    EXPECT_EQ(log.err.str(), "");
}

namespace {

// Fixture for the tests that run the program itself as a separate process. Each test starts with a
// unit cube, cube.stl, in its own folder, and that folder serves as the working folder of the
// runs.
class CacheRunTest : public ::testing::Test {
protected:
    CacheRunTest() { std::ofstream(dir / "cube.stl", std::ios::binary) << qvntest::unitCubeStl(); }
    qvntest::ScratchFolder scratch{"qvn-cache-run"};
    // Must stay below scratch: members are initialised in the order of their declaration, and this
    // one takes its value from that one. Both are ready when the constructor's body writes the
    // cube.
    const fs::path dir = scratch.path();
};

} // namespace

// Compares the information the program reports for the STL with what it reports for the cache made
// from it. Equal files mean that nothing those reports show was lost on the way.
TEST_F(CacheRunTest, CacheFromStlLoadsBackToTheSameInformation)
{
    // No name is given for the cache, so the program uses input.qvncache, which the next lines
    // read.
    qvntest::CliRun run = qvntest::runQvne(dir, {"-i", "cube.stl", "--write_qvncache", "--write_info", "i1.json"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string cache = qvntest::readFile(dir / "input.qvncache");
    EXPECT_EQ(cache.substr(0, 40), expectedHeader());

    run = qvntest::runQvne(dir, {"-i", "input.qvncache", "--write_info", "i2.json"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(qvntest::readFile(dir / "i2.json"), qvntest::readFile(dir / "i1.json"));
    // A cube has six faces of two triangles each, 12 in all. The check makes sure that the two
    // equal reports do describe the cube and are not both empty.
    EXPECT_NE(qvntest::readFile(dir / "i2.json").find("\"numTriangles\": 12,"), std::string::npos);

    // The cache format puts its own extension on any requested name.
    run = qvntest::runQvne(dir, {"-i", "cube.stl", "--write_qvncache", "out/name.bin"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(fs::is_regular_file(dir / "out" / "name.qvncache"));
    EXPECT_FALSE(fs::exists(dir / "out" / "name.bin"));
}

// A cache written by the program, with one stored vertex index patched past the vertex
// array: the run stops with the corrupted-file error before the welding of -p walks it.
TEST_F(CacheRunTest, AnIndexPastTheVerticesEndsTheRunBeforeProcessing)
{
    ASSERT_EQ(qvntest::runQvne(dir, {"-i", "cube.stl", "--write_qvncache"}).exitCode, 0);
    // The cache is first loaded here to learn the exact index values. Their bytes then serve as
    // the pattern to search for, so the test does not depend on the offset of the index array in
    // the file.
    qvnx::Asset asset;
    ASSERT_TRUE(qvnx::loadCacheFile((dir / "input.qvncache").string(), asset).ok());
    const qvnx::Mesh& mesh = *asset.meshes.at(0);
    const std::vector<std::uint32_t>& indices = mesh.positionIndices.vector();
    const std::string block(reinterpret_cast<const char*>(indices.data()), indices.size() * sizeof(std::uint32_t));

    std::string cache = qvntest::readFile(dir / "input.qvncache");
    const std::size_t at = cache.find(block);
    ASSERT_NE(at, std::string::npos);
    // The last valid index is the number of vertices minus one, so adding 1000 to the number is
    // out of range for any mesh.
    const auto pastTheEnd = static_cast<std::uint32_t>(mesh.positions->size() / 3 + 1000);
    // An index takes four bytes, so at + 4 is the second one, index 1 in the expected message.
    // Replacing four bytes by four keeps each length and offset in the file right, and the bad
    // value is the only difference.
    cache.replace(at + 4, 4, qvnmat::testing::bytesOf(pastTheEnd));
    std::ofstream(dir / "bad.qvncache", std::ios::binary) << cache;

    qvnx::Asset target;
    EXPECT_EQ(qvnx::loadCacheFile((dir / "bad.qvncache").string(), target).code(), qvn::Result::kInvalidInput);
    const qvntest::CliRun run = qvntest::runQvne(dir, {"-i", "bad.qvncache", "-p"});
    EXPECT_EQ(run.exitCode, 2);
    // The message counts coordinates, not vertices. If the mesh had 8 vertices, that is 24
    // coordinates, the patched index would be 1008 and the message would end in (3024 / 24).
    EXPECT_EQ(run.err, "ERROR: Could not load QVNCache file. The file may be corrupted or may have been created by "
                       "another qvnx version. The asset's mesh 0 positions index 1 is out of bounds (" +
                           std::to_string(3 * pastTheEnd) + " / " + std::to_string(mesh.positions->size()) + ").\n");
}

// A textured OBJ in a subfolder, cached beside it and read back from another working folder:
// the texture is found and exported with the model.
TEST_F(CacheRunTest, ACacheFindsItsTexturesFromAnyWorkingFolder)
{
    fs::create_directories(dir / "src");
    fs::create_directories(dir / "run");
    auto texture = qvnmat::makeTexture(2, 2, qvnmat::RGB8);
    qvnx::image::TextureTarget target;
    target.encoding = qvnx::image::ImageEncoding::kPng;
    target.name = "tex";
    qvnx::image::TextureWriteReport report;
    ASSERT_TRUE(qvnx::image::writeImageFile((dir / "src").string(), texture->image->getImage(), target,
                                            qvnx::image::TextureExportOptions(), &report));
    std::ofstream(dir / "src" / "box.mtl") << "newmtl Wood\nKd 0.8 0.6 0.4\nmap_Kd tex.png\n";
    std::ofstream(dir / "src" / "box.obj") << "mtllib box.mtl\nv 0 0 0\nv 1 0 0\nv 1 1 0\nvt 0 0\nvt 1 0\nvt 1 1\n"
                                              "usemtl Wood\nf 1/1 2/2 3/3\n";
    // The cache goes into src, next to the texture, so it refers to the texture by its relative
    // path.
    qvntest::CliRun run = qvntest::runQvne(dir, {"-i", "src/box.obj", "--write_qvncache", "src/box.qvncache"});
    ASSERT_EQ(run.exitCode, 0) << run.err;

    std::ofstream(dir / "run" / "c.json") << R"({"export": [{"format": {"glb": {}}}]})";
    // Run from another folder, where a path relative to the working folder would not lead to the
    // texture. The export succeeds only if the path is taken from the cache file's place.
    run = qvntest::runQvne(dir / "run", {"-i", "../src/box.qvncache", "--read_config", "c.json", "-r"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    bool hasImage = false;
    // The JSON part of a GLB is plain text, so a text search is enough to see that its list of
    // images has at least one entry.
    for (const auto& entry : fs::recursive_directory_iterator(dir / "run" / "output"))
        if (entry.path().extension() == ".glb")
            hasImage = qvntest::readFile(entry.path()).find(R"("images":[{)") != std::string::npos;
    EXPECT_TRUE(hasImage);
}

namespace {

// A textured OBJ model in src/: two materials, one with the texture tex.png beside the OBJ.
void writeTexturedObj(const fs::path& dir)
{
    // The model is two unit squares side by side with a common edge, two triangles each. The left
    // one uses Wood with the texture, the right one Red without. Six vertices, four triangles and
    // two materials give the later tests something to count.
    fs::create_directories(dir / "src");
    auto texture = qvnmat::makeTexture(2, 2, qvnmat::RGB8);
    qvnx::image::TextureTarget target;
    target.encoding = qvnx::image::ImageEncoding::kPng;
    target.name = "tex";
    // ASSERT leaves just this helper, which is why it returns void. The calling test goes on and
    // would then fail at the model it cannot load.
    ASSERT_TRUE(qvnx::image::writeImageFile((dir / "src").string(), texture->image->getImage(), target,
                                            qvnx::image::TextureExportOptions(), nullptr));
    std::ofstream(dir / "src" / "x.mtl") << "newmtl Wood\nKd 0.8 0.6 0.4\nmap_Kd tex.png\nnewmtl Red\nKd 1 0 0\n";
    std::ofstream(dir / "src" / "x.obj") << "mtllib x.mtl\n"
                                            "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 2 0 0\nv 2 1 0\n"
                                            "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"
                                            "usemtl Wood\nf 1/1 2/2 3/3\nf 1/1 3/3 4/4\n"
                                            "usemtl Red\nf 2/1 5/2 6/3\nf 2/1 6/3 3/4\n";
}

// The GLB written into output/ below the folder holds an image.
bool exportedGlbHasImage(const fs::path& folder)
{
    // The first GLB met decides the answer, so the callers remove older output before each run. If
    // there is no output folder, the iterator throws and the test fails.
    for (const auto& entry : fs::recursive_directory_iterator(folder / "output"))
        if (entry.path().extension() == ".glb")
            return qvntest::readFile(entry.path()).find(R"("images":[{)") != std::string::npos;
    return false;
}

} // namespace

// A cache written into another folder than its model's: the texture next to the model lies
// outside the cache file's folder, so the cache holds it, and the cache reads back with it,
// from any working folder, with the path restriction off or on.
TEST_F(CacheRunTest, ACacheWrittenAnywhereReadsBackWithItsTextures)
{
    writeTexturedObj(dir);
    qvntest::CliRun run = qvntest::runQvne(dir, {"-i", "src/x.obj", "--write_qvncache", "out/x.qvncache"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // The program prints warnings to standard output, so an empty error stream alone would not
    // show that the texture was embedded without complaint.
    EXPECT_EQ(run.out.find("WARNING"), std::string::npos) << run.out;

    fs::create_directories(dir / "run");
    std::ofstream(dir / "run" / "c.json") << R"({"export": [{"format": {"glb": {}}}]})";
    std::ofstream(dir / "run" / "restricted.json") << R"({"restrictToSubfolders": true})";
    // The same read twice, the second time with files restricted to subfolders. The texture is
    // inside the cache by now, so the restriction must make no difference to it.
    const std::vector<std::vector<std::string>> reads = {
        {"-i", "../out/x.qvncache", "--read_config", "c.json", "-r"},
        {"--system_config", "restricted.json", "-i", "../out/x.qvncache", "--read_config", "c.json", "-r"},
    };
    for (const auto& arguments : reads) {
        // Without this, the GLB of the first read would still be there and could satisfy the check
        // for the second.
        fs::remove_all(dir / "run" / "output");
        run = qvntest::runQvne(dir / "run", arguments);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.out.find("WARNING"), std::string::npos) << run.out;
        EXPECT_TRUE(exportedGlbHasImage(dir / "run"));
    }
    // Moved away from the model, the cache still holds everything.
    fs::remove_all(dir / "src");
    fs::remove_all(dir / "run" / "output");
    run = qvntest::runQvne(dir / "run", reads[0]);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(exportedGlbHasImage(dir / "run"));
}

// Every single-byte change of a cache of a textured model ends in one of three ways: the
// load fails as invalid input, it warns, or it gives the same numbers of meshes, nodes that
// place an existing mesh, vertices, triangles, triangles whose material exists, material
// groups, materials and usable textures (decoded, or with their file) as the intact file (the byte held a value, such as a coordinate, a name or a
// material index among the ones that exist).
TEST_F(CacheRunTest, EveryChangedByteFailsWarnsOrKeepsTheContent)
{
    writeTexturedObj(dir);
    ASSERT_EQ(qvntest::runQvne(dir, {"-i", "src/x.obj", "--write_qvncache", "src/x.qvncache"}).exitCode, 0);
    const std::string bytes = qvntest::readFile(dir / "src" / "x.qvncache");

    // Reduces an asset to a flat list of numbers that two loads can be compared by: five for the
    // asset, then four for each mesh and three for each group. Another number of meshes or groups
    // changes the length, so the lists differ in that case as well.
    const auto summary = [](const qvnx::Asset& asset) {
        const std::size_t groups = asset.materialGroups.size();
        std::uint64_t placedMeshes = 0;
        // The comparison gives 0 or 1, so this counts the nodes directly below the root whose mesh
        // index exists. Negative indices are tested first, since the cast would turn them into
        // huge numbers.
        for (const qvnx::Node& node : asset.rootNode.children)
            placedMeshes += node.mesh >= 0 && static_cast<std::size_t>(node.mesh) < asset.meshes.size();
        std::vector<std::uint64_t> counts{asset.meshes.size(), groups, qvnx::nodeTreeDepth(asset.rootNode),
                                          asset.rootNode.children.size(), placedMeshes};
        for (const auto& mesh : asset.meshes) {
            // Triangles whose material group exists.
            const std::size_t triangles = mesh->positionIndices.size() / 3;
            std::uint64_t withMaterial = 0;
            // Without a per-triangle list the mesh's own material decides for all of its
            // triangles, so the count is all or none. With a list each entry counts for itself:
            // for 2 groups, the entries 0, 0, 1, 9 give 3.
            if (mesh->triangleMaterials.empty())
                withMaterial =
                    mesh->materialIndex >= 0 && static_cast<std::size_t>(mesh->materialIndex) < groups ? triangles : 0;
            for (const std::uint32_t material : mesh->triangleMaterials)
                withMaterial += material < groups;
            counts.insert(counts.end(),
                          {mesh->positions->size(), mesh->positionIndices.size(), mesh->getNumUvSets(), withMaterial});
        }
        for (const auto& group : asset.materialGroups) {
            const auto material = qvnmat::activeSlotMaterial(group);
            std::uint64_t usable = 0;
            // A group without a usable active material counts no textures, and the second of its
            // three numbers becomes 0.
            if (material)
                for (const auto& [slot, instance] : material->textures)
                    if (instance->texture && instance->texture->image) {
                        // Decoded, or to be decoded from a file that is there.
                        const qvnmat::TextureImage& image = *instance->texture->image;
                        // A file image counts only if its file is there. One changed letter in the
                        // stored path thus lowers the number, unless the reader has already warned
                        // about it.
                        usable += image.getState() == qvnmat::TextureImage::Decoded ||
                                  (image.getSource().kind == qvnmat::TextureImage::ImageSource::File &&
                                   fs::is_regular_file(image.getSource().path));
                    }
            counts.insert(counts.end(), {group->materials.size(), material ? 1u : 0u, usable});
        }
        return counts;
    };
    qvnx::Asset intact;
    ASSERT_TRUE(qvnx::loadCacheFile((dir / "src" / "x.qvncache").string(), intact).ok());
    const std::vector<std::uint64_t> expected = summary(intact);

    // Catches the warnings of the loads below, which run in this process and not in the program.
    qvntest::LogCapture log;
    const std::string folder = (dir / "src").string();
    int silentChanges = 0;
    for (std::size_t offset = 40; offset < bytes.size(); ++offset)
        for (const unsigned char flip : {0x01u, 0x80u, 0xffu}) {
            std::string changed = bytes;
            changed[offset] = static_cast<char>(changed[offset] ^ flip);
            std::istringstream in(changed, std::ios::binary);
            // Emptied for each variant, so that a warning from an earlier one cannot excuse a
            // silent change in this one.
            log.warn.str("");
            qvnx::Asset target;
            const qvn::Result result = qvnx::readAssetArchive(in, target, folder);
            if (!result.ok()) {
                EXPECT_EQ(result.code(), qvn::Result::kInvalidInput) << offset;
                continue;
            }
            // A warning is an accepted outcome: the user was told, so the content may differ from
            // the intact file.
            if (!log.warn.str().empty())
                continue;
            if (const std::vector<std::uint64_t> got = summary(target); got != expected) {
                ++silentChanges;
                std::ostringstream counts;
                // Lists the numbers with a star at those that differ from the intact file, for
                // example "2,2*,2". The new list may be longer than the expected one, so the index
                // is tested before the expected value is read.
                for (std::size_t i = 0; i < got.size(); ++i)
                    counts << (i ? "," : "") << got[i] << (i < expected.size() && got[i] != expected[i] ? "*" : "");
                // Records the failure and goes on, so that one run reports all offsets at which a
                // change stays unnoticed.
                ADD_FAILURE() << "byte " << offset << " ^ " << static_cast<int>(flip)
                              << " changed the content silently: " << counts.str();
            }
        }
    EXPECT_EQ(silentChanges, 0);
}

// Shows how the two kinds of failure reach the user. A cache that the reader refuses ends the run
// with exit code 2 and the reader's message; a file that is no archive throws, and the pipeline
// reports the exception with exit code 1.
TEST_F(CacheRunTest, DamagedCachesEndTheRun)
{
    ASSERT_EQ(qvntest::runQvne(dir, {"-i", "cube.stl", "--write_qvncache"}).exitCode, 0);
    const std::string cache = qvntest::readFile(dir / "input.qvncache");
    std::string old = cache;
    old[kAssetVersionOffset] = 12;
    std::ofstream(dir / "old.qvncache", std::ios::binary) << old;
    // The header and the version are intact and only the last ten bytes are gone, so the reader
    // notices the damage at the very end of the asset.
    std::ofstream(dir / "cut.qvncache", std::ios::binary) << cache.substr(0, cache.size() - 10);
    // At 64 bytes the file is longer than a header, so it is refused for its signature and not for
    // its length.
    std::ofstream(dir / "text.qvncache", std::ios::binary) << std::string(64, 'x');

    const struct {
        const char* file;
        int exitCode;
        const char* error;
    } cases[] = {
        {"old.qvncache", 2, "ERROR: QVNCache file is out of date and cannot be read.\n"},
        {"cut.qvncache", 2,
         "ERROR: Could not load QVNCache file. The file may be corrupted or may have been created by another qvnx "
         "version.\n"},
        {"text.qvncache", 1, "ERROR: Error occured when executing command pipeline: invalid signature\n"},
    };
    for (const auto& c : cases) {
        const qvntest::CliRun run = qvntest::runQvne(dir, {"-i", c.file});
        EXPECT_EQ(run.exitCode, c.exitCode) << c.file;
        EXPECT_EQ(run.err, c.error) << c.file;
    }
}

// Every image state the writer can store comes back exactly as written: the state, size,
// pixel type, pixels, colour space, name, source (its stored format included) and, for a
// decoded image, the stored channel mask.
TEST_F(CacheFileTest, ImagesComeBackInTheStateTheyWereWritten)
{
    using qvnmat::TextureImage;
    const fs::path mapPath = scratch.path() / "map.bin";
    std::ofstream(mapPath, std::ios::binary) << "never decoded here";
    // Three arbitrary bytes, not a real image. The cache carries encoded bytes along without
    // looking into them, so any content will do for the comparison.
    const auto bytes = std::make_shared<std::vector<std::uint8_t>>(std::vector<std::uint8_t>{1, 2, 3});
    const auto sourceOf = [](std::int32_t kind, std::int32_t mask, std::string format, std::string path,
                             std::shared_ptr<std::vector<std::uint8_t>> encoded) {
        TextureImage::ImageSource source;
        source.kind = kind;
        source.channelMask = mask;
        source.format = std::move(format);
        source.path = std::move(path);
        source.bytes = std::move(encoded);
        return source;
    };
    // Holds a function instead of an image, so that each image is built when its case runs, with
    // the case's name already in the trace.
    struct Case {
        const char* what;
        std::function<std::shared_ptr<TextureImage>()> make;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"unread file whose stored format is not its extension", [&] {
             auto image = std::make_shared<TextureImage>(mapPath.string(), true);
             // The file is called map.bin but its format is given as jpeg. A reader that worked
             // the format out from the extension would give another value here.
             image->setSource(sourceOf(TextureImage::ImageSource::File, 1, "jpeg", mapPath.string(), nullptr));
             return image; }},
        {"decoded image holding the alpha channel of its source", [&] {
             auto image = std::make_shared<TextureImage>(2, 3, qvnmat::RGBA8, 8);
             // 2 x 3 pixels of four bytes are 24 bytes. The filling makes lost or zeroed pixels
             // visible.
             std::memset(image->getImage().data.get(), 0x5a, 24);
             image->setColorSpace(0);
             return image; }},
        {"decoded image of no pixels", [&] {
             // A size of zero is a valid decoded state, so the reader must not take it for damage.
             return std::make_shared<TextureImage>(0, 0, qvnmat::RGB8, TextureImage::kTypeMask); }},
        {"decoded image with its encoded bytes", [&] {
             auto image = std::make_shared<TextureImage>(1, 1, qvnmat::RG16, 3);
             image->setSourceBytes(bytes, "webp", 3);
             image->setName("packed");
             return image; }},
        {"image with no source at all", [&] {
             auto image = std::make_shared<TextureImage>(1, 2, qvnmat::R8, 1);
             image->setSource(sourceOf(TextureImage::ImageSource::None, 1, "", "", nullptr));
             return image; }},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::shared_ptr<TextureImage> written = c.make();
        qvnx::Asset asset;
        qvnmat::activeSlotMaterial(asset.materialGroups.at(0))
            ->setTexture(qvnmat::BaseColor, qvnmat::makeTextureFromImage(written));
        const std::string file = path("images.qvncache");
        ASSERT_TRUE(qvnx::saveCacheFile(asset, file).ok());
        qvnx::Asset back;
        ASSERT_TRUE(qvnx::loadCacheFile(file, back).ok());
        const auto texture = qvnmat::activeSlotMaterial(back.materialGroups.at(0))->getTexture(qvnmat::BaseColor);
        ASSERT_TRUE(texture && texture->image);
        const TextureImage& read = *texture->image;
        const qvnmat::Image& was = written->heldImage();
        const qvnmat::Image& is = read.heldImage();

        EXPECT_EQ(read.getState(), written->getState());
        EXPECT_EQ(is.width, was.width);
        EXPECT_EQ(is.height, was.height);
        EXPECT_EQ(is.pixelType, was.pixelType);
        EXPECT_EQ(is.colorSpace, was.colorSpace);
        // An image whose byte count cannot be given counts as 0 bytes, which turns the comparison
        // of pixels below into one of no bytes.
        const std::size_t pixelBytes = was.pixelByteCount().value_or(0);
        // Both must have pixels or both must have none. ASSERT is needed because the comparison
        // below would otherwise follow a null pointer when just one side has data.
        ASSERT_EQ(is.data == nullptr, was.data == nullptr);
        if (was.data) {
            EXPECT_EQ(std::memcmp(is.data.get(), was.data.get(), pixelBytes), 0);
        }
        EXPECT_EQ(read.getName(), written->getName());
        EXPECT_EQ(read.getDropOpaqueAlpha(), written->getDropOpaqueAlpha());
        const TextureImage::ImageSource& source = read.getSource();
        const TextureImage::ImageSource& original = written->getSource();
        EXPECT_EQ(source.kind, original.kind);
        EXPECT_EQ(source.channelMask, original.channelMask);
        EXPECT_EQ(source.format, original.format);
        // A stored file path comes back pinned to its canonical form.
        EXPECT_EQ(source.path, original.path.empty() ? "" : fs::canonical(original.path).string());
        // A source without bytes is treated like one with an empty list, so that a null pointer on
        // either side can be compared without being followed.
        EXPECT_EQ(source.bytes ? *source.bytes : std::vector<std::uint8_t>{},
                  original.bytes ? *original.bytes : std::vector<std::uint8_t>{});
        // The mask is compared only for decoded images, whose stored mask is part of what the
        // writer promises to keep.
        if (written->getState() == TextureImage::Decoded) {
            EXPECT_EQ(read.getChannelMask(), written->getChannelMask());
        }
        EXPECT_EQ(log.err.str(), "");
    }
}
