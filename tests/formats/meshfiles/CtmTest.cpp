/*
 * Checks reading and writing of OpenCTM files with the OpenCTM library as the independent partner:
 * it makes the files that the importer reads and reads back the files that the exporter writes.
 * Most data is one square of four vertices and two triangles, so expected arrays can be written
 * out in full. The refusal tests build headers by hand or alter bytes of library-made files, and
 * tell the importer's own checks from library errors by the text in the log. That log is shared
 * within a test, so it is cleared before a step whose messages are checked on their own.
 */
#include "formats/CtmFormat.h"
#include "formats/FileFormats.h"
#include "tests/formats/meshfiles/MeshFileTestSupport.h"
#include "tests/support/Mutations.h"

#include <gmock/gmock.h>

#include <openctm.h>

namespace meshfiles_test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// A map to add to a file made by the tests.
struct MapSpec {
    std::string name;
    std::string fileName; // UV maps only
    // Two floats per vertex for a UV map and four for an attribute map, so 8 or 16 for the square.
    // The library gets a bare pointer without a length, so a shorter list would be read past its
    // end.
    std::vector<float> values;
};

// Writes a file of the square with the given maps through the library, by the raw method
// unless another is given.
void writeCtmFile(const fs::path& path, const std::vector<MapSpec>& uvMaps, const std::vector<MapSpec>& attributeMaps,
                  bool normals = true, CTMenum method = CTM_METHOD_RAW)
{
    // The corners run around the unit square, and the triangles 0 1 2 and 0 2 3 share its
    // diagonal.
    const std::vector<float> vertices = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    const std::vector<CTMuint> indices = {0, 1, 2, 0, 2, 3};
    const std::vector<float> normalValues = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
    // The order matters: defining the mesh sets the vertex count by which the maps are read, so
    // maps come after it. The library keeps pointers to the caller's arrays, which therefore have
    // to live until the save is done.
    CTMcontext context = ctmNewContext(CTM_EXPORT);
    ctmCompressionMethod(context, method);
    ctmDefineMesh(context, vertices.data(), 4, indices.data(), 2, normals ? normalValues.data() : nullptr);
    for (const MapSpec& map : uvMaps)
        ctmAddUVMap(context, map.values.data(), map.name.c_str(),
                    map.fileName.empty() ? nullptr : map.fileName.c_str());
    for (const MapSpec& map : attributeMaps)
        ctmAddAttribMap(context, map.values.data(), map.name.c_str());
    ctmSave(context, path.c_str());
    // An error stays in the context until it is asked for, so this one check also covers the calls
    // before the save.
    EXPECT_EQ(ctmGetError(context), CTM_NONE);
    ctmFreeContext(context);
}

// What the library reads from a written file.
struct CtmContents {
    std::vector<float> vertices;
    std::vector<CTMuint> indices;
    std::vector<float> normals;
    std::vector<float> uvs;
    // Counts all maps of the file, while the coordinates, name and file name here are those of the
    // first one.
    CTMuint uvMaps = 0;
    std::string uvName;
    std::string uvFile;
    std::string comment;
};

// Loads with the library and not with the importer under test, so a mistake shared by our reader
// and writer would still show.
CtmContents readCtmFile(const fs::path& path)
{
    CtmContents contents;
    CTMcontext context = ctmNewContext(CTM_IMPORT);
    ctmLoad(context, path.c_str());
    EXPECT_EQ(ctmGetError(context), CTM_NONE);
    const CTMuint v = ctmGetInteger(context, CTM_VERTEX_COUNT);
    const CTMuint t = ctmGetInteger(context, CTM_TRIANGLE_COUNT);
    // The arrays belong to the context and are gone once it is freed, so they are copied here.
    // Three values per vertex make 12 floats for the square; the UVs below take two, so 8.
    if (const CTMfloat* p = ctmGetFloatArray(context, CTM_VERTICES))
        contents.vertices.assign(p, p + 3 * v);
    if (const CTMuint* p = ctmGetIntegerArray(context, CTM_INDICES))
        contents.indices.assign(p, p + 3 * t);
    if (ctmGetInteger(context, CTM_HAS_NORMALS))
        if (const CTMfloat* p = ctmGetFloatArray(context, CTM_NORMALS))
            contents.normals.assign(p, p + 3 * v);
    contents.uvMaps = ctmGetInteger(context, CTM_UV_MAP_COUNT);
    if (contents.uvMaps > 0) {
        if (const CTMfloat* p = ctmGetFloatArray(context, CTM_UV_MAP_1))
            contents.uvs.assign(p, p + 2 * v);
        // The library may return null for a string, which std::string must not be built from.
        if (const char* name = ctmGetUVMapString(context, CTM_UV_MAP_1, CTM_NAME))
            contents.uvName = name;
        if (const char* file = ctmGetUVMapString(context, CTM_UV_MAP_1, CTM_FILE_NAME))
            contents.uvFile = file;
    }
    if (const char* comment = ctmGetString(context, CTM_FILE_COMMENT))
        contents.comment = comment;
    ctmFreeContext(context);
    return contents;
}

