// The node tree and the scene: numbering, transforms and their tolerances, references.

#include "formats/gltf/GltfWriteNodes.h"
#include "formats/gltf/GltfWriteJsonValues.h"
#include "tests/formats/gltfwrite/GltfWriteTestSupport.h"

namespace gltfwrite_test {
namespace {

// Small node trees are built in memory, run through `writeScene`, and the resulting JSON is
// compared with what the test expects. `writeTree` does the run: it serializes the picojson arrays
// and parses them again, so all comparisons use nlohmann values, and it keeps the map from node id
// to written index. `writtenNode` narrows this to a single node by hanging it under a root that is
// left out. `trsNode` supplies nodes placed by translation, rotation and scale, while the matrix
// cases set `transformKind` to 0 themselves.
struct WrittenScene {
    json nodes;
    json scenes;
    qvnx::gltf::NodeIndexMap map;
};

WrittenScene writeTree(const qvnx::Node& root, bool keepRoot)
{
    // Both arrays start empty, so node indices count from 0 in every call and a test can write a
    // tree twice without the results mixing.
    picojson::array scenes;
    picojson::array nodes;
    WrittenScene out;
    qvnx::gltf::writeScene(root, scenes, nodes, out.map, keepRoot);
    out.nodes = json::parse(picojson::value(nodes).serialize());
    out.scenes = json::parse(picojson::value(scenes).serialize());
    return out;
}

qvnx::Node trsNode()
{
    qvnx::Node node;
    node.transformKind = 1;
    return node;
}

// One node under a root that is not written.
json writtenNode(const qvnx::Node& node)
{
    // With `keepRoot` false the root takes no index, which makes the node under test element 0.
    qvnx::Node root = trsNode();
    root.children.push_back(node);
    return writeTree(root, false).nodes.at(0);
}

TEST(GltfWriteNodes, TransformKeysAndTolerances)
{
    // Each case moves at most one part away from identity. An offset of 1e-13 is dropped and 2e-12
    // is written. A scale of 1e-14 is close to zero but far from one, so it must be written. The
    // quaternion (0, 0, 0, -1) turns nothing, yet it counts as different because the components
    // are compared, not the rotation they stand for.
    const struct {
        const char* label;
        Eigen::Vector3d translation;
        Eigen::Vector4d rotation; // x, y, z, w
        Eigen::Vector3d scale;
        std::vector<std::string> keys;
    } cases[] = {
        {"within tolerance", {1e-13, 0, 0}, {0, 0, 0, 1}, {1, 1, 1 + 1e-13}, {}},
        {"translation", {2e-12, 0, 0}, {0, 0, 0, 1}, {1, 1, 1}, {"translation"}},
        {"scale above one", {0, 0, 0}, {0, 0, 0, 1}, {1 + 2e-12, 1, 1}, {"scale"}},
        {"tiny scale", {0, 0, 0}, {0, 0, 0, 1}, {1e-14, 1, 1}, {"scale"}},
        {"negated identity rotation", {0, 0, 0}, {0, 0, 0, -1}, {1, 1, 1}, {"rotation"}},
        {"negative zero", {-0.0, 0, 0}, {-0.0, 0, 0, 1}, {1, 1, 1}, {}},
    };
    for (const auto& c : cases) {
        qvnx::Node node = trsNode();
        node.translation = c.translation;
        // Assigned through `coeffs()`, which stores x, y, z, w like the table; Eigen's four-number
        // constructor takes w first.
        node.rotation.coeffs() = c.rotation;
        node.scale = c.scale;
        const json written = writtenNode(node);
        std::vector<std::string> keys;
        // `matrix` is looked up too, so a TRS node that wrote one would fail its case.
        for (const char* key : {"matrix", "rotation", "scale", "translation"}) {
            if (written.contains(key))
                keys.push_back(key);
        }
        EXPECT_EQ(keys, c.keys) << c.label;
    }
    qvnx::Node rotated = trsNode();
    rotated.rotation.coeffs() << 0, 0, 0, -1;
    EXPECT_EQ(writtenNode(rotated)["rotation"], json::array({0, 0, 0, -1}));
}

TEST(GltfWriteNodes, MatrixNodes)
{
    // The two values sit on either side of the limit: 1e-12 still counts as identity and leaves
    // the key out, 1.1e-12 writes it.
    for (const double element : {1e-12, 1.1e-12}) {
        qvnx::Node node;
        node.transformKind = 0;
        node.matrix(1, 0) = element;
        node.translation = Eigen::Vector3d(5, 0, 0); // a matrix node ignores its TRS fields
        const json written = writtenNode(node);
        EXPECT_EQ(written.contains("matrix"), element > 1e-12) << element;
        EXPECT_FALSE(written.contains("translation"));
    }
    qvnx::Node node;
    node.transformKind = 0;
    // Row 0, column 3 lands at 3 * 4 + 0 = 12. A row-major writer would put the 7 at index 3.
    node.matrix(0, 3) = 7; // column-major: element 12 is the x translation
    const json written = writtenNode(node);
    ASSERT_EQ(written["matrix"].size(), 16u);
    EXPECT_EQ(written["matrix"][12], 7);
    EXPECT_EQ(written["matrix"][0], 1);
}

TEST(GltfWriteNodes, NumberingIsPreOrderAndTheSceneListsTheRootsChildren)
{
    qvnx::Node root = trsNode();
    root.mesh = 4; // the root is not written: nothing of its own appears
    root.name = "root";
    qvnx::Node a = trsNode();
    a.name = "A";
    qvnx::Node a1 = trsNode();
    a1.name = "A1";
    qvnx::Node a2 = trsNode();
    a2.name = "A2";
    // Children are held by value, so `a` needs its own children before it is copied into the root;
    // later changes to `a` would not reach the tree.
    a.children = {a1, a2};
    qvnx::Node b = trsNode();
    b.name = "B";
    root.children = {a, b};

    const WrittenScene w = writeTree(root, false);
    ASSERT_EQ(w.nodes.size(), 4u);
    EXPECT_EQ(w.nodes[0]["name"], "A");
    EXPECT_EQ(w.nodes[0]["children"], json::array({1, 2}));
    EXPECT_EQ(w.nodes[1]["name"], "A1");
    EXPECT_EQ(w.nodes[2]["name"], "A2");
    EXPECT_EQ(w.nodes[3]["name"], "B");
    EXPECT_FALSE(w.nodes[3].contains("children"));
    // Pre-order gives A 0, A1 1, A2 2 and B 3, so the scene lists 0 and 3, skipping A's
    // descendants.
    EXPECT_EQ(w.scenes, json::parse(R"([{"nodes": [0, 3]}])"));
    // The tree holds copies, but a copy keeps its id, so the local variable still finds the entry.
    EXPECT_EQ(w.map.at(static_cast<std::uint32_t>(a2.id)), 2);
    // A root that is left out still has an entry, with -1 in place of an index.
    EXPECT_EQ(w.map.at(static_cast<std::uint32_t>(root.id)), -1);

    // keepRoot without a root transform changes nothing.
    EXPECT_EQ(writeTree(root, true).nodes.size(), 4u);

    // keepRoot with a moved root: the root is node 0 and the scene's only node.
    root.translation = Eigen::Vector3d(0, 0, 1);
    const WrittenScene kept = writeTree(root, true);
    ASSERT_EQ(kept.nodes.size(), 5u);
    EXPECT_EQ(kept.nodes[0]["name"], "root");
    EXPECT_EQ(kept.nodes[0]["translation"], json::array({0, 0, 1}));
    // The kept root shifts everything by one: A is 1, A1 and A2 are 2 and 3, B is 4.
    EXPECT_EQ(kept.nodes[0]["children"], json::array({1, 4}));
    EXPECT_EQ(kept.nodes[1]["name"], "A");
    EXPECT_EQ(kept.scenes, json::parse(R"([{"nodes": [0]}])"));
    EXPECT_EQ(kept.map.at(static_cast<std::uint32_t>(root.id)), 0);

    // An empty root gives an empty scene.
    EXPECT_EQ(writeTree(trsNode(), false).scenes, json::parse(R"([{"nodes": []}])"));
}

TEST(GltfWriteNodes, ReferencesNamesAndExtensions)
{
    qvnx::Node skinOnly = trsNode();
    // A skin index without a mesh is dropped.
    skinOnly.skin = 1;
    const json noMesh = writtenNode(skinOnly);
    EXPECT_FALSE(noMesh.contains("mesh"));
    EXPECT_FALSE(noMesh.contains("skin"));
    EXPECT_FALSE(noMesh.contains("name"));
    EXPECT_FALSE(noMesh.contains("extensions"));

    qvnx::Node full = trsNode();
    full.mesh = 2;
    full.skin = 1;
    full.camera = 3;
    full.light = 2;
    // The explicit length of 10 (4 + 1 + 5) keeps the null inside the string; without it the
    // constructor would stop at "left" and the check on the name would prove nothing.
    full.name = std::string("left\0right", 10);
    const json written = writtenNode(full);
    EXPECT_EQ(written["mesh"], 2);
    EXPECT_EQ(written["skin"], 1);
    EXPECT_EQ(written["camera"], 3);
    EXPECT_EQ(written["name"], "left");
    EXPECT_EQ(written["extensions"], json::parse(R"({"KHR_lights_punctual": {"light": 2}})"));
}

TEST(GltfWriteNodes, RepeatedIdKeepsTheLaterIndex)
{
    qvnx::Node root = trsNode();
    qvnx::Node first = trsNode();
    qvnx::Node copy = first; // a copy carries the same id
    root.children = {first, copy};
    const WrittenScene w = writeTree(root, false);
    EXPECT_EQ(w.nodes.size(), 2u);
    // Both nodes are written, as 0 and 1, but they share one map entry, which ends up with the
    // second index.
    EXPECT_EQ(w.map.at(static_cast<std::uint32_t>(first.id)), 1);
}

TEST(GltfWriteNodes, StoredTransformTests)
{
    const double nan = std::nan("");
    qvnx::Node node = trsNode();
    EXPECT_TRUE(node.hasZeroTranslation());
    EXPECT_TRUE(node.hasIdentityRotation());
    EXPECT_TRUE(node.hasUnitScale());
    // Comparisons with NaN are false, so a test of the form "difference above tolerance" would let
    // it pass as identity. Only one component per part is NaN; the others keep their identity
    // values, so it alone must cause the rejection.
    node.translation = Eigen::Vector3d(0, nan, 0);
    node.scale = Eigen::Vector3d(1, 1, nan);
    node.rotation.coeffs() << 0, 0, nan, 1;
    EXPECT_FALSE(node.hasZeroTranslation());
    EXPECT_FALSE(node.hasUnitScale());
    EXPECT_FALSE(node.hasIdentityRotation());
}

} // namespace
} // namespace gltfwrite_test
