/*
 * Builds small assets in memory, exports them to FBX, reads the result back and checks the nodes,
 * transforms, geometry layers and material connections in it. A test fills or alters an asset,
 * calls write, and stops there if that fails, because the later lookups need the written file.
 * Most tests then inspect the parsed document through the helpers below, which turn missing data
 * into null or empty results that the expectations can report. The Euler angle test loads a scene
 * through the importer instead, since it needs evaluated transforms and not stored records.
 */
#include "formats/fbx/FbxCommon.h"
#include "formats/fbx/sdk/FbxImporter.h"
#include "tests/formats/fbx/FbxExportTestSupport.h"

#include <Eigen/Geometry>

#include <cmath>
#include <numbers>

namespace fbx_export_test {
namespace {

class FbxNodeMeshExport : public FbxExportFixture {
protected:
    // The names of the models connected to a parent (0: the scene root), in document order.
    std::vector<std::string> childModels(const qvnfbx::Document& document, std::int64_t parent) const
    {
        // Repeated names are kept, so two siblings with the same name give two entries. Comparing
        // the whole list therefore checks count and order as well as names.
        std::vector<std::string> names;
        for (const qvnfbx::Object* object : sourcesOf(document, parent, ""))
            if (object->element.name == "Model")
                names.push_back(object->name);
        return names;
    }

