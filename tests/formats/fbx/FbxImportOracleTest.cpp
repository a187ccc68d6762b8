#include "tests/formats/fbx/FbxImportTestSupport.h"
#include "tests/formats/fbx/SkinnedGltfBounds.h"

#include "core/Metrics.h"
#include "core/SettingsAccess.h"
#include "formats/gltf/GltfExport.h"
#include "settings/ExportEntrySettings.h"
#include "tests/formats/gltfwrite/GltfValidator.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FakeSettingsAccess.h"
#include "tests/support/StringParameterOverride.h"

#include <chrono>
#include <future>
#include <optional>
#include <regex>

namespace fbx_import_test {
namespace {

bool haveAssimp() { return qvntest::runProgram({"assimp", "version"}, qvntest::kProgramTimeLimit, "/dev/null") == 0; }

struct AssimpInfo {
    std::size_t faces = 0;
    bool trianglesOnly = false;
    std::optional<std::size_t> animations;
};

// `assimp info` of a file (with -r, the raw import without post-processing); nothing when
// assimp cannot read it.
std::optional<AssimpInfo> assimpInfo(const std::string& file, const std::string& logPath, bool raw)
{
    std::vector<std::string> arguments{"assimp", "info", file};
    if (raw)
        arguments.push_back("-r");
    if (qvntest::runProgram(arguments, qvntest::kProgramTimeLimit, logPath) != 0)
        return std::nullopt;
    const std::string log = qvntest::readFile(logPath);
    std::smatch match;
    if (!std::regex_search(log, match, std::regex("Faces:\\s+([0-9]+)")))
        return std::nullopt;
    AssimpInfo info;
    info.faces = std::stoul(match[1].str());
    info.trianglesOnly = std::regex_search(log, std::regex("Primitive Types:\\s+triangles\\s*\\n"));
    if (std::regex_search(log, match, std::regex("Animations:\\s+([0-9]+)")))
        info.animations = std::stoul(match[1].str());
    return info;
}

std::size_t triangleCount(const qvnx::Asset& asset)
{
    std::size_t n = 0;
    for (const auto& mesh : asset.meshes)
        n += mesh ? mesh->positionIndices.size() / 3 : 0;
    return n;
}

struct ImportOutcome {
    bool ok = false;
    std::size_t triangles = 0;
    std::size_t animations = 0;
    std::string errors;
};

// Imports on a thread of its own so that a hang fails the test instead of blocking the run.
ImportOutcome importWithTimeLimit(const std::string& file)
{
    auto future = std::async(std::launch::async, [file] {
        LogCapture capture;
        qvnx::Asset asset;
        ImportOutcome outcome;
        outcome.ok = qvnx::importFbx(file, asset);
        outcome.triangles = triangleCount(asset);
        outcome.animations = asset.animations.size();
        outcome.errors = capture.errors.str();
        return outcome;
    });
    if (future.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
        ADD_FAILURE() << file << ": the import did not finish";
        std::_Exit(1);
    }
    return future.get();
}

class FbxImportOracle : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(haveAssimp()) << "the assimp command is not installed; run scripts/setup"; }
    std::string path(const std::string& name) const { return (folder.path() / name).string(); }
    qvntest::ScratchFolder folder{"qvn-fbx-oracle"};
    SceneFixture services;
};