// Each test gets fresh export settings and an empty asset to import into. The write helper puts
// its result in the test folder, where out() finds it for reading back.
class CtmTest : public MeshFileTest {
protected:
    CtmTest() { entry = exportEntry<kCtmAlternative>(); }
    // Reaches into the CTM alternative of the entry, so it is meant for tests that have not
    // replaced the entry with another format's.
    qvnx::settings::SCtmExport& ctm() { return entry.format.get<kCtmAlternative>().ctm; }

    qvn::Result write(qvnx::Asset& asset)
    {
        qvnx::FileFormat_CTM format;
        // The output name goes in without its extension, which is a separate argument; together
        // they make the "out.ctm" that out() returns.
        return format.write(asset, folder.path().string(), (folder.path() / "out").string(), "ctm", entry, metrics);
    }
    fs::path out() const { return folder.path() / "out.ctm"; }

    // The square with per-vertex normals and UVs indexed like the positions.
    static std::shared_ptr<qvnx::Asset> square()
    {
        auto asset = squareAsset();
        qvnx::Mesh& mesh = *asset->meshes[0];
        mesh.normals.vector() = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
        // CTM has one index per corner for all attributes. Sharing the list means the four
        // vertices need no splitting on export; tests that want splitting replace these indices.
        mesh.normalIndices = mesh.positionIndices;
        mesh.addUvSet();
        mesh.getUvSet(0)->vector() = {0, 0, 1, 0, 1, 1, 0, 1};
        *mesh.getUvIndexSet(0) = mesh.positionIndices;
        return asset;
    }

    qvnx::settings::SExport entry;
    // Tests that import in a loop assign a new asset first, so that what they look at comes from
    // the latest file and not from the one before.
    qvnx::Asset asset;
};

// The same numbers as the x and y of the square's corners, in the same order.
const std::vector<float> kUvs = {0, 0, 1, 0, 1, 1, 0, 1};
// Differs from the first set at every vertex, so taking the second map by mistake would show.
const std::vector<float> kOtherUvs = {0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5};
// RGBA for each of the four vertices. The last alpha is 0.5, so a reader that filled in full
// opacity would be noticed, and all values are exact as floats.
const std::vector<float> kColours = {1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 1, 1, 1, 1, 0.5};
const std::vector<float> kZeros(16, 0.0f);

// Of two UV maps the first is kept, and neither the extra map nor a texture that cannot be found
// makes the import fail; both end as warnings.
TEST_F(CtmTest, ReadsPositionsNormalsAndTheFirstOfTwoUvMaps)
{
    writeCtmFile(file("in.ctm"), {{"first", "missing.png", kUvs}, {"second", "", kOtherUvs}}, {});
    const std::string path = file("in.ctm").string();
    ASSERT_TRUE(qvnx::importCtm(path, asset)) << log.err.str();
    const qvnx::Mesh& mesh = *asset.meshes.at(0);
    EXPECT_THAT(mesh.positions->vector(), ElementsAre(0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0));
    EXPECT_THAT(mesh.positionIndices.vector(), ElementsAre(0, 1, 2, 0, 2, 3));
    EXPECT_EQ(mesh.normals.size(), 12u);
    // The file has a single index list, so the importer is expected to give normals and UVs the
    // same indices as the positions.
    EXPECT_EQ(mesh.normalIndices.vector(), mesh.positionIndices.vector());
    ASSERT_EQ(mesh.getNumUvSets(), 1u);
    EXPECT_THAT(mesh.getUvSet(0)->vector(), ElementsAre(0, 0, 1, 0, 1, 1, 0, 1));
    EXPECT_EQ(mesh.getUvIndexSet(0)->vector(), mesh.positionIndices.vector());
    EXPECT_TRUE(mesh.colors.empty());
    // The missing texture leaves the UVs without a texture.
    EXPECT_EQ(gltfOf(asset, 0)->getTextureInstance(qvnmat::BaseColor), nullptr);
    const std::string warning = "WARNING: You are attempting to load an OpenCTM file with multiple UV maps, that "
                                "feature is not yet supported, all UV maps and textures beyond the first will be "
                                "ignored.\n";
    // The folder part keeps its final slash: a path such as "/a/in.ctm" gives "/a/" and then the
    // texture name. The texture is thus looked for beside the model file.
    const std::string skipped = "WARNING: Skipping texture file '" + path.substr(0, path.find_last_of('/') + 1) +
                                "missing.png' of an unnamed material: the file is missing.\n";
    // The comparison covers the whole log, so the order is checked too: first the extra UV map,
    // then the missing texture.
    EXPECT_EQ(log.warn.str(), warning + skipped);
    ASSERT_EQ(asset.rootNode.children.size(), 1u);
    // The node is named by the full path as it was passed in, not by the bare file name.
    EXPECT_EQ(asset.rootNode.children[0].name, path);
    EXPECT_EQ(asset.rootNode.children[0].mesh, 0);
}

