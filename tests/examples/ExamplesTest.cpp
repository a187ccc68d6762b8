// The recipes of examples/, run as the README shows them: the program on the sample asset that
// examples/make-sample writes (a two-material textured grid of 3,200 triangles), each recipe in
// its own folder. A recipe passes when the run exits 0, writes the files the README names, every
// glTF it writes passes the independent validator, and the result shows the recipe's job.

#include "image/ktx2/BasisuRunner.h"
#include "tests/app/CliRunner.h"
#include "tests/core/TestFolder.h"
#include "tests/formats/gltfwrite/GltfValidator.h"
#include "tests/pipeline/CommandRunFiles.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestPaths.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int kSampleTriangles = 3200;

std::string example(const std::string& name) { return std::string(qvntest::sourceDir()) + "/examples/" + name; }

// The glTF's triangles, from the index accessors of its primitives.
int triangleCount(const nlohmann::json& gltf)
{
    int indices = 0;
    for (const nlohmann::json& mesh : gltf["meshes"])
        for (const nlohmann::json& primitive : mesh["primitives"])
            indices += gltf["accessors"][primitive["indices"].get<std::size_t>()]["count"].get<int>();
    return indices / 3;
}

bool lists(const nlohmann::json& gltf, const char* list, const std::string& extension)
{
    const nlohmann::json names = gltf.value(list, nlohmann::json::array());
    return std::find(names.begin(), names.end(), extension) != names.end();
}

struct Recipe {
    const char* name;
    std::vector<std::string> arguments; // after "-i ../sample/sample.obj"
    std::vector<std::string> outputs;   // files the run writes, relative to its folder
    // What the result must show beyond the files; the written GLB's JSON, null when none.
    std::function<void(const fs::path& folder, const nlohmann::json& glb)> check;
    // The recipe bakes at 1024 texels, which takes half a minute under the sanitizers: the test
    // merges kSmallBake after it, so the recipe's whole road runs with smaller atlases.
    bool smallBake = false;
};

// Merged after a baking recipe (--read_config recipe.json,small-bake.json): the same road with
// 128-texel atlases and one sample per texel.
const char* const kSmallBake = R"({"optimize": {"3dModelOptimizationMethod": {"meshAndMaterialOptimization":
    {"decimator": {"materialOptimization": {"materialMerger": {"materialRegenerator": {"uvAtlasGenerator":
    {"textureBaker": {"bakingResolution": {"default": 128}, "sampleCount": 1}}}}}}}}}})";

// Names the recipe in test output instead of its bytes.
void PrintTo(const Recipe& recipe, std::ostream* out) { *out << recipe.name; }

const std::vector<Recipe>& recipes()
{
    static const std::vector<Recipe> table = {
        {"convert",
         {"--read_config", example("convert.json"), "-r"},
         {"output/0_glb/sample.glb", "output/1_usdz/sample.usdz"},
         [](const fs::path&, const nlohmann::json& glb) { EXPECT_EQ(triangleCount(glb), kSampleTriangles); }},
        {"reduce",
         {"--read_config", example("reduce.json"), "-r"},
         {"output/0_glb/sample.glb"},
         [](const fs::path&, const nlohmann::json& glb) {
             EXPECT_LE(triangleCount(glb), kSampleTriangles / 4 + kSampleTriangles / 50);
             EXPECT_EQ(glb["materials"].size(), 2u) << glb.dump();
             for (const nlohmann::json& mesh : glb["meshes"])
                 for (const nlohmann::json& primitive : mesh["primitives"])
                     EXPECT_TRUE(primitive["attributes"].contains("TEXCOORD_0")) << primitive.dump();
         }},
        {"bake-1024",
         {"--read_config", example("bake-1024.json"), "-r"},
         {"output/0_glb/sample.glb"},
         [](const fs::path&, const nlohmann::json& glb) {
             ASSERT_EQ(glb["materials"].size(), 1u) << glb.dump();
             EXPECT_TRUE(glb["materials"][0]["pbrMetallicRoughness"].contains("baseColorTexture"));
             EXPECT_LE(triangleCount(glb), kSampleTriangles / 2 + kSampleTriangles / 50);
         },
         true},
        {"file-size",
         {"--read_config", example("file-size.json"), "-r"},
         {"output/0_glb/sample.glb"},
         [](const fs::path& folder, const nlohmann::json&) {
             EXPECT_LE(fs::file_size(folder / "output/0_glb/sample.glb"), 0.5 * 1024 * 1024);
         },
         true},
        {"web",
         {"--read_config", example("web.json"), "-r"},
         {"output/0_glb/sample.glb"},
         [](const fs::path&, const nlohmann::json& glb) {
             EXPECT_TRUE(lists(glb, "extensionsRequired", "KHR_draco_mesh_compression")) << glb.dump();
             // Without the encoder program the textures fall back to PNG with a warning.
             if (qvnx::image::BasisuRunner().available()) {
                 EXPECT_TRUE(lists(glb, "extensionsRequired", "KHR_texture_basisu")) << glb.dump();
             }
         }},
        {"render-preview", {"--render", example("render-preview.json")}, {"output/renderings/image.jpg"}, {}},
        {"render-turntable",
         {"--render", example("render-turntable.json")},
         {"output/renderings/0.png", "output/renderings/3.png", "output/renderings/7.png"},
         [](const fs::path& folder, const nlohmann::json&) {
             EXPECT_FALSE(fs::exists(folder / "output/renderings/8.png"));
         }},
        {"system-many-files",
         {"--system_config", example("system-many-files.json"), "--read_config", example("convert.json"), "-r",
          "--write_metrics", "run.json"},
         {"output/0_glb/sample.glb", "output/1_usdz/sample.usdz", "run.json"},
         [](const fs::path& folder, const nlohmann::json&) {
             const nlohmann::json metrics = nlohmann::json::parse(qvntest::readFile(folder / "run.json"));
             const auto& results = metrics["results"];
             const auto global = std::find_if(results.begin(), results.end(),
                                              [](const nlohmann::json& node) { return node["type"] == "global"; });
             ASSERT_NE(global, results.end()) << metrics.dump();
             EXPECT_EQ((*global)["ompMaxThreads"], 2) << metrics.dump();
         }},
    };
    return table;
}

