// FBX 6.x documents come into the same scene as 7.x ones. The fixture is written here by hand
// in the layout that 6.1 writers use (named objects, geometry inside the model, Properties60,
// settings among the objects, textures on the model through the texture layer, value lists
// that continue on lines starting with a comma, and a take with keyed channels).

#include "formats/fbx/sdk/FbxImporter.h"
#include "formats/fbx/sdk/FbxScene.h"
#include "tests/formats/fbx/sdk/FbxTestSupport.h"

#include <algorithm>
#include <random>

namespace fbx_sdk_test {
namespace {

// Expectations in expectLegacyScene depend on the exact numbers here, so the two must change
// together. Records refer to each other by "Class::Name" strings, which means that renaming an
// object also means renaming it in Connections and, for the plane, in the take. "Model::Scene" is
// the root and has no record under Objects. "Model::Missing" has no record either, and its
// connection must leave no node behind.
const char* const kLegacyAscii = R"(; FBX 6.1.0 project file
FBXHeaderExtension:  {
	FBXHeaderVersion: 1003
	FBXVersion: 6100
}
Objects:  {
	Model: "Model::Plane", "Mesh" {
		Version: 232
		Properties60:  {
			Property: "Lcl Translation", "Lcl Translation", "A+",1,2,3
			Property: "Lcl Scaling", "Lcl Scaling", "A+",2,2,2
			Property: "RotationActive", "bool", "",1
		}
		Shading: Y
		Vertices: 0,0,0,1,0,0,1,1,0
		,0,1,0
		PolygonVertexIndex: 0,1,2,-4
		LayerElementUV: 0 {
			Version: 101
			Name: "map1"
			MappingInformationType: "ByPolygonVertex"
			ReferenceInformationType: "IndexToDirect"
			UV: 0,0,1,0,1,1,0,1
			UVIndex: 0,1,2,3
		}
		LayerElementMaterial: 0 {
			MappingInformationType: "AllSame"
			ReferenceInformationType: "IndexToDirect"
			Materials: 0
		}
		LayerElementTexture: 0 {
			MappingInformationType: "AllSame"
			ReferenceInformationType: "IndexToDirect"
			TextureId: 0
		}
		Layer: 0 {
			Version: 100
			LayerElement:  {
				Type: "LayerElementUV"
				TypedIndex: 0
			}
			LayerElement:  {
				Type: "LayerElementMaterial"
				TypedIndex: 0
			}
		}
	}
	Model: "Model::Lamp", "Light" {
		Version: 232
	}
	Model: "Model::Bone", "Limb" {
		Version: 232
	}
	Deformer: "Deformer::Skin Plane", "Skin" {
		Version: 100
	}
	Deformer: "SubDeformer::Cluster Plane Bone", "Cluster" {
		Version: 100
		Indexes: 0,1
		Weights: 1,0.5
		Transform: 1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1
		TransformLink: 1,0,0,0,0,1,0,0,0,0,1,0,0,5,0,1
	}
	SceneInfo: "SceneInfo::GlobalInfo", "UserData" {
		Type: "UserData"
		Properties60:  {
			Property: "LastSaved|ApplicationName", "KString", "", "Maya"
			Property: "LastSaved|ApplicationVersion", "KString", "", "2009"
		}
	}
	Material: "Material::Paint", "" {
		ShadingModel: "lambert"
		Properties60:  {
			Property: "DiffuseColor", "ColorRGB", "",0.5,0.25,1
			Property: "3dsMax|Parameters|roughness", "Float", "A",0.25
		}
	}
	Texture: "Texture::Wood", "" {
		Properties60:  {
			Property: "UVSet", "KString", "", "map1"
		}
		FileName: "wood.png"
		RelativeFilename: "wood.png"
	}
	GlobalSettings:  {
		Version: 1000
		Properties60:  {
			Property: "UpAxis", "int", "",2
			Property: "FrontAxis", "int", "",1
			Property: "FrontAxisSign", "int", "",-1
			Property: "UnitScaleFactor", "double", "",2.54
		}
	}
}
Connections:  {
	Connect: "OO", "Model::Plane", "Model::Scene"
	Connect: "OO", "Model::Lamp", "Model::Plane"
	Connect: "OO", "Material::Paint", "Model::Plane"
	Connect: "OO", "Texture::Wood", "Model::Plane"
	Connect: "OO", "Model::Missing", "Model::Scene"
	Connect: "OO", "Model::Bone", "Model::Scene"
	Connect: "OO", "Deformer::Skin Plane", "Model::Plane"
	Connect: "OO", "SubDeformer::Cluster Plane Bone", "Deformer::Skin Plane"
	Connect: "OO", "Model::Bone", "SubDeformer::Cluster Plane Bone"
}
Takes:  {
	Current: "Take 001"
	Take: "Take 001" {
		LocalTime: 0,46186158000
		Model: "Model::Plane" {
			Channel: "Transform" {
				Channel: "T" {
					Channel: "X" {
						Default: 1
						KeyCount: 2
						Key: 0,1,U,s,0,-0,a,0.333,0.333,46186158000,5,L
					}
					Channel: "Y" {
						Default: 2
					}
				}
			}
		}
	}
}
)";

// Shared by the ASCII and the binary test, so both encodings have to give the same scene. It
// returns void because the ASSERT macros need that; a failed one leaves this function only, which
// is enough here because both callers end with this call.
void expectLegacyScene(const qvnfbx::Scene& scene)
{
    // The fixture's UpAxis is 2 and the scene's value is 3: the file counts the axes from 0, the
    // scene from 1.
    EXPECT_EQ(scene.globalSettings.axisSystem.upAxis, 3);
    EXPECT_NEAR(scene.globalSettings.systemUnit.scaleFactor, 2.54, 1e-12);
    EXPECT_EQ(scene.info.applicationName, "Maya");
    EXPECT_EQ(scene.info.applicationVersion, "2009");

    // Three connections lead to "Model::Scene", but one names a model that has no record, which
    // leaves two children. They keep the order of their connections: Plane first, then Bone,
    // although Lamp stands between the two under Objects.
    ASSERT_EQ(scene.rootNode()->childCount(), 2);
    const qvnfbx::Node& plane = *scene.rootNode()->child(0);
    const qvnfbx::Node& bone = *scene.rootNode()->child(1);
    // The class is the second string of the Model record, taken over as it stands.
    EXPECT_EQ(bone.attributeClass, "Limb");
    EXPECT_EQ(plane.name, "Plane");
    EXPECT_EQ(plane.properties.translation.y, 2);
    EXPECT_EQ(plane.properties.scaling.x, 2);
    EXPECT_TRUE(plane.properties.rotationActive);
    // A material, a texture and a skin are connected to the plane as well. They must not be
    // counted as child nodes, so Lamp is the one child.
    ASSERT_EQ(plane.childCount(), 1);
    EXPECT_EQ(plane.child(0)->name, "Lamp");
    EXPECT_EQ(plane.child(0)->attributeClass, "Light");

    // The vertices stand inside the Model record, with no geometry object of their own, so the
    // mesh has to be built from the model itself.
    ASSERT_EQ(plane.attributeType, qvnfbx::AttributeType::Mesh);
    ASSERT_TRUE(plane.mesh);
    const qvnfbx::Mesh& mesh = *plane.mesh;
    // Twelve numbers make four points. The last three come from the line that starts with a comma,
    // so a reader that ended the list at the line break would give three points, and point 3 with
    // its y of 1 would be missing.
    ASSERT_EQ(mesh.controlPoints.size(), 4u);
    EXPECT_EQ(mesh.controlPoints[3].y, 1);
    // The last index of a polygon is stored as its bitwise complement: -4 is ~3, so 0,1,2,-4 is
    // one polygon of four corners, 0 to 3.
    ASSERT_EQ(mesh.polygonCount(), 1);
    EXPECT_EQ(mesh.polygonSize(0), 4);
    EXPECT_EQ(mesh.uvSetNames(), std::vector<std::string>{"map1"});
    ASSERT_TRUE(mesh.materialElement());

    // The skin hangs on the model in 6.x; here it reaches the geometry with its cluster.
    ASSERT_EQ(mesh.skinCount(), 1);
    // Clusters arrive in two steps: the cluster is connected to the skin, and the skin to the
    // model. The bone is in turn connected to the cluster, and that is how the link below comes to
    // be the very node under the root, compared by address.
    ASSERT_EQ(mesh.skin(0)->clusters.size(), 1u);
    const qvnfbx::Cluster& cluster = *mesh.skin(0)->clusters[0];
    EXPECT_EQ(cluster.link, &bone);
    EXPECT_EQ(cluster.indices, (std::vector<int>{0, 1}));
    EXPECT_EQ(cluster.weights, (std::vector<double>{1, 0.5}));
    // The sixteen numbers fill the matrix row by row, so row 3, column 1 is number 3 * 4 + 1 = 13
    // counted from 0, which is the 5. The translation therefore sits in the last row.
    EXPECT_EQ(cluster.transformLink.at(3, 1), 5);

    // The texture the layer shows on the model's material lands on its diffuse colour.
    ASSERT_EQ(plane.materials.size(), 1u);
    const qvnfbx::Material& paint = *plane.materials[0];
    EXPECT_EQ(paint.name, "Paint");
    EXPECT_EQ(paint.kind, qvnfbx::Material::Kind::Lambert);
    // Compound parents that 6.x leaves out are there, as 7.x writes them.
    ASSERT_TRUE(paint.properties.find("3dsMax|Parameters"));
    // The fixture holds just the full path "3dsMax|Parameters|roughness". Both shorter paths must
    // have been added on the way: the inner one is looked up above, the outer one is checked here
    // by its type.
    EXPECT_EQ(paint.properties.find("3dsMax")->type, "Compound");
    EXPECT_EQ(paint.properties.number("3dsMax|Parameters|roughness"), 0.25);
    ASSERT_EQ(paint.sources.size(), 1u);
    EXPECT_EQ(paint.sources[0].property, "DiffuseColor");
    EXPECT_EQ(paint.sources[0].texture->name, "Wood");

    // The take is a stack whose layer keys the X translation and leaves Y static.
    ASSERT_EQ(scene.animStackCount(), 1);
    const qvnfbx::AnimStack& stack = *scene.animStack(0);
    EXPECT_EQ(stack.name, "Take 001");
    ASSERT_EQ(stack.layers.size(), 1u);
    // One curve node stands for the whole "T" channel; X and Y are channels inside it and get no
    // curve nodes of their own.
    ASSERT_EQ(plane.curveNodes.size(), 1u);
    const qvnfbx::AnimCurveNode& translation = *plane.curveNodes[0];
    EXPECT_EQ(translation.property, "Lcl Translation");
    // The take lists X and Y only, yet the node has three channels, so Z is there without a record
    // in the file.
    ASSERT_EQ(translation.channelCount(), 3);
    const qvnfbx::AnimCurve* x = translation.channels[0].curve;
    ASSERT_TRUE(x);
    // The first key is 0,1,U,s,0,-0,a,0.333,0.333 and the second 46186158000,5,L. Keys differ in
    // length, so the reader must consume all the cubic data of the first to find where the second
    // starts; one value too few or too many would shift every time and value after it.
    EXPECT_EQ(x->times, (std::vector<std::int64_t>{0, qvnfbx::kTicksPerSecond}));
    EXPECT_EQ(x->values, (std::vector<float>{1, 5}));
    // Y has a Default and no keys: no curve is made for it, and the 2 becomes the channel's
    // default value.
    EXPECT_FALSE(translation.channels[1].curve);
    EXPECT_EQ(translation.channels[1].defaultValue, 2);
}

TEST(FbxLegacyDocument, AsciiSixOneBecomesTheSceneOfSevenX)
{
    // Reading goes through three stages, text to tree, tree to document and document to scene.
    // Each one is asserted before the next because it works on the output of the one before, and a
    // failed stage stops the test with its own message where one is printed.
    Element tree;
    qvnfbx::TreeReadResult info;
    const qvn::Result read = qvnfbx::readTree(bytesOf(kLegacyAscii), tree, info);
    ASSERT_TRUE(read.ok()) << read.messageText();
    EXPECT_EQ(info.version, 6100u);
    qvnfbx::Document document;
    ASSERT_TRUE(qvnfbx::Document::fromTree(tree, document).ok());
    qvnfbx::Scene scene;
    const qvn::Result built = qvnfbx::sceneFromDocument(document, scene);
    ASSERT_TRUE(built.ok()) << built.messageText();
    expectLegacyScene(scene);
}

// The fixture's tree with binary object names, as 6.1 binary writers store them.
Element legacyBinaryTree()
{
    // Both binary tests start from this tree, so the fixture stays the single source of their
    // records. Just the names change; numbers, nesting and record order are those of the text.
    Element tree;
    qvnfbx::TreeReadResult info;
    // EXPECT is used since this function returns a value, and the ASSERT macros can return from
    // void functions only.
    EXPECT_TRUE(qvnfbx::readTree(bytesOf(kLegacyAscii), tree, info).ok());
    // Records without values, such as GlobalSettings, are skipped, as are those whose first value
    // is no string. For the others "Model::Plane" becomes "Plane", the bytes 0 and 1, then
    // "Model".
    for (Element& record : tree.child("Objects")->children)
        if (!record.values.empty() && qvnfbx::stringOf(record.values[0]))
            record.values[0] = qvnfbx::binaryObjectName(*qvnfbx::stringOf(record.values[0]));
    // Value 0 is the connection type "OO" and stays; values 1 and 2 are the two object names. They
    // must be converted just like the names under Objects, or the connections would no longer
    // match them. The names inside Takes are left in their "Model::Plane" form, and the plane must
    // still get its curves.
    for (Element& record : tree.child("Connections")->children)
        for (std::size_t i = 1; i < 3; ++i)
            record.values[i] = qvnfbx::binaryObjectName(*qvnfbx::stringOf(record.values[i]));
    return tree;
}

TEST(FbxLegacyDocument, BinarySixOneReadsLikeItsAsciiForm)
{
    // The same records in the binary encoding of 6100 (32-bit record headers; names in the
    // binary "Name\x00\x01Class" form).
    std::vector<std::uint8_t> binary;
    // The version passed here has to be 6100, since it selects the record layout and is what
    // fileVersion is expected to report below.
    ASSERT_TRUE(qvnfbx::writeBinaryTree(legacyBinaryTree(), binary, 6100).ok());
    qvntest::ScratchFolder folder("qvn-fbx-legacy");
    const std::string path = (folder.path() / "plane.fbx").string();
    writeBytes(path, binary);

    // Unlike the ASCII test, this one goes through the Importer and a file on disk, so opening the
    // file and reporting its version are covered too.
    qvnfbx::Importer importer;
    ASSERT_TRUE(importer.initialize(path));
    qvnfbx::Scene scene;
    ASSERT_TRUE(importer.import(scene)) << importer.statusText();
    int major = 0, minor = 0, revision = 0;
    // 6100 splits into major 6 and minor 1.
    importer.fileVersion(major, minor, revision);
    EXPECT_EQ(major, 6);
    EXPECT_EQ(minor, 1);
    expectLegacyScene(scene);
}

TEST(FbxLegacyDocument, BinarySixOneKeepsTheLettersOfItsKeys)
{
    // 6.1 binary writers store a key's interpolation and data letters as one-byte values
    // ('C' records), where 7.x files keep booleans. The key list is written with a boolean in
    // each letter's place, whose byte then becomes the letter.
    Element tree = legacyBinaryTree();
    // This is the "Transform" channel. The loop goes down from here to "T" and then to "X", one
    // level for each name, because channels share the record name "Channel" and differ only in
    // their first value.
    Element* key = tree.child("Takes")->child("Take")->child("Model")->child("Channel");
    for (const char* channel : {"T", "X"})
        for (Element& child : key->children)
            if (child.name == "Channel" && *qvnfbx::stringOf(child.values[0]) == channel) {
                // The inner loop is still running over the children of the old record, so it has
                // to end right after key moves; the outer loop then searches the new record for
                // the next name.
                key = &child;
                break;
            }
    // Were a channel not found, key would stay one level too high, where the fixture has no "Key"
    // record, and the assertion below would stop the test.
    key = key->child("Key");
    ASSERT_NE(key, nullptr);
    const std::int64_t second = qvnfbx::kTicksPerSecond;
    // Constant, linear, cubic (with its data letters) and a last linear key.
    const std::string letters = "CnLUsnL";
    // Four keys of different lengths: time, value, C, n; time, value, L; time, value, U, s, two
    // slopes, n; time, value, L. That makes seven booleans for the seven letters, in the same
    // order. Times are 64-bit integers and values doubles, which the byte walk below relies on.
    // KeyCount still says 2, so the reader must go by the list to find all four keys.
    key->values = {std::int64_t{0}, 1.0, true, true, second, 2.0, true, 2 * second, 3.0, true, true, 0.0, 0.0, true,
                   3 * second,      4.0, true};
    std::vector<std::uint8_t> binary;
    ASSERT_TRUE(qvnfbx::writeBinaryTree(tree, binary, 6100).ok());
    // A binary record stores the length of its name in one byte before the name. With the 3 in
    // front, the search finds "Key" and passes over "KeyCount", whose length byte is 8.
    const std::string name = "\x03Key";
    const auto found = std::search(binary.begin(), binary.end(), name.begin(), name.end());
    ASSERT_NE(found, binary.end());
    // The values follow the name directly, so this is the type letter of the first one.
    std::size_t pos = static_cast<std::size_t>(found - binary.begin()) + name.size();
    std::size_t letter = 0;
    for (const qvnfbx::Value& value : key->values) {
        // The walk checks each type letter before it writes, so a wrong step stops the test
        // instead of changing some other byte.
        ASSERT_EQ(binary[pos], static_cast<std::uint8_t>(qvnfbx::typeLetter(value)));
        // A boolean is its type letter 'C' and one byte, and that byte is replaced. The first two
        // values take 9 bytes each, so the first boolean starts 18 bytes after the name: its byte
        // at 19 becomes 'C', and the next one's at 21 becomes 'n'.
        if (qvnfbx::typeLetter(value) == 'C')
            binary[pos + 1] = static_cast<std::uint8_t>(letters.at(letter++));
        // Each value is one type byte plus its data: one byte for a boolean, eight for an integer
        // or a double.
        pos += 1 + (qvnfbx::typeLetter(value) == 'C' ? 1 : 8);
    }

    // The patched bytes are read into a new tree; the old one still holds booleans and would prove
    // nothing about the letters.
    Element back;
    qvnfbx::TreeReadResult info;
    ASSERT_TRUE(qvnfbx::readTree(binary, back, info).ok());
    qvnfbx::Document document;
    ASSERT_TRUE(qvnfbx::Document::fromTree(back, document).ok());
    qvnfbx::Scene scene;
    ASSERT_TRUE(qvnfbx::sceneFromDocument(document, scene).ok());
    const qvnfbx::Node& plane = *scene.rootNode()->child(0);
    ASSERT_EQ(plane.curveNodes.size(), 1u);
    const qvnfbx::AnimCurve* x = plane.curveNodes[0]->channels[0].curve;
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->times, (std::vector<std::int64_t>{0, second, 2 * second, 3 * second}));
    EXPECT_EQ(x->values, (std::vector<float>{1, 2, 3, 4}));
    using I = qvnfbx::Interpolation;
    // The letters C, L, U and L decide these. The 'n' and 's' are data letters of their keys and
    // must not be taken for interpolations. Halfway through the first second a linear segment
    // would give 1.5, so the evaluation below also shows that the C took effect.
    EXPECT_EQ(x->interpolations, (std::vector<I>{I::Constant, I::Linear, I::Cubic, I::Linear}));
    // The constant first segment holds its value up to the next key.
    EXPECT_EQ(plane.evaluateLocalTranslation(second / 2).x, 1);
}