// The name decides, with its exact case, and not the position. In the first case the two maps in
// front hold zeros, so taking the first map would give wrong colours.
TEST_F(CtmTest, ColoursComeFromTheMapNamedColorOnly)
{
    struct Case {
        const char* name;
        std::vector<MapSpec> maps;
        bool coloured;
    };
    const std::vector<Case> cases = {
        {"third map named Color", {{"a", "", kZeros}, {"b", "", kZeros}, {"Color", "", kColours}}, true},
        {"lower-case color is ignored", {{"color", "", kColours}}, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        asset = qvnx::Asset();
        // Written without normals, which lets the loop also check that the importer leaves the
        // normal list empty instead of making one up.
        writeCtmFile(file("c.ctm"), {}, test.maps, false);
        ASSERT_TRUE(qvnx::importCtm(file("c.ctm").string(), asset)) << log.err.str();
        const qvnx::Mesh& mesh = *asset.meshes.at(0);
        EXPECT_TRUE(mesh.normals.empty());
        if (test.coloured)
            EXPECT_THAT(mesh.colors.vector(), ElementsAre(1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 1, 1, 1, 1, 0.5));
        else
            EXPECT_TRUE(mesh.colors.empty());
    }
}

TEST_F(CtmTest, UvMapFileNameSuppliesTheBaseColorTexture)
{
    // The same picture name exists in the folder and in its subfolder, so both the bare name and
    // the one with a folder have a file to find.
    writePngFile(folder.path(), "skin");
    fs::create_directories(folder.path() / "maps");
    writePngFile(folder.path() / "maps", "skin");
    // A name written on Windows is found with its backslashes taken as folder separators.
    for (const std::string name : {"skin.png", "maps\\skin.png"}) {
        SCOPED_TRACE(name);
        asset = qvnx::Asset();
        writeCtmFile(file("t.ctm"), {{"baseColor", name, kUvs}}, {});
        // Emptied so that the groups found afterwards are those the import added; the last one is
        // then the material of this file.
        asset.materialGroups.clear();
        ASSERT_TRUE(qvnx::importCtm(file("t.ctm").string(), asset)) << log.err.str();
        ASSERT_FALSE(asset.materialGroups.empty());
        const auto instance = gltfOf(asset, asset.materialGroups.size() - 1)->getTextureInstance(qvnmat::BaseColor);
        ASSERT_NE(instance, nullptr);
        ASSERT_NE(instance->texture, nullptr);
        EXPECT_EQ(instance->getTexCoord(), 0);
        EXPECT_FALSE(instance->hasTransform());
        // A texture that was not found would leave a warning, so the empty log confirms that both
        // spellings led to a file.
        EXPECT_EQ(log.warn.str(), "");
    }
}

// Two failures that the library itself reports: a file that cannot be opened and one that does not
// start with the format's mark. The result carries a general message, while the log names the
// library's error.
TEST_F(CtmTest, ReadFailures)
{
    const std::string missing = file("absent.ctm").string();
    qvnx::FileFormat_CTM format;
    const qvn::Result result = format.read(missing, asset);
    EXPECT_FALSE(result.ok());
    EXPECT_EQ(result.messageText(), "Reading file failed for unknown reason.");
    EXPECT_EQ(log.err.str(), "ERROR: OpenCTM read error occured: 'CTM_FILE_ERROR'\n");

    writeText(file("junk.ctm"), "not an OpenCTM file at all, just some words");
    // Removes the first failure's text, so the next check sees what the junk file caused.
    log.err.str("");
    EXPECT_FALSE(qvnx::importCtm(file("junk.ctm").string(), asset));
    EXPECT_THAT(log.err.str(), HasSubstr("ERROR: OpenCTM read error occured: 'CTM_BAD_FORMAT'"));
}

// The fixed header of a file with the given method and counts; the body is left to the caller.
std::string ctmHeaderBytes(const char* method, std::uint32_t vertices, std::uint32_t triangles, std::uint32_t uvMaps,
                           std::uint32_t attributeMaps, std::uint32_t commentBytes = 0)
{
    // The header is 36 bytes: the mark, the format version and the method take four each, followed
    // by six count words. Test bodies are sized on top of that, so 189 further bytes make the 225
    // named in a case below.
    std::string header("OCTM", 4);
    // Writes the low byte first, so 5 becomes the bytes 05 00 00 00, whatever the byte order of
    // the machine.
    auto put = [&header](std::uint32_t v) {
        for (int k = 0; k < 4; ++k)
            header.push_back(static_cast<char>(v >> (8 * k)));
    };
    put(5);
    // Three letters and a zero byte make one four-byte word, as in "RAW" with its terminator.
    header.append(method, 3);
    header.push_back('\0');
    // The fifth word holds the flags; 0 declares no normals, so bodies built for this header have
    // no normal section.
    for (std::uint32_t value : {vertices, triangles, uvMaps, attributeMaps, 0u, commentBytes})
        put(value);
    return header;
}

// A copy of the bytes with the little-endian word at the offset replaced.
std::string withWord(std::string bytes, std::size_t offset, std::uint32_t value)
{
    // Access through at() throws for an offset outside the text, so a wrong offset ends the test
    // instead of changing memory elsewhere.
    for (int k = 0; k < 4; ++k)
        bytes.at(offset + k) = static_cast<char>(value >> (8 * k));
    return bytes;
}

// The declared numbers are weighed against the file's size and a memory limit before the library
// sees the file, since it would otherwise allocate and read by them. The cases cover map counts,
// vertex counts, the comment length, a packed size and a name length.
TEST_F(CtmTest, CountsAndLengthsBeyondTheFileOrTheBudgetAreRefusedBeforeLoading)
{
    // A compressed file of the library's own, and the offsets of lengths in its body.
    writeCtmFile(file("mg1.ctm"), {{"baseColor", "skin.png", kUvs}}, {}, true, CTM_METHOD_MG1);
    const std::string mg1 = readBytes(file("mg1.ctm"));
    // In this method the size of the packed block comes directly after the tag, and in the UV
    // section the length of the map's name does. These are the words that two cases overwrite.
    const std::size_t indexBlock = mg1.find("INDX") + 4;
    const std::size_t uvName = mg1.find("TEXC") + 4;
    // A tag that is not found would make the sums above wrap round to a small offset, so both tags
    // are confirmed before the offsets are used.
    ASSERT_NE(mg1.find("INDX"), std::string::npos);
    ASSERT_NE(mg1.find("TEXC"), std::string::npos);
    struct Case {
        const char* name;
        std::string bytes;
        std::uint64_t sparseSize; // the file is extended to this size without writing, when not 0
        const char* message;
    };
    // The cases keep pointers into these two strings, so they have to outlive the table and stay
    // unchanged.
    const std::string fileHolds = "declares more data than the file holds";
    // For raw arrays the stored size is known: two billion vertices of 12 bytes need 24 GB, far
    // more than a file of 100 bytes. Packed arrays may be much smaller than their content, so the
    // same count under MG1 is stopped by the memory limit instead.
    const std::string memoryLimit = "declares more data than the memory limit allows";
    // clang-format off
    const std::vector<Case> cases = {
        {"33 million UV maps of 4 vertices in 225 bytes",
         ctmHeaderBytes("MG1", 4, 2, 33000000, 0) + std::string(189, '\0'), 0, fileHolds.c_str()},
        {"4 billion attribute maps", ctmHeaderBytes("MG2", 4, 2, 0, 0xffffffffu) + std::string(189, '\0'), 0,
         fileHolds.c_str()},
        {"raw arrays of two billion vertices", ctmHeaderBytes("RAW", 2000000000, 1, 0, 0) + std::string(64, '\0'), 0,
         fileHolds.c_str()},
        {"raw UV maps one value short", ctmHeaderBytes("RAW", 4, 2, 2, 0) + std::string(4 + 24 + 4 + 48 + 2 * (12 + 32) - 1, '\0'),
         0, fileHolds.c_str()},
        {"a comment longer than the file", ctmHeaderBytes("MG1", 4, 2, 0, 0, 1000000) + std::string(189, '\0'), 0,
         fileHolds.c_str()},
        {"compressed arrays of two billion vertices", ctmHeaderBytes("MG1", 2000000000, 1, 0, 0) + std::string(64, '\0'),
         0, memoryLimit.c_str()},
        {"a packed block larger than the file", withWord(mg1, indexBlock, 0xffffff00u), 0, fileHolds.c_str()},
        {"a map name longer than the file", withWord(mg1, uvName, 0x7fffffffu), 0, fileHolds.c_str()},
        {"shorter than its header", std::string("OCTM\x05\0\0\0RAW", 11), 0, "is too short to hold its header"},
        {"a thousand UV maps of 300000 vertices", ctmHeaderBytes("MG1", 300000, 1, 1000, 0), 40000, memoryLimit.c_str()},
    };
    // clang-format on
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        log.err.str("");
        asset = qvnx::Asset();
        writeText(file("counts.ctm"), test.bytes);
        // The grown file has room for the thousand map sections, so the size check lets it
        // through. Their coordinates would unpack to 1000 x 300000 x 8 bytes, 2.4 GB, and that
        // meets the memory limit.
        if (test.sparseSize != 0)
            fs::resize_file(file("counts.ctm"), test.sparseSize);
        EXPECT_FALSE(qvnx::importCtm(file("counts.ctm").string(), asset));
        EXPECT_THAT(log.err.str(), HasSubstr(test.message));
        // A library error in the log would mean that the file had reached the library, so its
        // absence shows that the refusal came first.
        EXPECT_THAT(log.err.str(), Not(HasSubstr("OpenCTM read error")));
        // A refused file must not leave a half-built mesh in the caller's asset.
        EXPECT_TRUE(asset.meshes.empty());
    }

    // A file the library wrote, with two UV maps and an attribute map, passes the check.
    const std::vector<MapSpec> twoMaps = {{"a", "", kUvs}, {"b", "", kOtherUvs}};
    // Raw arrays leave no spare bytes in the file, so a check that counted even one byte too many
    // would refuse this one.
    writeCtmFile(file("exact.ctm"), twoMaps, {{"Color", "", kColours}});
    log.err.str("");
    EXPECT_TRUE(qvnx::importCtm(file("exact.ctm").string(), asset)) << log.err.str();
}

