// The exit code of a run whose input file is broken: every reader refuses a file it finds
// invalid or incomplete with result code 1, so the run ends with exit code 2 whatever the
// format, while a configuration error ends it with 1; a sound file of each format exits 0.

#include "tests/app/CliRunner.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace {

// A binary STL of one triangle, or of a header that claims more triangles than follow.
std::string binaryStl(std::uint32_t declaredTriangles, std::uint32_t writtenTriangles)
{
    // A binary STL starts with a header of 80 bytes, whose content does not matter here.
    std::string bytes(80, '\0');
    // The count is copied as it lies in memory, which matches the little-endian format on a
    // little-endian machine.
    bytes.append(reinterpret_cast<const char*>(&declaredTriangles), 4);
    // The normal comes first, then the three corners: 12 floats, 48 bytes. With the two attribute
    // bytes appended below, a triangle takes 50 bytes, so one triangle makes a file of 80 + 4 + 50
    // = 134 bytes. A declared count of 1000 would need 50084.
    const float triangle[12] = {0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0};
    for (std::uint32_t t = 0; t < writtenTriangles; ++t) {
        bytes.append(reinterpret_cast<const char*>(triangle), sizeof(triangle));
        bytes.append(2, '\0');
    }
    return bytes;
}

struct ReaderExitCase {
    const char* name;
    const char* fileName;
    // A std::string and not a C string, since the binary formats contain zero bytes.
    std::string contents;
    int exitCode;
};

// Pairs a sound file with a broken one for OBJ, PLY and STL, so that a code of 2 can be put down
// to the damage and not to the format. The CTM row has a broken file alone.
TEST(ReaderExitCodeTest, BrokenFilesOfEachReaderEndTheRunWithCodeTwo)
{
    const std::string plyHeader =
        "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
        "property float z\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n";
    // The overflowing OBJ index has twenty digits and exceeds 64 bits, whose largest unsigned
    // value is about 1.8e19. The CTM bytes are built with an explicit length of 8, because without
    // it the string would end at the first zero byte.
    const ReaderExitCase cases[] = {
        {"sound OBJ", "model.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", 0},
        {"OBJ index overflow", "model.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 99999999999999999999\n", 2},
        {"sound PLY", "model.ply", plyHeader + "0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n", 0},
        {"PLY without its data", "model.ply", plyHeader, 2},
        {"sound STL", "model.stl", binaryStl(1, 1), 0},
        {"STL shorter than its count", "model.stl", binaryStl(1000, 1), 2},
        {"CTM header only", "model.ctm", std::string("OCTM\x05\0\0\0", 8), 2},
    };
    qvntest::ScratchFolder folder{"qvn-reader-exit"};
    for (const ReaderExitCase& entry : cases) {
        qvntest::writeFile(folder.path() / entry.fileName, entry.contents);
        const qvntest::CliRun run = qvntest::runQvne(folder.path(), {"-i", entry.fileName, "-p"});
        EXPECT_EQ(run.exitCode, entry.exitCode) << entry.name << "\n" << run.err;
        if (entry.exitCode != 0) {
            EXPECT_NE(run.err.find("ERROR"), std::string::npos) << entry.name << "\n" << run.err;
        }
        // Several rows use the same file name, so the folder is emptied of the input before the
        // next row.
        std::filesystem::remove(folder.path() / entry.fileName);
    }
}