TEST_F(FbxImportOracle, AssimpExportsOfObjFilesKeepTheirFaces)
{
    struct Case {
        const char* name;
        const char* obj;
    };
    const Case cases[] = {
        {"quad and triangle", "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 2 0 0\nf 1 2 3 4\nf 2 5 3\n"},
        {"cube with uvs and normals",
         "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 1\nv 1 0 1\nv 1 1 1\nv 0 1 1\n"
         "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nvn 0 0 1\n"
         "f 1/1/1 2/2/1 3/3/1 4/4/1\nf 5/1/1 8/2/1 7/3/1 6/4/1\nf 1/1/1 5/2/1 6/3/1 2/4/1\n"
         "f 2/1/1 6/2/1 7/3/1 3/4/1\nf 3/1/1 7/2/1 8/3/1 4/4/1\nf 4/1/1 8/2/1 5/3/1 1/4/1\n"},
        {"two objects with a pentagon", "o a\nv 0 0 0\nv 1 0 0\nv 1.5 1 0\nv 0.5 2 0\nv -0.5 1 0\nf 1 2 3 4 5\n"
                                        "o b\nv 0 0 1\nv 1 0 1\nv 0 1 1\nf 6 7 8\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qvntest::writeFile(path("in.obj"), c.obj);
        // assimp's reader fails on some files its own writer makes: the faces come from the
        // OBJ input it exported.
        const std::optional<AssimpInfo> info = assimpInfo(path("in.obj"), path("info.log"), false);
        ASSERT_TRUE(info);
        for (const char* flag : {"-ffbx", "-ffbxa"}) {
            SCOPED_TRACE(flag);
            const std::string out = path(std::string("out") + flag + ".fbx");
            ASSERT_EQ(qvntest::runProgram({"assimp", "export", path("in.obj"), out, flag}, qvntest::kProgramTimeLimit,
                                          path("export.log")),
                      0)
                << qvntest::readFile(path("export.log"));
            const ImportOutcome outcome = importWithTimeLimit(out);
            ASSERT_TRUE(outcome.ok) << outcome.errors;
            EXPECT_EQ(outcome.triangles, info->faces);
        }
    }
}

// Debian's sample models, read in place: each imports or fails with an error line, never a
// crash or hang; a raw triangle file gives assimp's face count, a polygon file at least one
// triangle per polygon, and the animations are as many as assimp finds.
TEST_F(FbxImportOracle, SampleModelsImportOrFailCleanly)
{
    const std::string listing = path("files.txt");
    if (qvntest::runProgram({"dpkg", "-L", "assimp-testmodels"}, qvntest::kProgramTimeLimit, listing) != 0)
        GTEST_SKIP() << "assimp-testmodels is not installed; run scripts/setup";
    std::vector<std::string> files;
    std::istringstream lines(qvntest::readFile(listing));
    for (std::string line; std::getline(lines, line);) {
        if (line.size() > 4 && (line.ends_with(".fbx") || line.ends_with(".FBX")) &&
            std::filesystem::is_regular_file(line))
            files.push_back(line);
    }
    ASSERT_FALSE(files.empty());
    std::size_t imported = 0;
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        const ImportOutcome outcome = importWithTimeLimit(file);
        if (!outcome.ok) {
            EXPECT_NE(outcome.errors.find("FBX"), std::string::npos) << "a failure without its reason";
            continue;
        }
        ++imported;
        const std::optional<AssimpInfo> raw = assimpInfo(file, path("raw.log"), true);
        if (!raw)
            continue;
        if (raw->trianglesOnly)
            EXPECT_EQ(outcome.triangles, raw->faces);
        else
            EXPECT_GE(outcome.triangles, raw->faces);
        if (raw->animations) {
            EXPECT_EQ(outcome.animations, *raw->animations);
        }
    }
    EXPECT_GT(imported, files.size() / 2);
}

// A strip skinned to a two-joint chain (hip, knee) with one animation that bends the knee.
void buildSkinnedStrip(qvnx::Asset& asset)
{
    auto mesh = std::make_shared<qvnx::Mesh>();
    for (int v = 0; v < 6; ++v) {
        const double height = static_cast<double>(v / 2);
        mesh->positions->vector().insert(mesh->positions->vector().end(), {static_cast<double>(v % 2), height, 0.0});
        const double toKnee = height / 2;
        mesh->joints.vector().insert(mesh->joints.vector().end(), {0u, 1u, 0u, 0u});
        mesh->weights.vector().insert(mesh->weights.vector().end(), {1 - toKnee, toKnee, 0.0, 0.0});
    }
    mesh->positionIndices.vector() = {0, 1, 2, 2, 1, 3, 2, 3, 4, 4, 3, 5};
    mesh->setMaterial(0);
    asset.meshes.push_back(mesh);
    qvnx::Node body;
    body.name = "body";
    body.mesh = 0;
    body.skin = 0;
    asset.rootNode.children.push_back(body);

    qvnx::Node hip;
    hip.name = "hip";
    hip.transformKind = 1;
    qvnx::Node knee;
    knee.name = "knee";
    knee.transformKind = 1;
    knee.translation = Eigen::Vector3d(0, 1, 0);
    const std::int32_t hipId = hip.id, kneeId = knee.id;
    hip.children.push_back(knee);
    asset.rootNode.children.push_back(hip);

    auto skin = std::make_shared<qvnx::Skin>();
    skin->name = "legSkin";
    skin->joints = {hipId, kneeId};
    skin->skeleton = hipId;
    auto matrices = std::make_shared<qvnx::BufferDataT<float>>(qvnx::MAT4, false);
    for (int j = 0; j < 2; ++j) {
        for (int d = 0; d < 16; ++d)
            matrices->values.push_back(d % 5 == 0 ? 1.0f : 0.0f);
        matrices->values[static_cast<std::size_t>(16 * j + 13)] = -static_cast<float>(j);
    }
    skin->inverseBindMatrices = matrices;
    asset.skins.push_back(skin);

    auto times = std::make_shared<qvnx::BufferDataT<float>>(qvnx::SCALAR, false);
    times->values = {0.0f, 0.5f, 1.0f};
    auto turns = std::make_shared<qvnx::BufferDataT<float>>(qvnx::VEC4, false);
    turns->values = {0, 0, 0, 1, 0, 0, 0.38268343f, 0.92387953f, 0, 0, 0, 1};
    qvnx::Animation animation;
    animation.name = "bend";
    animation.samplers.push_back({"LINEAR", times, turns});
    qvnx::Animation::Channel channel;
    channel.target = {qvnx::nodeIdKey(kneeId), "rotation"};
    channel.sampler = 0;
    animation.channels.push_back(channel);
    asset.animations.push_back(animation);
    asset.hasSkinnedAnimations = true;
}