// The scene of a 6.1 text, with that many models under its root.
void readLegacyScene(const std::string& text, qvnfbx::Scene& scene, int models)
{
    // A failed ASSERT returns from this helper but not from the test that called it, so callers
    // wrap the call in ASSERT_NO_FATAL_FAILURE.
    Element tree;
    qvnfbx::TreeReadResult info;
    const qvn::Result read = qvnfbx::readTree(bytesOf(text), tree, info);
    ASSERT_TRUE(read.ok()) << read.messageText();
    qvnfbx::Document document;
    ASSERT_TRUE(qvnfbx::Document::fromTree(tree, document).ok());
    const qvn::Result built = qvnfbx::sceneFromDocument(document, scene);
    ASSERT_TRUE(built.ok()) << built.messageText();
    // Callers index the root's children without a further check; this count is what makes child(0)
    // up to child(models - 1) valid for them.
    ASSERT_EQ(scene.rootNode()->childCount(), models);
}

// Key times are multiples of 1924423250 ticks, which is a 24th of a second, so the keys lie on
// frames 1, 2 and 3 at 24 frames per second. The last one is later than the end in LocalTime and
// is still expected in the curve. "Color" follows the last key, whose line has no closing comma,
// so the list has to end there.
const char* const kKeysOnFollowingLines = "; FBX 6.1.0 project file\n"
                                          "; ----------------------------------------------------\n\n"
                                          "FBXHeaderExtension:  {\n\tFBXHeaderVersion: 1003\n\tFBXVersion: 6100\n}\n"
                                          "Objects:  {\n"
                                          "\tModel: \"Model::Cube\", \"Mesh\" {\n"
                                          "\t\tVersion: 232\n"
                                          "\t\tVertices: 0.000000,0.000000,0.000000,1.000000,0.000000,0.000000\n"
                                          "\t\t,0.000000,1.000000,0.000000\n"
                                          "\t\tPolygonVertexIndex: 0,1,-3\n"
                                          "\t}\n"
                                          "}\n"
                                          "Connections:  {\n\tConnect: \"OO\", \"Model::Cube\", \"Model::Scene\"\n}\n"
                                          "Takes:  {\n"
                                          "\tCurrent: \"Cube|Action\"\n"
                                          "\tTake: \"Cube|Action\" {\n"
                                          "\t\tFileName: \"Cube_Action.tak\"\n"
                                          "\t\tLocalTime: 0,3848846500\n"
                                          "\t\tModel: \"Model::Cube\" {\n"
                                          "\t\t\tVersion: 1.1\n"
                                          "\t\t\tChannel: \"Transform\" {\n"
                                          "\t\t\t\tChannel: \"T\" {\n"
                                          "\t\t\t\t\tChannel: \"X\" {\n"
                                          "\t\t\t\t\t\tDefault: 0.000000000000000\n"
                                          "\t\t\t\t\t\tKeyVer: 4005\n"
                                          "\t\t\t\t\t\tKeyCount: 3\n"
                                          "\t\t\t\t\t\tKey: \n"
                                          "\t\t\t\t\t\t\t1924423250,0.000000000000000,L,\n"
                                          "\t\t\t\t\t\t\t3848846500,2.000000000000000,L,\n"
                                          "\t\t\t\t\t\t\t5773269750,4.000000000000000,L\n"
                                          "\t\t\t\t\t\tColor: 0.47,0.47,0.47\n"
                                          "\t\t\t\t\t}\n"
                                          "\t\t\t\t\tLayerType: 1\n"
                                          "\t\t\t\t}\n"
                                          "\t\t\t}\n"
                                          "\t\t}\n"
                                          "\t}\n"
                                          "}\n";

