/*
 * Builds FBX documents in memory, turns them into scenes with sceneFromDocument and checks what
 * comes out, so no file is touched. The larger fixture, animatedDocument, joins its objects by
 * numeric ids in a connection list; three tests start from it and look at the plain result, at
 * dangling connections and at axis and unit conversion. The remaining tests build small documents
 * of their own for parent cycles, very deep chains, extreme ids and a broken geometry record.
 * Numbers in the expectations come straight from the fixture, so a change there has to be carried
 * into each test that uses it.
 */
#include "formats/fbx/sdk/FbxImporter.h"
#include "formats/fbx/sdk/FbxObjectName.h"
#include "formats/fbx/sdk/FbxSceneCheck.h"
#include "tests/formats/fbx/sdk/FbxSceneTestSupport.h"

#include <limits>

namespace {

using qvnfbx::Document;
using qvnfbx::Element;
using qvnfbx::Object;

// Puts the type in two places, the class name and the name of the element record. Records that
// need child elements or properties are filled in by the caller before addObject takes the object.
Object sceneObject(std::int64_t id, std::string type, std::string name, std::string subclass = "")
{
    Object o;
    o.id = id;
    // This copy has to come before the next line, which moves the string out of type.
    o.className = type;
    o.element.name = std::move(type);
    o.name = std::move(name);
    o.subclass = std::move(subclass);
    return o;
}

// A document as other writers lay it out: a Z-up scene in metres with a node, a quad mesh,
// a skin with one cluster, a Phong material with a layered texture and an animated
// translation.
Document animatedDocument()
{
    Document document;
    // Axis 2 is Z. With a front axis of 1 and a sign of -1 the scene is expected to report
    // AxisSystem::max().
    document.globalSettings.set({"UpAxis", "int", "Integer", "", {std::int32_t{2}}});
    document.globalSettings.set({"FrontAxis", "int", "Integer", "", {std::int32_t{1}}});
    document.globalSettings.set({"FrontAxisSign", "int", "Integer", "", {std::int32_t{-1}}});
    // The factor counts centimetres per unit, so 100 makes one unit a metre.
    document.globalSettings.set({"UnitScaleFactor", "double", "Number", "", {100.0}});
    // The reading test expects this mode to give 24 frames per second.
    document.globalSettings.set({"TimeMode", "enum", "", "", {std::int32_t{11}}});

    Object model = sceneObject(10, "Model", "Arm", "Mesh");
    // The static translation has a distinct number for each axis, so swapped components would
    // show. The curve added further down drives Y alone, which leaves X at 1 and Z at 3 at any
    // time.
    model.properties.set({"Lcl Translation", "Lcl Translation", "", "A", {1.0, 2.0, 3.0}});
    model.properties.set({"RotationOrder", "enum", "", "", {std::int32_t{4}}});
    document.addObject(std::move(model));
    Object bone = sceneObject(11, "Model", "Bone", "LimbNode");
    document.addObject(std::move(bone));

    Object geometry = sceneObject(20, "Geometry", "ArmMesh", "Mesh");
    geometry.element.add("Vertices", {std::vector<double>{0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}});
    // The last corner of a polygon is stored as its bitwise complement: ~3 is -4, which both ends
    // the polygon and stands for control point 3. Four entries with one negative therefore make a
    // single quad.
    geometry.element.add("PolygonVertexIndex", {std::vector<std::int32_t>{0, 1, 2, ~3}});
    Element& uv = geometry.element.add("LayerElementUV", {std::int32_t{0}});
    uv.add("Name", {std::string("map1")});
    // "ByVertex" must come back as ByControlPoint. With direct reference there is no index array,
    // so the four UV pairs match the four control points by position: control point 2 has (1, 1).
    uv.add("MappingInformationType", {std::string("ByVertex")});
    uv.add("ReferenceInformationType", {std::string("Direct")});
    uv.add("UV", {std::vector<double>{0, 0, 1, 0, 1, 1, 0, 1}});
    // The layer names its UV element by type and typed index; the index 0 here matches the 0 given
    // to LayerElementUV above.
    Element& layer = geometry.element.add("Layer", {std::int32_t{0}});
    Element& entry = layer.add("LayerElement");
    entry.add("Type", {std::string("LayerElementUV")});
    entry.add("TypedIndex", {std::int32_t{0}});
    document.addObject(std::move(geometry));

    document.addObject(sceneObject(30, "Deformer", "Skin", "Skin"));
    Object cluster = sceneObject(31, "Deformer", "Cluster", "Cluster");
    cluster.element.add("Indexes", {std::vector<std::int32_t>{0, 1}});
    cluster.element.add("Weights", {std::vector<double>{0.5, 1.0}});
    // An identity matrix flattened to 16 numbers, with ones at 0, 5, 10 and 15. Entry 12 starts
    // the fourth group of four, which holds the translation, so the link sits at x = 4.
    std::vector<double> link(16, 0.0);
    link[0] = link[5] = link[10] = link[15] = 1;
    link[12] = 4;
    cluster.element.add("TransformLink", {link});
    cluster.element.add("Mode", {std::string("Additive")});
    document.addObject(std::move(cluster));
    // Has no channels or shapes of its own; its connection to the geometry is enough for the mesh
    // to count one blend shape.
    document.addObject(sceneObject(32, "Deformer", "Morph", "BlendShape"));

    Object material = sceneObject(40, "Material", "Shiny");
    material.element.add("ShadingModel", {std::string("Phong")});
    material.properties.set({"DiffuseColor", "ColorRGB", "Color", "A", {0.1, 0.2, 0.3}});
    material.properties.set({"3dsMax|Parameters|roughness", "Float", "", "A", {0.4}});
    material.properties.set({"3dsMax|Parameters|base_color", "ColorAndAlpha", "", "A", {1.0, 0.5, 0.25, 1.0}});
    // Lies one level deeper than roughness and base_color, so it must not be counted among the
    // direct children of "3dsMax|Parameters", of which the test expects two.
    material.properties.set({"3dsMax|Parameters|deeper|x", "Float", "", "A", {1.0}});
    document.addObject(std::move(material));
    Object layered = sceneObject(50, "LayeredTexture", "Stack");
    // Modes and alphas run parallel to the layers: the first entry of each belongs to the bottom
    // texture, the second to the top one. Mode 21 is expected as kBlendHardmix.
    layered.element.add("BlendModes", {std::vector<std::int32_t>{5, 21}});
    layered.element.add("Alphas", {std::vector<double>{1.0, 0.5}});
    document.addObject(std::move(layered));
    Object bottom = sceneObject(51, "Texture", "Bottom");
    bottom.element.add("FileName", {std::string("C:\\maps\\bottom.png")});
    document.addObject(std::move(bottom));
    Object top = sceneObject(52, "Texture", "Top");
    // This texture gives just a relative file name, while the one below it in the stack gives just
    // an absolute one, so both kinds of record pass through the reader.
    top.element.add("RelativeFilename", {std::string("top.png")});
    document.addObject(std::move(top));

    document.addObject(sceneObject(60, "AnimationStack", "Take 001"));
    document.addObject(sceneObject(61, "AnimationLayer", "BaseLayer"));
    Object curveNode = sceneObject(62, "AnimationCurveNode", "T");
    // These are the channel values used where no curve is connected. They repeat the node's static
    // translation.
    curveNode.properties.set({"d|X", "Number", "", "A", {1.0}});
    curveNode.properties.set({"d|Y", "Number", "", "A", {2.0}});
    curveNode.properties.set({"d|Z", "Number", "", "A", {3.0}});
    document.addObject(std::move(curveNode));
    Object curve = sceneObject(63, "AnimationCurve", "");
    // Two keys one second apart, rising from 0 to 24 on a straight line, so the value after half a
    // second is 12.
    curve.element.add("KeyTime", {std::vector<std::int64_t>{0, qvnfbx::kTicksPerSecond}});
    curve.element.add("KeyValueFloat", {std::vector<float>{0.0f, 24.0f}});
    curve.element.add("KeyAttrFlags", {std::vector<std::int32_t>{qvnfbx::kKeyFlagLinear}});
    // One attribute entry serves both keys; the count of 2 says how many keys in a row share it.
    curve.element.add("KeyAttrRefCount", {std::vector<std::int32_t>{2}});
    document.addObject(std::move(curve));

    // The source id comes first and the destination second, so this hangs node 10 under the scene
    // root. "OO" joins two objects, while "OP" joins an object to the property named at the end.
    document.connect({"OO", 10, qvnfbx::kSceneRootId, ""});
    document.connect({"OO", 11, 10, ""});
    document.connect({"OO", 20, 10, ""});
    document.connect({"OO", 30, 20, ""});
    document.connect({"OO", 31, 30, ""});
    // The bone is used twice: above as a child of the arm, and here as the link that the cluster
    // follows.
    document.connect({"OO", 11, 31, ""});
    document.connect({"OO", 32, 20, ""});
    document.connect({"OO", 40, 10, ""});
    document.connect({"OP", 50, 40, "DiffuseColor"});
    // The order of these two connections sets the layer order, and with it which blend mode and
    // alpha each texture gets.
    document.connect({"OO", 51, 50, ""});
    document.connect({"OO", 52, 50, ""});
    document.connect({"OO", 61, 60, ""});
    document.connect({"OO", 62, 61, ""});
    // The curve node needs both links: the one to the animation layer says where it lives, this
    // one says which node and property it moves.
    document.connect({"OP", 62, 10, "Lcl Translation"});
    document.connect({"OP", 63, 62, "d|Y"});
    return document;
}

// Follows the fixture through the reader from global settings to nodes, mesh, material and
// animation. ASSERT is used where later lines would dereference or index a result, so that a
// failure stops the test instead of crashing it.
TEST(FbxSceneRead, ObjectsAndConnectionsBecomeTheScene)
{
    qvnfbx::Scene scene;
    ASSERT_TRUE(qvnfbx::sceneFromDocument(animatedDocument(), scene).ok());
    EXPECT_EQ(scene.globalSettings.axisSystem, qvnfbx::AxisSystem::max());
    EXPECT_EQ(scene.globalSettings.systemUnit, qvnfbx::SystemUnit::m());
    EXPECT_DOUBLE_EQ(scene.globalSettings.framesPerSecond(), 24);

    const qvnfbx::Node* arm = scene.rootNode()->child(0);
    ASSERT_NE(arm, nullptr);
    EXPECT_EQ(arm->name, "Arm");
    EXPECT_EQ(arm->id, 10);
    EXPECT_EQ(arm->properties.rotationOrder, qvnfbx::RotationOrder::ZXY);
    ASSERT_EQ(arm->childCount(), 1);
    ASSERT_NE(arm->mesh, nullptr);
    EXPECT_EQ(arm->attributeType, qvnfbx::AttributeType::Mesh);

    const qvnfbx::Mesh& mesh = *arm->mesh;
    EXPECT_EQ(mesh.polygonCount(), 1);
    EXPECT_EQ(mesh.polygonSize(0), 4);
    EXPECT_EQ(mesh.cornerControlPoint(0, 3), 3);
    // The mesh has just polygon 0, so asking for a corner of polygon 1 gives -1.
    EXPECT_EQ(mesh.cornerControlPoint(1, 0), -1);
    ASSERT_NE(mesh.uvElement("map1"), nullptr);
    EXPECT_EQ(mesh.uvElement("map1")->mapping, qvnfbx::MappingMode::ByControlPoint);
    EXPECT_EQ(mesh.uvElement("map1")->valueOf(2), (qvnfbx::Vector2{1, 1}));
    EXPECT_EQ(mesh.blendShapeCount, 1);
    ASSERT_EQ(mesh.skinCount(), 1);
    const qvnfbx::Cluster& cluster = *mesh.skin(0)->clusters.at(0);
    // Compares pointers: the cluster must refer to the very node in the hierarchy, not to a second
    // one built from the same record.
    EXPECT_EQ(cluster.link, arm->child(0));
    EXPECT_EQ(cluster.linkMode, qvnfbx::LinkMode::Additive);
    EXPECT_EQ(cluster.transformLink.translation().x, 4);
    EXPECT_EQ(cluster.weights, (std::vector<double>{0.5, 1.0}));

    ASSERT_EQ(arm->materials.size(), 1u);
    const qvnfbx::Material& material = *arm->materials[0];
    EXPECT_TRUE(material.isPhong());
    // A Phong material also counts as Lambert, so code that tells the two apart has to test for
    // Phong first.
    EXPECT_TRUE(material.isLambert());
    EXPECT_EQ(qvnfbx::dataTypeOf(*material.property("DiffuseColor")), qvnfbx::PropertyDataType::Double3);
    EXPECT_EQ(qvnfbx::dataTypeOf(*material.property("3dsMax|Parameters|base_color")),
              qvnfbx::PropertyDataType::Double4);
    EXPECT_EQ(material.property("3dsmax|parameters|roughness"), nullptr); // names are case-sensitive
    EXPECT_EQ(material.compoundChildren("3dsMax|Parameters").size(), 2u);
    // The file textures sit inside the layered texture, and this lookup does not reach into it.
    EXPECT_EQ(material.firstFileTexture("DiffuseColor"), nullptr);
    const qvnfbx::LayeredTexture* layered = material.firstLayeredTexture("DiffuseColor");
    ASSERT_NE(layered, nullptr);
    ASSERT_EQ(layered->layers.size(), 2u);
    EXPECT_EQ(layered->layers[0].texture->name, "Bottom");
    EXPECT_EQ(layered->layers[1].blendMode, qvnfbx::kBlendHardmix);
    EXPECT_EQ(layered->layers[1].alpha, 0.5);

    ASSERT_EQ(scene.animStackCount(), 1);
    const qvnfbx::AnimStack* stack = scene.currentAnimationStack();
    ASSERT_EQ(stack->layers.size(), 1u);
    const qvnfbx::AnimCurveNode* translation = stack->layers[0]->curveNodeOf(arm, "Lcl Translation");
    ASSERT_NE(translation, nullptr);
    EXPECT_EQ(stack->layers[0]->curveNodeOf(arm, "Lcl Rotation"), nullptr);
    EXPECT_TRUE(translation->isAnimated());
    // Y is halfway between the keys, 0 + 24 * 0.5 = 12, while X has no curve and keeps 1.
    const qvnfbx::Vector3 half = arm->evaluateLocalTranslation(qvnfbx::kTicksPerSecond / 2);
    EXPECT_EQ(half.x, 1);
    EXPECT_NEAR(half.y, 12, 1e-9);
    // Without a time the static value 2 is returned, not the curve's value at time zero, which
    // would be 0.
    EXPECT_EQ(arm->evaluateLocalTranslation().y, 2);
}

TEST(FbxSceneRead, ConnectionsToObjectsTheFileDoesNotHoldFailTheSceneCheck)
{
    // A damaged id leaves the connections that named it without their object: what they
    // placed is missing, and the scene check says so.
    std::vector<std::string> details;
    qvnfbx::Scene intact;
    ASSERT_TRUE(qvnfbx::sceneFromDocument(animatedDocument(), intact).ok());
    EXPECT_EQ(intact.unresolvedConnections, 0u);
    EXPECT_TRUE(qvnfbx::checkScene(intact, details));

    Document damaged = animatedDocument();
    // One connection has a missing source, 99, and the next a missing destination, 98. Both ends
    // are checked, so the count is 2.
    damaged.connect({"OO", 99, 10, ""});
    damaged.connect({"OO", 40, 98, ""});
    qvnfbx::Scene scene;
    // Reading still succeeds; dangling connections are counted in the scene and turn into a
    // failure when checkScene looks at it.
    ASSERT_TRUE(qvnfbx::sceneFromDocument(std::move(damaged), scene).ok());
    EXPECT_FALSE(qvnfbx::checkScene(scene, details));
    EXPECT_EQ(details, (std::vector<std::string>{"2 connections name objects that the file does not hold"}));
}

TEST(FbxSceneRead, ConversionsCarryTheAnimation)
{
    qvnfbx::Scene scene;
    ASSERT_TRUE(qvnfbx::sceneFromDocument(animatedDocument(), scene).ok());
    // The axis change maps (x, y, z) to (x, z, -y), and the unit change then multiplies by 100. At
    // half a second (1, 12, 3) becomes (1, 3, -12) and then (100, 300, -1200).
    qvnfbx::AxisSystem::convertScene(scene, qvnfbx::AxisSystem{});
    qvnfbx::SystemUnit::convertScene(scene, qvnfbx::SystemUnit::cm());
    const qvnfbx::Node* arm = scene.rootNode()->child(0);
    // Z-up Y becomes Y-up -Z, and metres become centimetres.
    const qvnfbx::Vector3 half = arm->evaluateLocalTranslation(qvnfbx::kTicksPerSecond / 2);
    EXPECT_NEAR(half.z, -1200, 1e-6);
    EXPECT_NEAR(half.x, 100, 1e-9);
    EXPECT_NEAR(half.y, 300, 1e-9);
    // The arm hangs directly under the root, so its local translation is also its world position.
    // A point one unit along its own Z must end exactly one unit higher in Y, which shows that the
    // axes were turned and that no scale of 100 was left on the node.
    const qvnfbx::Vector3 world = arm->evaluateGlobalTransform(qvnfbx::kTicksPerSecond / 2).transformPoint({0, 0, 1});
    EXPECT_NEAR(world.y - half.y, 1, 1e-9); // the node's up still points up
    // Bind matrices have to be converted together with the nodes, or the skin would no longer fit
    // its bones. X keeps its axis, so 4 metres simply become 400.
    EXPECT_EQ(scene.meshes()[0]->skin(0)->clusters[0]->transformLink.translation().x, 400);
}

// The first parent link wins: A stays under the root, B stays under A, and the link that would
// close the loop is dropped without failing the read.
TEST(FbxSceneRead, ParentCyclesAndDeepChainsAreSafe)
{
    Document document;
    document.addObject(sceneObject(1, "Model", "A", "Null"));
    document.addObject(sceneObject(2, "Model", "B", "Null"));
    document.connect({"OO", 1, qvnfbx::kSceneRootId, ""});
    document.connect({"OO", 2, 1, ""});
    document.connect({"OO", 1, 2, ""}); // would make A its own ancestor
    constexpr int kDepth = 100000;
    for (int i = 0; i < kDepth; ++i) {
        document.addObject(sceneObject(100 + i, "Model", "deep", "Null"));
        // Node 100 goes under the root and each later one under the id before it, for example 101
        // under 100. A walk that recursed once per level would need 100000 nested calls.
        document.connect({"OO", 100 + i, i == 0 ? qvnfbx::kSceneRootId : 99 + i, ""});
    }
    qvnfbx::Scene scene;
    ASSERT_TRUE(qvnfbx::sceneFromDocument(document, scene).ok());
    const qvnfbx::Node* a = scene.rootNode()->child(0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->name, "A");
    EXPECT_EQ(a->parent, scene.rootNode());
    ASSERT_EQ(a->childCount(), 1);
    EXPECT_EQ(a->child(0)->childCount(), 0);
    // The chain was added last and from the top down, so the last node is taken as its deepest.
    // Its global transform runs through the whole chain, and with no offsets it stays at the
    // origin.
    const qvnfbx::Node* bottom = scene.nodes().back();
    EXPECT_EQ(bottom->evaluateGlobalTransform().translation(), (qvnfbx::Vector3{0, 0, 0}));
}

TEST(FbxSceneRead, TheLargestIdsAreKept)
{
    // Ids are any 64-bit values; the scene's own counter must not overflow past the largest.
    constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max();
    Document document;
    document.addObject(sceneObject(kLargest, "Model", "Top", "Null"));
    document.addObject(sceneObject(kLargest - 1, "Model", "Middle", "Null"));
    document.addObject(sceneObject(7, "Model", "Bottom", "Null"));
    document.connect({"OO", kLargest, qvnfbx::kSceneRootId, ""});
    document.connect({"OO", kLargest - 1, kLargest, ""});
    // A small id hangs below two ids at the top of the range, so a wrapped or shortened id would
    // break the chain.
    document.connect({"OO", 7, kLargest - 1, ""});
    qvnfbx::Scene scene;
    ASSERT_TRUE(qvnfbx::sceneFromDocument(document, scene).ok());
    const qvnfbx::Node* top = scene.rootNode()->child(0);
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->id, kLargest);
    ASSERT_NE(top->child(0), nullptr);
    EXPECT_EQ(top->child(0)->id, kLargest - 1);
    ASSERT_NE(top->child(0)->child(0), nullptr);
    EXPECT_EQ(top->child(0)->child(0)->name, "Bottom");
}

TEST(FbxSceneRead, MalformedRecordsFailWithAStatus)
{
    Document document;
    Object geometry = sceneObject(20, "Geometry", "Broken", "Mesh");
    // The indices are stored as doubles and the first is 0.5, which cannot name a control point.
    // The read has to fail rather than round it.
    geometry.element.add("PolygonVertexIndex", {std::vector<double>{0.5, 1, -3}});
    document.addObject(std::move(geometry));
    qvnfbx::Scene scene;
    const qvn::Result read = qvnfbx::sceneFromDocument(document, scene);
    EXPECT_FALSE(read.ok());
    // The message must carry the object's name, so that a user can find the bad record in a large
    // file.
    EXPECT_NE(read.messageText().find("Broken"), std::string::npos) << read.messageText();
}

} // namespace