// Takes its test files from the program itself: one run exports a small model to ten files, then
// each file is cut in half and imported again.
TEST(ReaderExitCodeTest, ATruncatedFileExitsTwoInEveryFormatAndAConfigurationTypoOne)
{
    qvntest::ScratchFolder folder{"qvn-reader-truncated"};
    const std::filesystem::path dir = folder.path();
    qvntest::writeFile(dir / "model.obj", "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3\nf 1 3 4\n");
    qvntest::writeFile(dir / "export.json", R"({"export": [{"format": {"glb": {}}}, {"format": {"gltf": {}}},
        {"format": {"fbx": {}}}, {"format": {"fbx": {"preferBinaryFormat": false}}}, {"format": {"usdz": {}}},
        {"format": {"usdc": {}}}, {"format": {"usda": {}}}, {"format": {"ply": {}}}, {"format": {"stl": {}}},
        {"format": {"ctm": {}}}]})");
    const qvntest::CliRun exported = qvntest::runQvne(dir, {"-i", "model.obj", "--read_config", "export.json", "-r"});
    // The rest of the test reads the exported files, so it stops here if the export failed.
    ASSERT_EQ(exported.exitCode, 0) << exported.out << exported.err;
    // The folder names are the position in the export list, counted from 0, and the format. FBX is
    // listed twice, with default settings as 2_fbx and with the binary form switched off as 3_fbx,
    // so both are truncated.
    const char* written[] = {"0_glb/model.glb",   "1_gltf/model.gltf", "2_fbx/model.fbx",   "3_fbx/model.fbx",
                             "4_usdz/model.usdz", "5_usdc/model.usdc", "6_usda/model.usda", "7_ply/model.ply",
                             "8_stl/model.stl",   "9_ctm/model.ctm"};
    for (const char* name : written) {
        SCOPED_TRACE(name);
        const std::filesystem::path file = dir / "output" / name;
        const std::string bytes = qvntest::readFile(file);
        // With more than 40 bytes, at least 20 remain after the cut, so the reader meets a
        // truncated file and not an empty one.
        ASSERT_GT(bytes.size(), 40u);
        qvntest::writeFile(file, bytes.substr(0, bytes.size() / 2));
        // The argument is the bare file name, so the run is given the file's own folder.
        const qvntest::CliRun run = qvntest::runQvne(file.parent_path(), {"-i", file.filename().string(), "-p"});
        EXPECT_EQ(run.exitCode, 2) << run.out << run.err;
        EXPECT_NE(run.err.find("ERROR"), std::string::npos) << run.err;
    }

    // The export entry and the model are sound; the misspelt top-level key is what has to cause
    // the failure.
    qvntest::writeFile(dir / "typo.json", R"({"export": [{"format": {"glb": {}}}], "decimaton": {}})");
    const qvntest::CliRun typo = qvntest::runQvne(dir, {"-i", "model.obj", "--read_config", "typo.json", "-r"});
    EXPECT_EQ(typo.exitCode, 1) << typo.out << typo.err;
}

// One file or command line per case of the README's exit-code table, so that the table names
// what the program does.
TEST(ReaderExitCodeTest, EveryCaseOfTheReadmeTableEndsWithItsCode)
{
    qvntest::ScratchFolder folder{"qvn-readme-exit"};
    const std::filesystem::path dir = folder.path();
    qvntest::writeFile(dir / "model.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    qvntest::writeFile(dir / "glb.json", R"({"export": [{"format": {"glb": {}}}]})");
    qvntest::writeFile(dir / "typo.json", R"({"export": [{"format": {"glbb": {}}}]})");
    // Passed to -o in the table below. A folder can't be created where a plain file has the same
    // name, so writing the output fails.
    qvntest::writeFile(dir / "not-a-folder", "a file where the output folder should be\n");
    // A chain of nodes one level deeper than the hierarchy limit.
    std::string chain = R"({"asset": {"version": "2.0"}, "scene": 0, "scenes": [{"nodes": [0]}], "nodes": [)";
    const int levels = 10001;
    // Node n names n + 1 as its child and the last one is an empty object, so node 0 leads down to
    // node 10000. The test n + 1 < levels keeps the last node from naming a child that isn't
    // there.
    for (int n = 0; n < levels; ++n)
        chain += n + 1 < levels ? "{\"children\": [" + std::to_string(n + 1) + "]}," : std::string("{}");
    chain += "]}";
    qvntest::writeFile(dir / "deep.gltf", chain);
    // A scene that names a node the file does not define: the import loses it.
    qvntest::writeFile(dir / "lost.gltf",
                       R"({"asset": {"version": "2.0"}, "scene": 0, "scenes": [{"nodes": [0, 7]}], "nodes": [{}]})");
    // The header of a binary glTF, little-endian: the magic, version 2 and a total length of 0x40,
    // or 64 bytes, of which just these 12 exist. The length argument keeps the zero bytes in the
    // string.
    qvntest::writeFile(dir / "cut.glb", std::string("glTF\x02\0\0\0\x40\0\0\0", 12));

    const struct {
        const char* name;
        std::vector<std::string> arguments;
        int exitCode;
    } cases[] = {
        {"help alone", {"--help"}, 0},
        {"nothing to do", {}, 0},
        {"a sound conversion", {"-i", "model.obj", "--read_config", "glb.json", "-r"}, 0},
        {"an undeclared option", {"--frobnicate"}, 1},
        {"an input file that does not exist", {"-i", "missing.obj"}, 1},
        {"a configuration that fails validation", {"-i", "model.obj", "--read_config", "typo.json", "-r"}, 1},

        {"an output that cannot be written",
         {"-i", "model.obj", "--read_config", "glb.json", "-r", "-o", "not-a-folder"},
         1},
        {"a file the reader refuses", {"-i", "cut.glb"}, 2},
        {"a node hierarchy beyond the depth limit", {"-i", "deep.gltf"}, 2},
        {"an import that lost part of its file", {"-i", "lost.gltf"}, 2},
    };
    for (const auto& c : cases) {
        // Names the row in a failure message. The arguments could not do that, since one row has
        // none.
        SCOPED_TRACE(c.name);
        const qvntest::CliRun run = qvntest::runQvne(dir, c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
    }
}

} // namespace