const qvnx::Node* nodeWithId(const qvnx::Node& node, std::int32_t id)
{
    if (node.id == id)
        return &node;
    for (const qvnx::Node& child : node.children)
        if (const qvnx::Node* found = nodeWithId(child, id))
            return found;
    return nullptr;
}

// Writes an asset as GLB with our glTF writer.
void writeGlb(qvnx::Asset& asset, const std::string& file, const std::string& folder)
{
    qvnx::settings::SExport entry;
    entry.format.emplaceAlternative<1>(qvnx::settings::SGlb{});
    qvn::Metrics report = qvn::Metrics::create();
    qvn::Service<qvnx::ISettingsAccess>::Guard settingsGuard{std::make_shared<qvntest::FakeSettingsAccess>()};
    qvntest::StringParameterOverride defaultBaseColor{qvnx::parameters::kStringDefaultBaseColor, "1 1 1"};
    LogCapture capture;
    ASSERT_TRUE(qvnx::gltf::writeGlb(asset, file, folder, entry, report)) << capture.all();
}

// Writes an asset as GLB; the independent validator must accept the file, with normalised
// weights and affine inverse bind matrices in particular.
void writeValidGlb(qvnx::Asset& asset, const std::string& file, const std::string& folder)
{
    writeGlb(asset, file, folder);
    const gltfwrite_test::ValidationOutcome validation = gltfwrite_test::validateGltfFile(file);
    ASSERT_TRUE(validation.ran) << validation.messages;
    EXPECT_EQ(validation.errors, 0) << validation.messages;
    for (const char* code : {"ACCESSOR_WEIGHTS_NON_NORMALIZED", "ACCESSOR_INVALID_IBM"})
        EXPECT_EQ(validation.report.find(code), std::string::npos) << code;
}

// assimp turns a skinned, animated GLB of our glTF writer into an FBX file with a skin
// deformer, its clusters and one animation stack; the import finds them again.
TEST_F(FbxImportOracle, SkinnedGlbConvertedByAssimpKeepsSkinAndAnimation)
{
    qvnx::Asset source;
    buildSkinnedStrip(source);
    writeGlb(source, path("leg.glb"), folder.path().string());
    if (HasFatalFailure())
        return;
    ASSERT_EQ(qvntest::runProgram({"assimp", "export", path("leg.glb"), path("leg.fbx"), "-ffbx"},
                                  qvntest::kProgramTimeLimit, path("export.log")),
              0)
        << qvntest::readFile(path("export.log"));

    LogCapture capture;
    qvnx::Asset asset;
    ASSERT_TRUE(qvnx::importFbx(path("leg.fbx"), asset)) << capture.all();
    ASSERT_EQ(asset.skins.size(), 1u);
    ASSERT_EQ(asset.animations.size(), 1u);
    EXPECT_FALSE(asset.animations[0].channels.empty());
    std::vector<std::string> jointNames;
    for (const std::int32_t id : asset.skins[0]->joints)
        if (const qvnx::Node* joint = nodeWithId(asset.rootNode, id))
            jointNames.push_back(joint->name);
    EXPECT_EQ(jointNames, (std::vector<std::string>{"hip", "knee"}));
    ASSERT_EQ(asset.meshes.size(), 1u);
    const qvnx::Mesh& mesh = *asset.meshes[0];
    EXPECT_EQ(mesh.positionIndices.size(), 12u);
    ASSERT_EQ(mesh.weights.size(), 4 * mesh.positions->size() / 3);
    for (std::size_t v = 0; v < mesh.weights.size(); v += 4)
        EXPECT_NEAR(mesh.weights[v] + mesh.weights[v + 1] + mesh.weights[v + 2] + mesh.weights[v + 3], 1.0, 1e-6);
}