TEST(FbxLegacyDocument, KeyListsOnTheFollowingLinesAnimateTheirModel)
{
    // A writer's layout that starts each key list on the line after "Key:", one key a line,
    // each line but the last ending with the comma, and breaks long lists on leading commas.
    qvnfbx::Scene scene;
    ASSERT_NO_FATAL_FAILURE(readLegacyScene(kKeysOnFollowingLines, scene, 1));
    ASSERT_EQ(scene.curves().size(), 1u);
    const qvnfbx::AnimCurve& x = *scene.curves()[0];
    EXPECT_EQ(x.times, (std::vector<std::int64_t>{1924423250, 3848846500, 5773269750}));
    EXPECT_EQ(x.values, (std::vector<float>{0, 2, 4}));
    const qvnfbx::Node& cube = *scene.rootNode()->child(0);
    ASSERT_EQ(cube.curveNodes.size(), 1u);
    // The curve in the scene's list and the one on the X channel must be the same object, not two
    // equal ones.
    EXPECT_EQ(cube.curveNodes[0]->channels[0].curve, &x);
    // Nine numbers, six on the first line and three after the comma, make three points; losing the
    // second line would leave two. A missing mesh counts as 0 and fails here without being
    // dereferenced.
    EXPECT_EQ(cube.mesh ? cube.mesh->controlPoints.size() : 0u, 3u); // the list broken on a comma
}