// Here the counts are right and the damage is inside the sections: packed bytes that do not
// unpack, or a tag that is not the expected one. Both have to be found before the library decodes
// anything.
TEST_F(CtmTest, DamagedSectionsAreRefusedBeforeTheLibraryReadsThem)
{
    writeCtmFile(file("mg1.ctm"), {{"baseColor", "", kUvs}}, {{"Color", "", kColours}}, true, CTM_METHOD_MG1);
    writeCtmFile(file("mg2.ctm"), {{"baseColor", "", kUvs}}, {}, true, CTM_METHOD_MG2);
    writeCtmFile(file("raw.ctm"), {}, {}, true, CTM_METHOD_RAW);
    const std::string mg1 = readBytes(file("mg1.ctm"));
    const std::string mg2 = readBytes(file("mg2.ctm"));
    const std::string raw = readBytes(file("raw.ctm"));
    // The cast to unsigned char matters: a byte of 0x80 or more would otherwise be sign-extended
    // and set the higher bits of the word.
    auto wordAt = [](const std::string& bytes, std::size_t at) {
        std::uint32_t value = 0;
        for (int k = 0; k < 4; ++k)
            value |= std::uint32_t{static_cast<unsigned char>(bytes.at(at + k))} << (8 * k);
        return value;
    };
    // The packed bytes of a block (after its tag, the section's names and further bytes, its
    // size word and five property bytes) made into ones the decoder cannot unpack, the size kept.
    auto damagedBlock = [&](std::string bytes, const char* tag, int names = 0, std::size_t further = 0) {
        // Steps from the tag to the size word. For the MG2 UV map that is the tag, then 4 + 9 for
        // "baseColor", 4 for the empty file name and the 4 further bytes; for the colour map it is
        // the tag and 4 + 5 for "Color".
        std::size_t at = bytes.find(tag) + 4;
        for (int n = 0; n < names; ++n)
            at += 4 + wordAt(bytes, at);
        at += further;
        const std::uint32_t size = wordAt(bytes, at);
        // The nine bytes skipped are the size word and the five property bytes. As both stay
        // intact, the block still fits the file and only the unpacking can fail.
        for (std::size_t i = at + 9; i < at + 9 + size; ++i)
            bytes.at(i) = '\xff';
        return bytes;
    };
    // The new tag has four letters like the old one, so the later sections keep their offsets and
    // the tag is the only thing wrong.
    auto renamed = [](std::string bytes, const char* tag, const char* other) {
        bytes.replace(bytes.find(tag), 4, other);
        return bytes;
    };
    const struct {
        const char* name;
        std::string bytes;
        const char* message;
    } cases[] = {
        {"MG1 indices", damagedBlock(mg1, "INDX"), "holds a packed block that does not unpack to its array"},
        {"MG1 colours", damagedBlock(mg1, "ATTR", 1), "holds a packed block that does not unpack to its array"},
        {"MG2 grid indices", damagedBlock(mg2, "GIDX"), "holds a packed block that does not unpack to its array"},
        {"MG2 UV map", damagedBlock(mg2, "TEXC", 2, 4), "holds a packed block that does not unpack to its array"},
        {"MG1 vertices under another tag", renamed(mg1, "VERT", "VERX"), "has no VERT section where one must stand"},
        {"RAW normals under another tag", renamed(raw, "NORM", "MROM"), "has no NORM section where one must stand"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeText(file("damaged.ctm"), c.bytes);
        log.err.str("");
        qvnx::Asset damaged;
        EXPECT_FALSE(qvnx::importCtm(file("damaged.ctm").string(), damaged));
        EXPECT_THAT(log.err.str(), HasSubstr(c.message));
        // As above, the refusal has to come from the importer's check and not from the library.
        EXPECT_THAT(log.err.str(), Not(HasSubstr("OpenCTM read error")));
    }
    // The undamaged originals must still load, which ties each refusal above to the damage and not
    // to the fixture.
    for (const char* name : {"mg1.ctm", "mg2.ctm", "raw.ctm"}) {
        qvnx::Asset whole;
        EXPECT_TRUE(qvnx::importCtm(file(name).string(), whole)) << name << ": " << log.err.str();
    }
}

// Damaged copies of small files of each method, with normals, a textured UV map and a colour
// map: each import fails with a message or gives an asset that passes the import checks, and
// the sanitizers see no crash, overflow or leak.
TEST_F(CtmTest, DamagedFilesOfEachMethodFailCleanly)
{
    // The picture exists, so a mutant whose file name is still intact goes on into the texture
    // loading as well.
    writePngFile(folder.path(), "skin");
    // Each method has its own fixed seed, and the trace below names method and mutant, which
    // together point to the bytes of a failing case.
    const std::vector<std::pair<CTMenum, std::uint32_t>> methods = {
        {CTM_METHOD_RAW, 11u}, {CTM_METHOD_MG1, 12u}, {CTM_METHOD_MG2, 13u}};
    for (const auto& [method, seed] : methods) {
        writeCtmFile(file("fixture.ctm"), {{"baseColor", "skin.png", kUvs}}, {{"Color", "", kColours}}, true, method);
        const std::string fixture = readBytes(file("fixture.ctm"));
        const std::vector<std::string> mutants = qvntest::mutations(fixture, 120, seed);
        for (std::size_t i = 0; i < mutants.size(); ++i) {
            SCOPED_TRACE("method " + std::to_string(method) + ", mutant " + std::to_string(i));
            writeText(file("mutant.ctm"), mutants[i]);
            log.err.str("");
            qvnx::Asset damaged;
            const qvn::Result result = qvnx::FileFormat_CTM().importFile(file("mutant.ctm").string(), damaged, metrics);
            // Either outcome is accepted, since some changes leave a readable file. What is not
            // accepted is a failure without a message.
            if (!result.ok()) {
                EXPECT_FALSE(result.messageText().empty());
            }
        }
    }
}

// The square does have UVs, but without materials there is no texture for them to serve, so they
// are left out of the file, and the warning about materials stays away too.
TEST_F(CtmTest, WritesGeometryAndCommentWithoutUvMapWhenThereAreNoMaterials)
{
    auto source = square();
    source->materialGroups.clear();
    ASSERT_TRUE(write(*source).ok()) << log.err.str();
    const CtmContents contents = readCtmFile(out());
    EXPECT_EQ(contents.vertices.size(), 12u);
    EXPECT_EQ(contents.indices.size(), 6u);
    EXPECT_EQ(contents.normals.size(), 12u);
    EXPECT_EQ(contents.uvMaps, 0u);
    EXPECT_EQ(contents.comment, "Created with Quorvane 3D Processor.");
    EXPECT_EQ(log.warn.str(), "");

    // Our reader gives the same triangles.
    ASSERT_TRUE(qvnx::importCtm(out().string(), asset));
    const qvnx::Mesh& mesh = *asset.meshes.at(0);
    // Compares the position of each corner and not the index lists, so the writer is free to
    // number the vertices differently. The triangles and their corners have to keep their order.
    for (std::size_t c = 0; c < 6; ++c)
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ((*mesh.positions)[3 * mesh.positionIndices[c] + k],
                      (*source->meshes[0]->positions)[3 * source->meshes[0]->positionIndices[c] + k]);
}

// The UV map depends on a texture file really being written, not on the mesh having UVs. The
// warning about materials comes in any case where a material exists, with or without a texture.
TEST_F(CtmTest, MaterialsGiveTheWarningAndAUvMapOnlyWithAWrittenTexture)
{
    const std::string warning = "WARNING: You are exporting a model with material(s) as a .ctm file. This format "
                                "does not support materials. Export is limited to UV map + base color texture of "
                                "first material.\n";
    {
        SCOPED_TRACE("texture limit 0");
        // A limit of 0 means that the texture is not written, so the material has a base colour
        // texture and the file still gets no UV map.
        ctm().defaultMaterial.maxTexResolution.default_.value = 0;
        auto source = square();
        gltfOf(*source, 0)->setTexture(qvnmat::BaseColor, solidTexture(4, 4, false), 0, {});
        ASSERT_TRUE(write(*source).ok()) << log.err.str();
        EXPECT_EQ(log.warn.str(), warning);
        EXPECT_EQ(readCtmFile(out()).uvMaps, 0u);
    }
    {
        SCOPED_TRACE("no texture on the first material");
        log.warn.str("");
        // Lifts the limit of the first block again, so that here the missing texture is the sole
        // reason for having no UV map.
        ctm().defaultMaterial.maxTexResolution.default_.value = 16384;
        ASSERT_TRUE(write(*square()).ok());
        EXPECT_EQ(log.warn.str(), warning);
        EXPECT_EQ(readCtmFile(out()).uvMaps, 0u);
    }
    {
        SCOPED_TRACE("a written texture");
        auto source = square();
        gltfOf(*source, 0)->setTexture(qvnmat::BaseColor, solidTexture(4, 4, false), 0, {});
        ASSERT_TRUE(write(*source).ok()) << log.err.str();
        const CtmContents contents = readCtmFile(out());
        EXPECT_EQ(contents.uvMaps, 1u);
        EXPECT_EQ(contents.uvName, "baseColor");
        EXPECT_THAT(contents.uvs, ElementsAre(0, 0, 1, 0, 1, 1, 0, 1));
        // The map stores the name relative to the folder of the model, which is why it is joined
        // to the folder before the check.
        EXPECT_TRUE(fs::exists(folder.path() / contents.uvFile)) << contents.uvFile;
        // And it comes back as the texture of the read asset.
        ASSERT_TRUE(qvnx::importCtm(out().string(), asset));
        EXPECT_NE(gltfOf(asset, asset.materialGroups.size() - 1)->getTextureInstance(qvnmat::BaseColor), nullptr);
    }
}

// A CTM vertex has one position and one normal, so corners that pair them differently need their
// own vertices or a new order of the normals before the arrays can be written.
TEST_F(CtmTest, NormalsWithTheirOwnIndicesAreUnifiedBeforeWriting)
{
    {
        SCOPED_TRACE("per-corner normals");
        auto source = square();
        qvnx::Mesh& mesh = *source->meshes[0];
        // The first triangle points along z and the second along y. The corners at positions 0 and
        // 2 thus need two normals each, the six pairs are all different, and six vertices of three
        // floats make 18 values.
        mesh.normals.vector() = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 1, 0, 0, 1, 0, 0, 1, 0};
        mesh.normalIndices.vector() = {0, 1, 2, 3, 4, 5};
        source->materialGroups.clear();
        ASSERT_TRUE(write(*source).ok()) << log.err.str();
        const CtmContents contents = readCtmFile(out());
        EXPECT_EQ(contents.vertices.size(), 18u);
        EXPECT_EQ(contents.normals.size(), 18u);
    }
    {
        SCOPED_TRACE("as many normals as positions, indexed otherwise");
        // Equal counts are the trap here: a writer that compared sizes alone would take normals by
        // position index. Position 0 goes with normal 3, 1 with 2, 2 with 1 and 3 with 0, so four
        // vertices would still do and a count could not reveal the mix-up.
        const std::vector<std::array<float, 3>> normals = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {-1, 0, 0}};
        auto source = square();
        qvnx::Mesh& mesh = *source->meshes[0];
        mesh.normals.vector().clear();
        for (const auto& n : normals)
            mesh.normals.vector().insert(mesh.normals.vector().end(), n.begin(), n.end());
        mesh.normalIndices.vector() = {3, 2, 1, 3, 1, 0};
        // Copied before the write, which gets the asset by non-const reference and may change its
        // arrays.
        const std::vector<std::uint32_t> normalOfCorner = mesh.normalIndices.vector();
        const std::vector<std::uint32_t> positionOfCorner = mesh.positionIndices.vector();
        const std::vector<double> positions = mesh.positions->vector();
        source->materialGroups.clear();
        ASSERT_TRUE(write(*source).ok()) << log.err.str();
        const CtmContents contents = readCtmFile(out());
        ASSERT_EQ(contents.indices.size(), 6u);
        ASSERT_EQ(contents.normals.size(), contents.vertices.size());
        for (std::size_t c = 0; c < 6; ++c) {
            SCOPED_TRACE(c);
            // The vertex the file uses for this corner. Looking up by corner holds however the
            // writer numbered or split the vertices. For corner 0 it expects position 0 with
            // normal 3, the one along negative x.
            const CTMuint v = contents.indices[c];
            for (int k = 0; k < 3; ++k) {
                EXPECT_EQ(contents.vertices[3 * v + k], positions[3 * positionOfCorner[c] + k]);
                EXPECT_EQ(contents.normals[3 * v + k], normals[normalOfCorner[c]][k]);
            }
        }
    }
}

