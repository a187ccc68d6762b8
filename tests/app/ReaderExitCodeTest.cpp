// The exit code of a run whose input file is broken, for the mesh readers other than glTF.
// These readers report a broken file with result code 4 (a failure with a message), so the
// run ends with exit code 1; a sound file of each format exits 0.

#include "tests/app/CliRunner.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace {

// A binary STL of one triangle, or of a header that claims more triangles than follow.
std::string binaryStl(std::uint32_t declaredTriangles, std::uint32_t writtenTriangles)
{
    std::string bytes(80, '\0');
    bytes.append(reinterpret_cast<const char*>(&declaredTriangles), 4);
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
    std::string contents;
    int exitCode;
};

TEST(ReaderExitCodeTest, BrokenFilesOfEachReaderEndTheRunWithCodeOne)
{
    const std::string plyHeader =
        "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
        "property float z\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n";
    const ReaderExitCase cases[] = {
        {"sound OBJ", "model.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", 0},
        {"OBJ index overflow", "model.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 99999999999999999999\n", 1},
        {"sound PLY", "model.ply", plyHeader + "0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n", 0},
        {"PLY without its data", "model.ply", plyHeader, 1},
        {"sound STL", "model.stl", binaryStl(1, 1), 0},
        {"STL shorter than its count", "model.stl", binaryStl(1000, 1), 1},
        {"CTM header only", "model.ctm", std::string("OCTM\x05\0\0\0", 8), 1},
    };
    qvntest::ScratchFolder folder{"qvn-reader-exit"};
    for (const ReaderExitCase& entry : cases) {
        qvntest::writeFile(folder.path() / entry.fileName, entry.contents);
        const qvntest::CliRun run = qvntest::runQvne(folder.path(), {"-i", entry.fileName, "-p"});
        EXPECT_EQ(run.exitCode, entry.exitCode) << entry.name << "\n" << run.err;
        if (entry.exitCode != 0) {
            EXPECT_NE(run.err.find("ERROR"), std::string::npos) << entry.name << "\n" << run.err;
        }
        std::filesystem::remove(folder.path() / entry.fileName);
    }
}

} // namespace