// The two cubes differ in their point counts, three and four, which is how the test tells them
// apart. In the second one the polygon 0,1,3,-3 ends with point 2, as -3 is ~2.
const char* const kModelsSharingAName = "; FBX 6.1.0 project file\n"
                                        "FBXHeaderExtension:  {\n\tFBXHeaderVersion: 1003\n\tFBXVersion: 6100\n}\n"
                                        "Objects:  {\n"
                                        "\tModel: \"Model::Cube\", \"Mesh\" {\n"
                                        "\t\tVertices: 0,0,0,1,0,0,0,1,0\n\t\tPolygonVertexIndex: 0,1,-3\n\t}\n"
                                        "\tModel: \"Model::Cube\", \"Mesh\" {\n"
                                        "\t\tVertices: 0,0,0,2,0,0,0,2,0,2,2,0\n\t\tPolygonVertexIndex: 0,1,3,-3\n\t}\n"
                                        "\tModel: \"Model::Child\", \"Null\" {\n\t}\n"
                                        "\tMaterial: \"Material::Red\", \"\" {\n\t}\n"
                                        "\tMaterial: \"Material::Blue\", \"\" {\n\t}\n"
                                        "}\n"
                                        "Connections:  {\n"
                                        "\tConnect: \"OO\", \"Model::Cube\", \"Model::Scene\"\n"
                                        "\tConnect: \"OO\", \"Model::Cube\", \"Model::Scene\"\n"
                                        "\tConnect: \"OO\", \"Material::Red\", \"Model::Cube\"\n"
                                        "\tConnect: \"OO\", \"Material::Red\", \"Model::Cube\"\n"
                                        "\tConnect: \"OO\", \"Material::Blue\", \"Model::Cube\"\n"
                                        "\tConnect: \"OO\", \"Model::Child\", \"Model::Cube\"\n"
                                        "}\n";