    // The order of the result matters: the numbers in a geometry's material layer are positions in
    // this list, not indices into the asset's material groups.
    std::vector<std::string> materialsOfModel(const qvnfbx::Document& document, const qvnfbx::Object& model) const
    {
        std::vector<std::string> names;
        for (const qvnfbx::Object* object : sourcesOf(document, model.id, ""))
            if (object->element.name == "Material")
                names.push_back(object->name);
        return names;
    }
};

// Finds the index-th record of the given name among the geometry's direct children, or null when
// there are fewer. The result points into the document, so it must not outlive it.
const qvnfbx::Element* layerElement(const qvnfbx::Object& geometry, std::string_view record, int index = 0)
{
    // The name test comes first in the condition, so only matching records advance the count. With
    // index 1, the first match compares 0 and is passed over, and the second is returned.
    int seen = 0;
    for (const qvnfbx::Element& child : geometry.element.children)
        if (child.name == record && seen++ == index)
            return &child;
    return nullptr;
}

// A missing record, a record without values and a first value that is not a string all give an
// empty string, so a comparison with real text fails without dereferencing null.
std::string textOf(const qvnfbx::Element& element, std::string_view child)
{
    const qvnfbx::Element* record = element.child(child);
    const std::string* text = record && record->value(0) ? std::get_if<std::string>(record->value(0)) : nullptr;
    return text ? *text : std::string();
}

// Works like textOf, but the first value must hold exactly an array of 32-bit integers. Any other
// value type reads as an empty vector.
std::vector<std::int32_t> intsOf(const qvnfbx::Element& element, std::string_view child)
{
    const qvnfbx::Element* record = element.child(child);
    const auto* values =
        record && record->value(0) ? std::get_if<std::vector<std::int32_t>>(record->value(0)) : nullptr;
    return values ? *values : std::vector<std::int32_t>{};
}

// The returned reference points into the root's child vector, and the next added child may
// reallocate it. Use it at once, and do not keep it across calls. The mesh argument is an index
// into the asset's meshes; the default -1 stands for no mesh.
qvnx::Node& addChild(qvnx::Asset& asset, const std::string& name, std::int32_t mesh = -1)
{
    asset.rootNode.children.emplace_back();
    qvnx::Node& node = asset.rootNode.children.back();
    node.name = name;
    node.mesh = mesh;
    return node;
}

qvnx::Node& addTrsChild(qvnx::Asset& asset, const std::string& name, const Eigen::Vector3d& translation,
                        const Eigen::Quaterniond& rotation, const Eigen::Vector3d& scale)
{
    qvnx::Node& node = addChild(asset, name);
    // The kind is set together with the three separate parts, in contrast to a node whose
    // transform is given through setMatrix.
    node.transformKind = 1;
    node.translation = translation;
    node.rotation = rotation;
    node.scale = scale;
    return node;
}

TEST_F(FbxNodeMeshExport, NodeTransformsBecomeLocalPropertiesAboveTheirTolerance)
{
    qvnx::Asset asset;
    makeCubeAsset(asset);
    const Eigen::Quaterniond none = Eigen::Quaterniond::Identity();
    // A quarter turn about Y puts the middle angle of an XYZ composition at its limit, where the
    // other two are no longer independent. The table expects exactly 0, 90, 0 in degrees.
    const Eigen::Quaterniond aboutY(Eigen::AngleAxisd(std::numbers::pi / 2, Eigen::Vector3d::UnitY()));
    // A quaternion and its negation describe the same rotation, so this one must be written as
    // zero angles, not as a full turn.
    const Eigen::Quaterniond negated(-1, 0, 0, 0); // x, y, z = 0, w = -1
    addTrsChild(asset, "tiny", {1e-13, 0, 0}, none, Eigen::Vector3d::Ones());
    addTrsChild(asset, "shifted", {0.5, 1e-13, 0}, none, Eigen::Vector3d::Ones());
    addTrsChild(asset, "turned", Eigen::Vector3d::Zero(), aboutY, Eigen::Vector3d::Ones());
    addTrsChild(asset, "negated", Eigen::Vector3d::Zero(), negated, Eigen::Vector3d::Ones());
    addTrsChild(asset, "scaled", Eigen::Vector3d::Zero(), none, {2, 1, 0.5});
    // The empty name makes the exporter derive one from the id, which the table looks up as
    // "__node__12".
    addChild(asset, "").id = 12;
    // Both twins must survive under their unchanged name. They are checked only in the list at the
    // end, because a lookup by name cannot tell them apart.
    addChild(asset, "twin");
    addChild(asset, "twin");
    ASSERT_TRUE(write(asset, fbxEntry(false))) << log.all();
    const qvnfbx::Document document = read();

    struct Case {
        const char* name;
        std::vector<double> translation, rotation, scaling;
    };
    const Case cases[] = {
        {"tiny", {0, 0, 0}, {0, 0, 0}, {1, 1, 1}},     {"shifted", {0.5, 1e-13, 0}, {0, 0, 0}, {1, 1, 1}},
        {"turned", {0, 0, 0}, {0, 90, 0}, {1, 1, 1}},  {"negated", {0, 0, 0}, {0, 0, 0}, {1, 1, 1}},
        {"scaled", {0, 0, 0}, {0, 0, 0}, {2, 1, 0.5}}, {"__node__12", {0, 0, 0}, {0, 0, 0}, {1, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const qvnfbx::Object* model = objectNamed(document, "Model", c.name);
        ASSERT_NE(model, nullptr);
        // A failed ASSERT in this lambda leaves only the lambda, so the remaining properties are
        // still checked. The size check has to precede the indexed loop.
        const auto near = [](const std::vector<double>& got, const std::vector<double>& want) {
            ASSERT_EQ(got.size(), want.size());
            // The tolerance is absolute up to magnitude 1 and relative above it: 1e-12 for an
            // expected 0.5, but 9e-11 for the expected 90 degrees.
            for (std::size_t k = 0; k < want.size(); ++k)
                EXPECT_NEAR(got[k], want[k], 1e-12 * std::max(1.0, std::abs(want[k])));
        };
        near(numbersOf(*model, "Lcl Translation"), c.translation);
        near(numbersOf(*model, "Lcl Rotation"), c.rotation);
        near(numbersOf(*model, "Lcl Scaling"), c.scaling);
    }
    // The asset's root does not appear as a model here: its children hang directly below the scene
    // root, in the order they were added after the fixture's cube.
    EXPECT_EQ(childModels(document, qvnfbx::kSceneRootId),
              (std::vector<std::string>{"Cube", "tiny", "shifted", "turned", "negated", "scaled", "__node__12", "twin",
                                        "twin"}));
}

// The written angles, read back through the layer's XYZ composition, give the rotation of the
// quaternion, the gimbal-locked ones included.
TEST_F(FbxNodeMeshExport, EulerAnglesReproduceTheRotation)
{
    // The first two are general rotations. The third and fourth turn by plus and minus 90 degrees
    // about Y, the fourth with an extra X turn that must be kept in the lock, and the last is a
    // half turn about Z.
    const Eigen::Quaterniond rotations[] = {
        Eigen::Quaterniond(Eigen::AngleAxisd(0.3, Eigen::Vector3d(1, 2, 3).normalized())),
        Eigen::Quaterniond(Eigen::AngleAxisd(2.5, Eigen::Vector3d(-1, 0.5, 0.2).normalized())),
        Eigen::Quaterniond(Eigen::AngleAxisd(std::numbers::pi / 2, Eigen::Vector3d::UnitY())),
        Eigen::Quaterniond(Eigen::AngleAxisd(-std::numbers::pi / 2, Eigen::Vector3d::UnitY())) *
            Eigen::Quaterniond(Eigen::AngleAxisd(0.7, Eigen::Vector3d::UnitX())),
        Eigen::Quaterniond(Eigen::AngleAxisd(std::numbers::pi, Eigen::Vector3d::UnitZ())),
    };
    qvnx::Asset asset;
    for (std::size_t i = 0; i < std::size(rotations); ++i)
        addTrsChild(asset, std::string("r").append(std::to_string(i)), Eigen::Vector3d::Zero(), rotations[i],
                    Eigen::Vector3d::Ones());
    ASSERT_TRUE(write(asset, fbxEntry(true))) << log.all();

    // Loading through the importer lets the node compose its own angles. Comparing matrices is
    // needed because different angle triples can describe the same rotation, above all in gimbal
    // lock.
    qvnfbx::Manager manager;
    qvnfbx::Scene& scene = *manager.createScene();
    qvnfbx::Importer importer;
    ASSERT_TRUE(importer.initialize(path("out.fbx")));
    ASSERT_TRUE(importer.import(scene)) << importer.statusText();
    for (std::size_t i = 0; i < std::size(rotations); ++i) {
        SCOPED_TRACE(i);
        const qvnfbx::Node* node = nullptr;
        for (const qvnfbx::Node* candidate : scene.nodes())
            // Built by append: gcc 12 at -O3 warns (falsely) on a literal + a string.
            if (candidate->name == std::string("r").append(std::to_string(i)))
                node = candidate;
        ASSERT_NE(node, nullptr);
        // All scales are one, so the upper left 3x3 block is the pure rotation. The isApprox
        // tolerance is relative to the matrix norm, not applied to single entries.
        const Eigen::Matrix3d got = qvnx::toMatrix4d(node->evaluateLocalTransform()).topLeftCorner<3, 3>();
        // The asin of a gimbal-locked rotation is good to about the square root of the
        // double precision only.
        EXPECT_TRUE(got.isApprox(rotations[i].toRotationMatrix(), 1e-7)) << got;
    }
}

TEST_F(FbxNodeMeshExport, PerTriangleMaterialsCountInTheirSortedOrder)
{
    qvnx::Asset asset;
    makeCubeAsset(asset);
    // Counting starts at 1 because the fixture's own material takes group 0, so group index i and
    // the name "m" plus i agree.
    for (int i = 1; i < 8; ++i) {
        auto material = std::make_shared<qvnmat::GLTFMaterial>();
        // Built by append: gcc 12 at -O3 warns (falsely) on a literal + a string.
        material->setName(std::string("m").append(std::to_string(i)));
        asset.materialGroups.push_back(
            std::make_shared<qvnmat::MaterialGroup>(std::shared_ptr<qvnmat::IMaterial>(material)));
    }
    qvnx::Mesh& mesh = *asset.meshes[0];
    // Gives the cube's 12 triangles the repeating pattern 7, 3, 3. The larger index comes first,
    // so numbering by first use would differ from numbering by sorted order.
    for (int t = 0; t < 12; ++t)
        mesh.triangleMaterials.pushBack(t % 3 == 0 ? 7 : 3);
    // The per-triangle list holds whether or not the mesh also names one material (the OBJ
    // reader leaves its first material there).
    for (const std::int32_t wholeMesh : {-1, 7}) {
        SCOPED_TRACE(wholeMesh);
        mesh.materialIndex = wholeMesh;
        ASSERT_TRUE(write(asset, fbxEntry(false))) << log.all();
        const qvnfbx::Document document = read();

        const qvnfbx::Object* geometry = objectsOf(document, "Geometry").at(0);
        const qvnfbx::Element* element = layerElement(*geometry, "LayerElementMaterial");
        ASSERT_NE(element, nullptr);
        EXPECT_EQ(textOf(*element, "MappingInformationType"), "ByPolygon");
        EXPECT_EQ(textOf(*element, "ReferenceInformationType"), "IndexToDirect");
        // The distinct indices 3 and 7 sort to slots 0 and 1, so the pattern 7, 3, 3 becomes 1, 0,
        // 0, with one entry per triangle. The model must connect its materials in the same order,
        // m3 before m7, or the slots would select the wrong ones.
        EXPECT_EQ(intsOf(*element, "Materials"), (std::vector<std::int32_t>{1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0}));
        EXPECT_EQ(materialsOfModel(document, *objectNamed(document, "Model", "Cube")),
                  (std::vector<std::string>{"m3", "m7"}));
    }
}

TEST_F(FbxNodeMeshExport, MeshElementsFollowWhatTheMeshCarries)
{
    qvnx::Asset asset;
    makeCubeAsset(asset);
    qvnx::Mesh& full = *asset.meshes[0];
    // Pushes one tangent (1, 0, 0) and one bitangent (0, 1, 0), which all corners then share
    // through index 0.
    for (int k = 0; k < 3; ++k) {
        full.tangents.pushBack(k == 0);
        full.bitangents.pushBack(k == 1);
    }
    // Only tangent indices are filled, yet a binormal layer is expected below as well.
    for (std::size_t c = 0; c < full.positionIndices.size(); ++c)
        full.tangentIndices.pushBack(0);
    // Each set holds a single coordinate pair but one index per corner, which is why 36 UV indices
    // are expected later: 12 triangles with 3 corners each.
    for (int set = 0; set < 2; ++set) {
        qvn::DoubleVector& uvs = full.getOrAddUvSet(set);
        qvn::UIntVector& indices = full.getOrAddUvIndexSet(set);
        uvs.pushBack(0.25 * set);
        uvs.pushBack(0.5);
        for (std::size_t c = 0; c < full.positionIndices.size(); ++c)
            indices.pushBack(0);
    }
    auto bare = cubeMesh(1.0, 0);
    bare->name = "Bare";
    // Values and indices are cleared together, so that no index is left pointing into an empty
    // normal list.
    bare->normals.clear();
    bare->normalIndices.clear();
    // The cube is mesh 0, so this one becomes mesh 1, the index given to the node on the next
    // line.
    asset.meshes.push_back(bare);
    addChild(asset, "bare", 1);
    ASSERT_TRUE(write(asset, fbxEntry(true))) << log.all();
    const qvnfbx::Document document = read();

    const qvnfbx::Object* fullGeometry = objectNamed(document, "Geometry", "CubeMesh");
    ASSERT_NE(fullGeometry, nullptr);
    for (const char* record : {"LayerElementNormal", "LayerElementTangent", "LayerElementBinormal"}) {
        SCOPED_TRACE(record);
        const qvnfbx::Element* element = layerElement(*fullGeometry, record);
        ASSERT_NE(element, nullptr);
        EXPECT_EQ(textOf(*element, "MappingInformationType"), "ByPolygonVertex");
        EXPECT_EQ(textOf(*element, "ReferenceInformationType"), "IndexToDirect");
    }
    for (int set = 0; set < 2; ++set) {
        const qvnfbx::Element* uv = layerElement(*fullGeometry, "LayerElementUV", set);
        ASSERT_NE(uv, nullptr);
        EXPECT_EQ(textOf(*uv, "Name"), "uv_" + std::to_string(set));
        EXPECT_EQ(intsOf(*uv, "UVIndex").size(), 36u);
    }
    const qvnfbx::Element* single = layerElement(*fullGeometry, "LayerElementMaterial");
    ASSERT_NE(single, nullptr);
    EXPECT_EQ(textOf(*single, "MappingInformationType"), "AllSame");
    // One material for the whole mesh needs just one entry. Its 0 is the slot in the model's
    // material list.
    EXPECT_EQ(intsOf(*single, "Materials"), std::vector<std::int32_t>{0});

    const qvnfbx::Object* bareGeometry = objectNamed(document, "Geometry", "Bare");
    ASSERT_NE(bareGeometry, nullptr);
    // Absent data must leave no layer record at all, not an empty one. The material layer and the
    // polygons do not depend on it and remain.
    for (const char* record : {"LayerElementNormal", "LayerElementTangent", "LayerElementUV"})
        EXPECT_EQ(layerElement(*bareGeometry, record), nullptr) << record;
    EXPECT_NE(layerElement(*bareGeometry, "LayerElementMaterial"), nullptr);
    EXPECT_EQ(intsOf(bareGeometry->element, "PolygonVertexIndex").size(), 36u);
}

TEST_F(FbxNodeMeshExport, NodesThatShareAMeshShareOneGeometry)
{
    qvnx::Asset asset;
    makeCubeAsset(asset);
    addChild(asset, "again", 0);
    ASSERT_TRUE(write(asset, fbxEntry(true))) << log.all();
    const qvnfbx::Document document = read();
    const std::vector<const qvnfbx::Object*> geometries = objectsOf(document, "Geometry");
    ASSERT_EQ(geometries.size(), 1u);
    std::vector<std::string> users;
    // The geometry is the source of these connections, so their parents are the models that use
    // it. Two parents on the sole geometry prove the sharing.
    for (const qvnfbx::Connection* connection : document.connectionsFrom(geometries[0]->id))
        users.push_back(document.findObject(connection->parent)->name);
    EXPECT_EQ(users, (std::vector<std::string>{"Cube", "again"}));
}

// A root that keeps its transform (its child is skinned), and a root that carries a mesh, are
// written as a node named after the root below the scene root.
TEST_F(FbxNodeMeshExport, ARootThatCannotBeDissolvedBecomesANode)
{
    // Both cases must put the cube below the Root model, not directly below the scene root.
    for (const bool meshOnRoot : {false, true}) {
        SCOPED_TRACE(meshOnRoot ? "mesh on the root" : "skinned child");
        qvnx::Asset asset;
        makeCubeAsset(asset);
        if (meshOnRoot) {
            asset.rootNode.mesh = 0;
        } else {
            // The translation differs from identity on all axes, so a dropped root transform or
            // swapped axes would show in the exact comparison below.
            asset.rootNode.setMatrix(Eigen::Affine3d(Eigen::Translation3d(1, 2, 3)).matrix());
            asset.rootNode.children[0].skin = 0;
        }
        ASSERT_TRUE(write(asset, fbxEntry(true))) << log.all();
        const qvnfbx::Document document = read();
        EXPECT_EQ(childModels(document, qvnfbx::kSceneRootId), std::vector<std::string>{"Root"});
        const qvnfbx::Object* root = objectNamed(document, "Model", "Root");
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(childModels(document, root->id), std::vector<std::string>{"Cube"});
        EXPECT_EQ(numbersOf(*root, "Lcl Translation"),
                  (meshOnRoot ? std::vector<double>{0, 0, 0} : std::vector<double>{1, 2, 3}));
        // Materials connect to the model that carries the mesh, so the root has one only when the
        // mesh is on it.
        EXPECT_EQ(materialsOfModel(document, *root).size(), meshOnRoot ? 1u : 0u);
    }
}

} // namespace
} // namespace fbx_export_test