class Examples : public testing::TestWithParam<Recipe> {
protected:
    static void SetUpTestSuite()
    {
        scratch_ = std::make_unique<qvntest::ScratchFolder>("qvn-examples");
        made_ = qvntest::runProgram({"python3", example("make-sample"), (scratch_->path() / "sample").string()}) == 0;
    }
    static void TearDownTestSuite() { scratch_.reset(); }

    static std::unique_ptr<qvntest::ScratchFolder> scratch_;
    static bool made_;
};

std::unique_ptr<qvntest::ScratchFolder> Examples::scratch_;
bool Examples::made_ = false;

TEST_P(Examples, RunsAndWritesWhatTheReadmeNames)
{
    ASSERT_TRUE(made_) << "examples/make-sample did not write the sample asset";
    const Recipe& recipe = GetParam();
    const fs::path folder = scratch_->path() / recipe.name;
    fs::create_directories(folder);
    std::vector<std::string> arguments = {"-i", "../sample/sample.obj"};
    arguments.insert(arguments.end(), recipe.arguments.begin(), recipe.arguments.end());
    if (recipe.smallBake) {
        qvntest::writeFile(folder / "small-bake.json", kSmallBake);
        const auto files = std::find(arguments.begin(), arguments.end(), "--read_config") + 1;
        ASSERT_LT(files, arguments.end());
        // Appended piece by piece: gcc 12 at -O3 warns (falsely) on "," + a string.
        files->append(",").append((folder / "small-bake.json").string());
    }
    const qvntest::CliRun run = qvntest::runQvne(folder, arguments);
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    for (const std::string& output : recipe.outputs)
        EXPECT_TRUE(fs::is_regular_file(folder / output)) << output << "\n" << run.out << run.err;

    nlohmann::json glb;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string extension = entry.path().extension().string();
        if (extension != ".glb" && extension != ".gltf")
            continue;
        const gltfwrite_test::ValidationOutcome validation = gltfwrite_test::validateGltfFile(entry.path());
        ASSERT_TRUE(validation.ran) << validation.messages;
        EXPECT_EQ(validation.errors, 0) << entry.path() << "\n" << validation.messages;
        if (extension == ".glb")
            glb = pipeline_test::glbJson(entry.path());
    }
    if (recipe.check)
        recipe.check(folder, glb);
}

// examples/many-files, as the README runs it on a folder of files: one good input, one that
// cannot be read and one whose name has a space. Each input gets its own folder and log; the
// failed one is named with its log, and the script's exit code tells that one failed.
TEST_F(Examples, ManyFilesGivesEachInputItsLogAndNamesTheFailedOne)
{
    ASSERT_TRUE(made_) << "examples/make-sample did not write the sample asset";
    const fs::path folder = scratch_->path() / "many-files";
    fs::create_directories(folder);
    const fs::path sample = scratch_->path() / "sample" / "sample.obj";
    const fs::path spaced = scratch_->path() / "sample" / "with space.obj";
    fs::copy_file(sample, spaced, fs::copy_options::overwrite_existing);
    const fs::path broken = folder / "broken.glb";
    qvntest::writeFile(broken, "not a GLB file");
    const fs::path out = folder / "out";

    const int exitCode =
        qvntest::runProgram({"env", std::string("QVNE=") + qvntest::qvneExecutable(), "sh", example("many-files"),
                             example("reduce.json"), out.string(), sample.string(), broken.string(), spaced.string()},
                            qvntest::kProgramTimeLimit, (folder / "script.txt").string());
    const std::string printed = qvntest::readFile(folder / "script.txt");
    EXPECT_EQ(exitCode, 1) << printed;
    EXPECT_EQ(printed, "failed (exit 2): " + broken.string() + ", log in " + (out / "broken/log.txt").string() + "\n");
    EXPECT_NE(qvntest::readFile(out / "broken/log.txt").find("ERROR: "), std::string::npos);
    for (const char* name : {"sample", "with space"}) {
        const fs::path glb = out / name / "0_glb" / (std::string(name) + ".glb");
        ASSERT_TRUE(fs::is_regular_file(glb)) << name << "\n" << printed;
        EXPECT_EQ(qvntest::readFile(out / name / "log.txt").find("ERROR: "), std::string::npos) << name;
        const gltfwrite_test::ValidationOutcome validation = gltfwrite_test::validateGltfFile(glb);
        ASSERT_TRUE(validation.ran) << validation.messages;
        EXPECT_EQ(validation.errors, 0) << glb << "\n" << validation.messages;
    }
}

INSTANTIATE_TEST_SUITE_P(Recipes, Examples, testing::ValuesIn(recipes()),
                         [](const testing::TestParamInfo<Recipe>& info) {
                             std::string name = info.param.name;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

} // namespace
