// The compaction from the command line with the remesher: a closed sphere is voxelized,
// decimated back to its own face count and exported.

#include "tests/app/CliRunner.h"
#include "tests/core/TestFolder.h"
#include "tests/support/LatLongSphere.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A closed UV sphere of radius 1 as OBJ: 16 rings of 32 segments, 960 triangles.
std::string sphereObj()
{
    // With 16 rings of 32 segments the two polar rings give 32 triangles each and the 14 between
    // them 64 each: 64 + 896 = 960, the face count the test compares with.
    const qvntest::SphereArrays sphere = qvntest::uvSphereYUp(16, 32);
    std::ostringstream obj;
    for (std::size_t v = 0; v < sphere.positions.size(); v += 3)
        obj << "v " << sphere.positions[v] << ' ' << sphere.positions[v + 1] << ' ' << sphere.positions[v + 2] << '\n';
    // OBJ counts vertices from 1 while the arrays count from 0, hence the + 1 on each index.
    for (std::size_t t = 0; t < sphere.indices.size(); t += 3)
        obj << "f " << sphere.indices[t] + 1 << ' ' << sphere.indices[t + 1] + 1 << ' ' << sphere.indices[t + 2] + 1
            << '\n';
    return obj.str();
}

// Reads `count` little-endian values of a GLB accessor.
template <class T>
std::vector<T> accessorValues(const nlohmann::json& gltf, const std::string& bin, std::size_t index, std::size_t width)
{
    const nlohmann::json& accessor = gltf["accessors"][index];
    const nlohmann::json& view = gltf["bufferViews"][accessor["bufferView"].get<std::size_t>()];
    // Both offsets may be left out in glTF and then count as 0. Their sum is relative to the start
    // of the binary chunk's payload, not of the file.
    const std::size_t offset = view.value("byteOffset", 0) + accessor.value("byteOffset", 0);
    std::vector<T> values(accessor["count"].get<std::size_t>() * width);
    // Elements are copied back to back, so the view must be tightly packed and T must have the
    // size of the accessor's component type. `width` is the number of components per element: 3
    // for positions, 1 for indices.
    std::memcpy(values.data(), bin.data() + offset, values.size() * sizeof(T));
    return values;
}

// The triangles of a GLB's first primitive as indices of distinct positions: the writer splits
// vertices along UV seams, and welding them again shows whether the surface is closed.
std::vector<std::uint32_t> weldedGlbTriangles(const fs::path& path)
{
    const std::string bytes = qvntest::readFile(path);
    std::uint32_t jsonLength = 0;
    // A GLB starts with a 12-byte header, followed by the JSON chunk's length at 12, its type at
    // 16 and its text at 20. The binary payload follows the JSON after another 8-byte chunk
    // header.
    std::memcpy(&jsonLength, bytes.data() + 12, 4);
    const nlohmann::json gltf = nlohmann::json::parse(bytes.substr(20, jsonLength));
    const std::string bin = bytes.substr(20 + jsonLength + 8);
    const nlohmann::json& primitive = gltf["meshes"][0]["primitives"][0];
    const std::vector<float> positions =
        accessorValues<float>(gltf, bin, primitive["attributes"]["POSITION"].get<std::size_t>(), 3);
    const std::size_t indexAccessor = primitive["indices"].get<std::size_t>();
    std::vector<std::uint32_t> indices;
    // 5125 marks 32-bit indices; the other branch reads 16-bit ones and widens them, so the caller
    // sees one index type.
    if (gltf["accessors"][indexAccessor]["componentType"] == 5125) {
        indices = accessorValues<std::uint32_t>(gltf, bin, indexAccessor, 1);
    } else {
        for (const std::uint16_t i : accessorValues<std::uint16_t>(gltf, bin, indexAccessor, 1))
            indices.push_back(i);
    }
    // Positions are matched by exact float value, without tolerance, so seam copies weld only if
    // the writer stored identical coordinates.
    std::map<std::vector<float>, std::uint32_t> distinct;
    std::vector<std::uint32_t> welded(positions.size() / 3);
    for (std::size_t v = 0; v < welded.size(); ++v) {
        const std::vector<float> key(positions.begin() + std::ptrdiff_t(3 * v),
                                     positions.begin() + std::ptrdiff_t(3 * v + 3));
        // The candidate number is taken before the insertion, and emplace keeps an existing entry.
        // Positions A, B, A therefore become 0, 1, 0.
        welded[v] = distinct.emplace(key, std::uint32_t(distinct.size())).first->second;
    }
    for (std::uint32_t& i : indices)
        i = welded.at(i);
    return indices;
}

