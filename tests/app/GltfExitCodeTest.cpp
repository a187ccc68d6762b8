// The exit code of a run whose glTF input is broken. The glTF reader refuses a broken file
// as invalid input (result code 1), as every reader does, so such a run ends with exit code
// 2; a sound file still exits 0.

#include "tests/app/CliRunner.h"
#include "tests/formats/gltf/GltfTestSupport.h"

#include <functional>

namespace {

using gltf_test::DocumentBuilder;
using gltf_test::json;

struct GltfExitCase {
    const char* name;
    std::function<void(json&)> spoil;
    int exitCode;
    std::string errorText;
};

TEST(GltfExitCodeTest, BrokenGeometryEndsTheRunWithItsCode)
{
    const GltfExitCase cases[] = {
        {"sound", [](json&) {}, 0, ""},
        {"index out of range",
         [](json& doc) {
             doc["accessors"][0]["count"] = 2;
             doc["bufferViews"][0]["byteLength"] = 24;
         },
         2, "Cannot load glTF model: vertex index out of range."},
        {"count of 2^31", [](json& doc) { doc["accessors"][0]["count"] = 2147483648u; }, 2,
         "Failed to load GLB file: Cannot load GLTF: accessors[0] reaches past the end of bufferViews[0]."},
        {"positions of two components", [](json& doc) { doc["accessors"][0]["type"] = "VEC2"; }, 2,
         "Cannot load glTF model: positions must be of type VEC3."},
    };
    qvntest::ScratchFolder folder{"qvn-gltf-exit"};
    for (const GltfExitCase& entry : cases) {
        DocumentBuilder builder;
        builder.triangle();
        entry.spoil(builder.doc);
        gltf_test::writeBytes(folder.path() / "model.glb", builder.glb());
        const qvntest::CliRun run = qvntest::runQvne(folder.path(), {"-i", "model.glb", "-p"});
        EXPECT_EQ(run.exitCode, entry.exitCode) << entry.name << "\n" << run.err;
        EXPECT_NE(run.err.find(entry.errorText), std::string::npos) << entry.name << "\n" << run.err;
    }
}

} // namespace

// A scaling that puts the node transform beyond what a 32-bit float holds fails the export
// and the run; no file is left that glTF readers would refuse.
TEST(GltfExitCodeTest, ScalingNoFloatHoldsFailsTheRun)
{
    qvntest::ScratchFolder folder{"qvn-gltf-scale"};
    DocumentBuilder builder;
    builder.triangle();
    gltf_test::writeBytes(folder.path() / "model.glb", builder.glb());
    for (const char* factor : {"1e37", "1e308"}) {
        const bool fits = std::string(factor) == "1e37";
        qvntest::writeFile(folder.path() / "scale.json", std::string(R"({"3dEdit":{"modelEdit":{"scalingFactor":)") +
                                                             factor + R"(}},"export":[{"format":{"glb":{}}}]})");
        const qvntest::CliRun run =
            qvntest::runQvne(folder.path(), {"-i", "model.glb", "--read_config", "scale.json", "-r", "-o", "out"});
        EXPECT_EQ(run.exitCode, fits ? 0 : 1) << factor << "\n" << run.err;
        EXPECT_EQ(std::filesystem::exists(folder.path() / "out" / "0_glb" / "model.glb"), fits) << factor;
        if (!fits) {
            EXPECT_NE(run.err.find("is not finite or too large for a 32-bit float."), std::string::npos) << run.err;
        }
        std::filesystem::remove_all(folder.path() / "out");
    }
}