// Covers three things: a scaling factor that is not applied, a second mesh that is dropped with a
// warning, and an entry that holds another format's settings.
TEST_F(CtmTest, WriteSettingsAndFlattening)
{
    settings->scaling = 2.0;
    // The hook adds a triangle mesh to the flattened asset, so the writer meets two meshes there.
    // Only the square may be written, as its unchanged positions below show.
    flattening->change = [](qvnx::Asset& flat) { flat.meshes.push_back(formats_test::triangleMesh()); };
    auto source = square();
    source->materialGroups.clear();
    ASSERT_TRUE(write(*source).ok()) << log.err.str();
    // The CTM writer leaves the scaling factor alone.
    EXPECT_EQ(flattening->rootScale, Eigen::Vector3d(1, 1, 1));
    EXPECT_THAT(log.warn.str(), HasSubstr("1 mesh was left out"));
    EXPECT_THAT(readCtmFile(out()).vertices, ElementsAre(0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0));

    // The entry now holds PLY settings while the CTM writer is still called, so it cannot get its
    // own and must fail. The result has the general message and the log the reason.
    entry = exportEntry<kPlyAlternative>();
    log.err.str("");
    const qvn::Result result = write(*square());
    EXPECT_FALSE(result.ok());
    EXPECT_EQ(result.messageText(), "Writing file failed for unknown reason.");
    EXPECT_EQ(log.err.str(), "ERROR: Missing format specific settings\n");
}

TEST_F(CtmTest, LibraryErrorsWhileWritingAreReported)
{
    auto source = square();
    source->materialGroups.clear();
    // The square has vertices 0 to 3, so 9 points outside. The normals and UVs get the same list
    // below, so that all three agree and no splitting is called for.
    source->meshes[0]->positionIndices.vector() = {0, 1, 9, 0, 2, 3};
    source->meshes[0]->normalIndices = source->meshes[0]->positionIndices;
    source->meshes[0]->getUvIndexSet(0)->vector() = {0, 1, 9, 0, 2, 3};
    // Switched off so that no reordering of the triangles has to work with the bad index before
    // the library gets to judge it.
    entry.optimizeFaceOrder.value = false;
    EXPECT_FALSE(write(*source).ok());
    EXPECT_THAT(log.err.str(), HasSubstr("ERROR: OpenCTM write error occured: '"));
}

} // namespace
} // namespace meshfiles_test