TEST(RemeshRun, VoxelizedSphereComesBackClosedWithAtMostItsFaces)
{
    qvntest::ScratchFolder folder{"qvn-remesh-run"};
    qvntest::writeFile(folder.path() / "sphere.obj", sphereObj());
    qvntest::writeFile(folder.path() / "toglb.json", R"({"export": [{"format": {"glb": {}}}]})");
    const qvntest::CliRun convert =
        qvntest::runQvne(folder.path(), {"-i", "sphere.obj", "--read_config", "toglb.json", "-r"});
    ASSERT_EQ(convert.exitCode, 0) << convert.out << convert.err;
    // Both runs write output/0_glb/sphere.glb. Moving the first result away and deleting the
    // folder ensures that the file checked below comes from the remeshing run.
    fs::rename(folder.path() / "output/0_glb/sphere.glb", folder.path() / "sphere.glb");
    fs::remove_all(folder.path() / "output");

    // A low resolution keeps the run short; the decimation takes it back to 100 % of the faces.
    qvntest::writeFile(folder.path() / "c.json", R"({"export": [{"format": {"glb": {}}}], "optimize":
        {"3dModelOptimizationMethod": {"meshAndMaterialOptimization": {"remesher": {"method": "voxelization",
        "resolution": 5, "materialMerger": {"materialRegenerator": {"uvAtlasGenerator": {"textureBaker":
        {"bakingResolution": {"default": 32}}}}}, "target": {"faces": {"percentage": 100}}}}}}})");
    const qvntest::CliRun run = qvntest::runQvne(
        folder.path(), {"-i", "sphere.glb", "--read_config", "c.json", "-r", "--write_metrics", "remesh"});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;

    const std::vector<std::uint32_t> indices = weldedGlbTriangles(folder.path() / "output/0_glb/sphere.glb");
    // An empty mesh would pass both the face limit and the edge check, so it has to be ruled out
    // first.
    ASSERT_GT(indices.size(), 0u);
    EXPECT_LE(indices.size() / 3, 960u);
    // Closed: every edge lies on exactly two triangles.
    std::map<std::pair<std::uint32_t, std::uint32_t>, int> edges;
    for (std::size_t t = 0; t + 2 < indices.size(); t += 3)
        for (int k = 0; k < 3; ++k) {
            // k runs over the edges (0,1), (1,2) and (2,0). Ordering the two ends gives
            // neighbouring triangles the same key although they walk the edge in opposite
            // directions.
            const std::uint32_t a = indices[t + std::size_t(k)], b = indices[t + std::size_t((k + 1) % 3)];
            ++edges[{std::min(a, b), std::max(a, b)}];
        }
    std::size_t open = 0;
    // Border edges (count 1) and edges shared by three or more triangles both count as open. A
    // triangle welded to a, a, b is caught too, since its edge (a, a) occurs once.
    for (const auto& [edge, count] : edges)
        open += count == 2 ? 0 : 1;
    EXPECT_EQ(open, 0u) << "of " << edges.size() << " edges";

    const nlohmann::json metrics = nlohmann::json::parse(qvntest::readFile(folder.path() / "metrics_remesh.json"));
    std::map<std::string, bool> timed;
    for (const nlohmann::json& result : metrics["results"])
        for (const nlohmann::json& child : result.value("children", nlohmann::json::array()))
            if (child.contains("t") && child["t"].is_number())
                timed[child["type"].get<std::string>()] = true;
    // operator[] yields false for a step that was never recorded, so a missing step fails here
    // with the metrics printed.
    EXPECT_TRUE(timed["remesh"]) << metrics.dump();
    EXPECT_TRUE(timed["decimate"]) << metrics.dump();
}

} // namespace