TEST(FbxLegacyDocument, ModelsThatShareANameKeepTheirOwnMeshesAndMaterials)
{
    // 6.x connects objects by name. Two models of one name, each with its mesh, placed by two
    // equal connections and given a material each by two more.
    qvnfbx::Scene scene;
    ASSERT_NO_FATAL_FAILURE(readLegacyScene(kModelsSharingAName, scene, 2));
    const qvnfbx::Node& first = *scene.rootNode()->child(0);
    const qvnfbx::Node& second = *scene.rootNode()->child(1);
    EXPECT_EQ(first.name, "Cube");
    EXPECT_EQ(second.name, "Cube");
    // With equal names, the ids are what keeps the two models apart in the scene.
    EXPECT_NE(first.id, second.id);
    ASSERT_TRUE(first.mesh);
    ASSERT_TRUE(second.mesh);
    // The meshes follow the order of the records: the first Cube has nine numbers, the second
    // twelve.
    EXPECT_EQ(first.mesh->controlPoints.size(), 3u);
    EXPECT_EQ(second.mesh->controlPoints.size(), 4u);
    // A repeated connection reaches one model after the other; a single one the first.
    ASSERT_EQ(first.materials.size(), 2u);
    // Red is connected twice, so each cube gets it once. Blue and Child are connected once and go
    // to the first cube, which therefore has two materials and a child while the second has one
    // material and none.
    EXPECT_EQ(first.materials[0]->name, "Red");
    EXPECT_EQ(first.materials[1]->name, "Blue");
    ASSERT_EQ(second.materials.size(), 1u);
    EXPECT_EQ(second.materials[0]->name, "Red");
    ASSERT_EQ(first.childCount(), 1);
    EXPECT_EQ(first.child(0)->name, "Child");
    EXPECT_EQ(second.childCount(), 0);
}