// Our GLB export of an FBX file and assimp's glTF export of it, each skinned by the glTF
// rules: both show the mesh in one place, ours in metres, assimp's in the file's centimetres.
// assimp writes weights that do not sum to 1, which the placement divides by their sum.
GltfBounds expectSkinnedWhereAssimpPlacesIt(const std::string& fbx, const std::string& folder)
{
    const std::string ours = folder + "/ours.glb", theirs = folder + "/assimp.gltf";
    qvnx::Asset asset;
    {
        LogCapture capture;
        EXPECT_TRUE(qvnx::importFbx(fbx, asset)) << capture.all();
    }
    EXPECT_FALSE(asset.skins.empty());
    writeValidGlb(asset, ours, folder);
    EXPECT_EQ(qvntest::runProgram({"assimp", "export", fbx, theirs, "-fgltf2"}, qvntest::kProgramTimeLimit,
                                  folder + "/assimp.log"),
              0)
        << qvntest::readFile(folder + "/assimp.log");
    std::string error;
    const std::optional<GltfBounds> placed = skinnedGltfBounds(ours, error);
    const std::optional<GltfBounds> reference = skinnedGltfBounds(theirs, error);
    if (!placed || !reference) {
        ADD_FAILURE() << error;
        return {};
    }
    EXPECT_LT(placed->largestWeightSumError, 1e-6);
    const double tolerance = 1e-4 * placed->diagonal();
    for (int axis = 0; axis < 3; ++axis) {
        EXPECT_NEAR(placed->min[axis], 0.01 * reference->min[axis], tolerance) << "axis " << axis;
        EXPECT_NEAR(placed->max[axis], 0.01 * reference->max[axis], tolerance) << "axis " << axis;
    }
    return *placed;
}

// The box of the meshes that `assimp info` reports: assimp's import places them unskinned.
std::optional<GltfBounds> assimpInfoBounds(const std::string& file, const std::string& logPath)
{
    if (qvntest::runProgram({"assimp", "info", file}, qvntest::kProgramTimeLimit, logPath) != 0)
        return std::nullopt;
    const std::string log = qvntest::readFile(logPath);
    const std::string number = "(-?[0-9.eE+-]+)";
    const auto corner = [&](const char* label, Eigen::Vector3d& out) {
        std::smatch match;
        if (!std::regex_search(
                log, match, std::regex(std::string(label) + "\\s+\\(" + number + " " + number + " " + number + "\\)")))
            return false;
        out = Eigen::Vector3d(std::stod(match[1].str()), std::stod(match[2].str()), std::stod(match[3].str()));
        return true;
    };
    GltfBounds bounds;
    if (!corner("Minimum point", bounds.min) || !corner("Maximum point", bounds.max))
        return std::nullopt;
    return bounds;
}

// Blender's sample of a mesh skinned to two bone chains, read in place. Two bones of the file
// stand away from their bind pose, so that, skinned at rest, the 71 m long mesh bends out to
// 6.4 m in height; Blender shows the same bend when it leaves the animation out, and assimp's
// export places it there too. At the first keys of its animation the bones are back in their
// bind pose, and the skinned export lies where assimp's import and Blender's (at its first
// frame) show the mesh.
TEST_F(FbxImportOracle, SkinnedSampleLandsWhereAssimpPlacesIt)
{
    const std::string file = "/usr/share/assimp/models/FBX/animation_with_skeleton.fbx";
    if (!std::filesystem::is_regular_file(file))
        GTEST_SKIP() << "assimp-testmodels is not installed; run scripts/setup";
    const GltfBounds placed = expectSkinnedWhereAssimpPlacesIt(file, folder.path().string());
    EXPECT_NEAR(placed.max.x() - placed.min.x(), 71.21, 0.01);
    EXPECT_NEAR(placed.max.y() - placed.min.y(), 6.44, 0.01);
    EXPECT_NEAR(placed.max.z() - placed.min.z(), 1.83, 0.01);

    std::string error;
    const std::optional<GltfBounds> animated = skinnedGltfBounds(path("ours.glb"), error, true);
    ASSERT_TRUE(animated) << error;
    const std::optional<GltfBounds> shown = assimpInfoBounds(file, path("info.log"));
    ASSERT_TRUE(shown) << qvntest::readFile(path("info.log"));
    const double tolerance = 1e-4 * animated->diagonal();
    for (int axis = 0; axis < 3; ++axis) {
        EXPECT_NEAR(animated->min[axis], 0.01 * shown->min[axis], tolerance) << "axis " << axis;
        EXPECT_NEAR(animated->max[axis], 0.01 * shown->max[axis], tolerance) << "axis " << axis;
    }
}