TEST(FbxLegacyDocument, DamagedSixOneTextNeverCrashes)
{
    // Under the sanitizers a bad access aborts the test; every read either fails with a status
    // text or gives a scene.
    const std::string original = kLegacyAscii;
    // The fixed seed gives the same damage on each run, so a round that fails can be repeated.
    std::mt19937 random(61);
    // Most of these are characters the format gives a meaning to, so an edit tends to break
    // strings, lists and nesting, not just a name or a digit.
    const char replacements[] = {'"', ',', '{', '}', ':', '\n', '-', 'x', '0', ' '};
    for (int round = 0; round < 300; ++round) {
        std::string text = original;
        // One to six edits for each round. They start at character 30, past the 25 characters of
        // the first line, so its version comment stays whole.
        const int edits = 1 + static_cast<int>(random() % 6);
        for (int e = 0; e < edits; ++e)
            text[30 + random() % (text.size() - 30)] = replacements[random() % sizeof(replacements)];
        // Every fourth round also cuts the text, to a length between 30 and one less than the full
        // size, so input that ends inside a record is covered.
        if (round % 4 == 0)
            text.resize(30 + random() % (text.size() - 30));
        // Tree, document and scene are made anew in each round, so nothing from one damaged text
        // reaches the next.
        Element tree;
        qvnfbx::TreeReadResult info;
        if (!qvnfbx::readTree(bytesOf(text), tree, info).ok())
            continue;
        qvnfbx::Document document;
        const qvn::Result read = qvnfbx::Document::fromTree(tree, document);
        if (!read.ok()) {
            EXPECT_FALSE(read.messageText().empty());
            continue;
        }
        qvnfbx::Scene scene;
        // Damage may leave a text that still builds, so success is accepted; a failure has to come
        // with a message.
        const qvn::Result built = qvnfbx::sceneFromDocument(document, scene);
        EXPECT_TRUE(built.ok() || !built.messageText().empty());
    }
}

} // namespace
} // namespace fbx_sdk_test