// A cube written here in centimetres, skinned to a hip and a knee below it: the knee is turned
// after binding, so the skin bends the cube's lower corners, which both exports place where
// the file's bind matrices and pose put them. The clusters' "Transform" holds the mesh's bind
// placement relative to the link, as Blender writes it: assimp takes that matrix as the
// inverse bind matrix, while the importer places the skin by the mesh node and the link's
// "TransformLink" alone, as it does for files whose "Transform" is the mesh's own placement.
TEST_F(FbxImportOracle, CodeWrittenSkinnedCubeLandsWhereAssimpPlacesIt)
{
    qvnfbx::Scene& scene = *services.scene;
    qvnfbx::Node* hip = qvnfbx::addNode(scene, services.root(), "Hip", nullptr, {}, {0, 50, 0}, {0, 0, 10});
    qvnfbx::Node* knee = qvnfbx::addNode(scene, *hip, "Knee", nullptr, {}, {0, -25, 0});
    qvnfbx::Mesh* cube = fbx_scene_test::addCubeMesh(scene, 40, true);
    qvnfbx::Node* body = qvnfbx::addNode(scene, services.root(), "Body", cube, {}, {10, 30, -5}, {0, 30, 0});
    qvnfbx::Skin* skin = scene.createSkin("BodySkin");
    cube->skins.push_back(skin);
    const std::vector<qvnfbx::Node*> links = {hip, knee};
    // Upper corners (y > 0) follow the hip, lower ones the knee, two of them half and half.
    const std::vector<std::vector<int>> indices = {{2, 3, 6, 7, 0, 1}, {0, 1, 4, 5}};
    const std::vector<std::vector<double>> weights = {{1, 1, 1, 1, 0.5, 0.5}, {0.5, 0.5, 1, 1}};
    for (std::size_t c = 0; c < links.size(); ++c) {
        qvnfbx::Cluster* cluster = scene.createCluster(links[c]->name);
        cluster->link = links[c];
        cluster->indices = indices[c];
        cluster->weights = weights[c];
        cluster->transformLink = links[c]->evaluateGlobalTransform();
        cluster->transform = body->evaluateGlobalTransform() * cluster->transformLink.inverse();
        skin->clusters.push_back(cluster);
    }
    knee->properties.rotation = {0, 0, 40};
    writeScene(scene, path("skinned.fbx"));

    // Where the file puts each corner: the weighted sum over its clusters of the point through
    // the mesh's bind placement, the link's inverse bind placement and the link's pose.
    GltfBounds expected;
    for (std::size_t p = 0; p < cube->controlPoints.size(); ++p) {
        const qvnfbx::Vector4& point = cube->controlPoints[p];
        qvnfbx::Vector3 sum{0, 0, 0};
        double total = 0;
        for (std::size_t c = 0; c < links.size(); ++c)
            for (std::size_t k = 0; k < indices[c].size(); ++k) {
                if (static_cast<std::size_t>(indices[c][k]) != p)
                    continue;
                const qvnfbx::Matrix skinning = body->evaluateGlobalTransform() *
                                                skin->clusters[c]->transformLink.inverse() *
                                                links[c]->evaluateGlobalTransform();
                const qvnfbx::Vector3 moved = skinning.transformPoint({point.x, point.y, point.z});
                sum = {sum.x + weights[c][k] * moved.x, sum.y + weights[c][k] * moved.y,
                       sum.z + weights[c][k] * moved.z};
                total += weights[c][k];
            }
        const Eigen::Vector3d metres = Eigen::Vector3d(sum.x, sum.y, sum.z) * (0.01 / total);
        expected.min = expected.min.cwiseMin(metres);
        expected.max = expected.max.cwiseMax(metres);
    }
    const GltfBounds placed = expectSkinnedWhereAssimpPlacesIt(path("skinned.fbx"), folder.path().string());
    EXPECT_LT((placed.min - expected.min).norm(), 1e-5);
    EXPECT_LT((placed.max - expected.max).norm(), 1e-5);
    EXPECT_GT(placed.diagonal(), 0.5);
}

} // namespace
} // namespace fbx_import_test
