#include "asset/AssetArchive.h"
#include "asset/BufferData.h"
#include "core/LargeStack.h"
#include "core/Limits.h"
#include "material/GLTFMaterial.h"
#include "material/MaterialGroup.h"
#include "material/VRMMaterial.h"
#include "tests/asset/LogCapture.h"
#include "tests/core/TestFolder.h"
#include "tests/material/ArchiveTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

namespace {

using namespace qvnx;
using qvnmat::testing::bytesOf;
using qvnmat::testing::expectedArchiveHeader;
using qvnmat::testing::patched;
using qvnmat::testing::storedString;

// Offsets at the start of every asset archive: the header (40 bytes), the asset's class
// information (tracking byte, 32-bit version), defaultMaterialGroupIndex, then the mesh
// list's class information and its count.
constexpr std::size_t kAssetVersion = 41;
// 40 header bytes, 5 of class information and 4 for the group index make 49; the list's own 5
// bytes of class information end at 54. A member stored ahead of the mesh list would shift this.
constexpr std::size_t kMeshCount = 54;

// Returns whatever reached the stream, even on failure. The check is an EXPECT because an ASSERT
// cannot be used in a function that returns a value.
std::string write(const Asset& asset)
{
    std::ostringstream out(std::ios::binary);
    const qvn::Result result = writeAssetArchive(out, asset);
    EXPECT_TRUE(result.ok()) << result.messageText();
    return out.str();
}

// The base folder is optional; without one, stored image paths are not restricted. The result goes
// back unchecked, since many callers expect a failure.
qvn::Result read(const std::string& bytes, Asset& destination,
                 const std::optional<std::string>& restrictBase = std::nullopt)
{
    std::istringstream in(bytes, std::ios::binary);
    return readAssetArchive(in, destination, restrictBase);
}

// The element type T is part of the stored object's identity, so a reader must come back with the
// same BufferDataT<T>.
template <class T>
std::shared_ptr<BufferData> buffer(int type, bool normalized, std::vector<T> values)
{
    auto data = std::make_shared<BufferDataT<T>>(type, normalized);
    data->values = std::move(values);
    return data;
}

// Keeps the given pointer rather than copying the positions, so two meshes built from one pointer
// share them.
std::shared_ptr<Mesh> triangleMesh(std::shared_ptr<qvn::DoubleVector> positions)
{
    auto mesh = std::make_shared<Mesh>();
    mesh->positions = std::move(positions);
    mesh->positionIndices.vector() = {0, 1, 2};
    mesh->materialIndex = 0;
    return mesh;
}

std::shared_ptr<qvn::DoubleVector> unitTrianglePositions()
{
    auto positions = std::make_shared<qvn::DoubleVector>();
    positions->vector() = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    return positions;
}

std::size_t countOf(const std::string& haystack, const std::string& needle)
{
    std::size_t count = 0;
    // Advances by one character, so overlapping matches would count too.
    for (std::size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1))
        ++count;
    return count;
}

// An asset with every stored member away from its default.
Asset fullAsset()
{
    // Expected values elsewhere are written out from this asset, so a change here has to be
    // carried over to the comparison test.
    Asset asset;
    auto mesh = triangleMesh(unitTrianglePositions());
    mesh->name = "tri";
    mesh->primitiveKind = 1;
    mesh->normals.vector() = {0, 0, 1};
    mesh->normalIndices.vector() = {0, 0, 0};
    // Four numbers for each of the three vertices: red, green and blue, each with full alpha.
    mesh->colors.vector() = {1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 1};
    mesh->quality.vector() = {0.5, 0.25, 0.125};
    mesh->tangents.vector() = {1, 0, 0};
    mesh->bitangents.vector() = {0, 1, 0};
    mesh->tangentIndices.vector() = {0, 0, 0};
    mesh->triangleMaterials.vector() = {0};
    mesh->faceNormals.vector() = {0, 0, 1};
    mesh->triangleAreas.vector() = {0.5};
    mesh->polygonIds.vector() = {7};
    // Joints and weights both have four slots per vertex; the first vertex is split evenly between
    // joints 0 and 1, and each row of weights sums to 1.
    mesh->joints.vector() = {0, 1, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0};
    mesh->weights.vector() = {0.5, 0.5, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    MorphTarget target;
    target.positionDeltas.vector() = {0, 0, 1, 0, 0, 1, 0, 0, 1};
    mesh->morphTargets.push_back(target);
    mesh->morphWeights = {0.75};
    // Makes the coordinate list and its index list together, so both can be filled at position 0
    // below.
    mesh->addUvSet();
    mesh->uvSets[0].vector() = {0, 0, 1, 0, 0, 1};
    mesh->uvIndexSets[0].vector() = {0, 1, 2};
    asset.meshes.push_back(mesh);

    auto skin = std::make_shared<Skin>();
    // Sixteen floats are exactly one 4 x 4 matrix, for two joints. The archive stores the buffer
    // as it is and does not match the counts.
    skin->inverseBindMatrices = buffer<float>(MAT4, false, std::vector<float>(16, 1.0f));
    skin->joints = {3, 4};
    skin->skeleton = 3;
    skin->name = "skin";
    asset.skins.push_back(skin);

    asset.rootNode.name = "root";
    Node child;
    // The animation channel and sourceNodeIds below refer to this node by the same id.
    child.id = 7;
    child.name = "child";
    child.mesh = 0;
    child.skin = 0;
    child.light = 0;
    child.camera = 0;
    child.transformKind = 1;
    child.translation = Eigen::Vector3d(1, 2, 3);
    // Eigen's constructor takes w first. Four halves have unit length: 4 * 0.25 = 1.
    child.rotation = Eigen::Quaterniond(0.5, 0.5, 0.5, 0.5);
    child.scale = Eigen::Vector3d(2, 2, 2);
    // Set although the node also has separate translation, rotation and scale, because the archive
    // must carry both forms.
    child.matrix(0, 3) = 9.0;
    asset.rootNode.children.push_back(child);

    Light light;
    light.type = 2;
    light.name = "spot";
    light.color = {0.1, 0.2, 0.3};
    light.intensity = 5.0;
    light.range = 10.0;
    light.innerConeAngle = 0.1;
    light.outerConeAngle = 0.2;
    asset.lights.push_back(light);
    Camera camera;
    camera.type = 1;
    camera.name = "cam";
    camera.yfov = 0.8;
    camera.zfar = 100.0;
    camera.reserved = 3.0;
    asset.cameras.push_back(camera);

    auto material = std::make_shared<qvnmat::VRMMaterial>();
    material->setName("vrm");
    material->vrmPropertyIndex = 0;
    // Replaces the default group list, so the active material is the VRM one.
    asset.materialGroups = {std::make_shared<qvnmat::MaterialGroup>(material)};
    // The group's own name is not stored. It is set here so that the comparison can show it coming
    // back empty.
    asset.materialGroups[0]->name = "x";
    asset.materialKind = qvnmat::AdobeStandardKind;
    asset.defaultMaterialGroupIndex = 0;

    Animation animation;
    animation.name = "walk";
    Animation::Channel channel;
    channel.target.node = 7;
    channel.target.path = "translation";
    channel.sampler = 0;
    animation.channels.push_back(channel);
    Animation::Sampler sampler;
    sampler.interpolation = "STEP";
    sampler.input = buffer<float>(SCALAR, false, {0.0f, 1.0f});
    // Another element type than the input, and normalized, so the test sees whether each buffer
    // keeps its own type and flag.
    sampler.output = buffer<std::uint16_t>(VEC4, true, {1, 2, 3, 4, 5, 6, 7, 8});
    animation.samplers.push_back(sampler);
    asset.animations.push_back(animation);
    asset.animationNames = {"walk"};
    asset.hasSkinnedAnimations = true;
    asset.hasMorphTargets = true;
    asset.displacementReferenceMin = -0.5;
    asset.displacementReferenceMax = 0.5;

    asset.vrmData.present = true;
    // The VRM parts keep these pieces as plain JSON text, which has to come back character for
    // character.
    asset.vrmData.meta = "{\"title\":\"t\"}";
    asset.vrmData.humanoid.armStretch = 0.05;
    asset.vrmData.humanoid.hasTranslationDoF = true;
    asset.vrmData.humanoid.humanBones.push_back({"hips", 3, false});
    asset.vrmData.firstPerson.firstPersonBone = 4;
    asset.vrmData.firstPerson.rest = "{}";
    asset.vrmData.secondaryAnimation.boneGroups.push_back({{1, 2}, "{\"stiffiness\":1}"});
    asset.vrmData.secondaryAnimation.colliderGroups.push_back({5, "{}"});
    asset.vrmData.blendShapeMaster = "{\"blendShapeGroups\":[]}";
    qvnmat::VRMMaterial::VRMMaterialProperty property;
    property.present = true;
    property.shader = "VRM/MToon";
    asset.vrmData.materialProperties.push_back(property);
    asset.vrmData.indexMap = {{1, 2}};

    asset.sourceNodeIds = {{0, 7}, {1, 9}};
    asset.copyright = "(c) test";
    asset.unitScale = 0.01;
    return asset;
}

TEST(AssetArchive, HeaderAndAssetVersion)
{
    const std::string bytes = write(Asset());
    // Guards the substr calls below, which throw when their start lies past the end.
    ASSERT_GT(bytes.size(), kMeshCount);
    EXPECT_EQ(bytes.substr(0, 40), expectedArchiveHeader());
    EXPECT_EQ(bytes[40], '\0');
    // The version the reader accepts. A change to the stored layout that raises it has to be
    // followed here and in the test of other versions.
    EXPECT_EQ(bytes.substr(kAssetVersion, 4), bytesOf<std::uint32_t>(13));
    // The mesh list: class information with version 0, then the count.
    EXPECT_EQ(bytes.substr(kMeshCount - 5, 5), std::string(5, '\0'));
    EXPECT_EQ(bytes.substr(kMeshCount, 8), bytesOf<std::uint64_t>(0));
}

TEST(AssetArchive, EveryStoredMemberComesBack)
{
    // Kept alive next to the loaded asset, so long arrays can be compared with their source
    // instead of being written out again.
    const Asset source = fullAsset();
    Asset back;
    const qvn::Result result = read(write(source), back);
    ASSERT_TRUE(result.ok()) << result.messageText();
    // fullAsset never sets this flag, so a successful read is what turns it on.
    EXPECT_TRUE(back.valid);

    // Sizes are asserted before an element is used, so a lost list ends the test instead of
    // reading past its end.
    ASSERT_EQ(back.meshes.size(), 1u);
    const Mesh& mesh = *back.meshes[0];
    const Mesh& original = *source.meshes[0];
    EXPECT_EQ(mesh.name, "tri");
    EXPECT_EQ(mesh.primitiveKind, 1);
    EXPECT_EQ(mesh.materialIndex, 0);
    // Compares contents: the loaded mesh owns a new positions object, so the pointers differ.
    EXPECT_EQ(mesh.positions->vector(), original.positions->vector());
    EXPECT_EQ(mesh.positionIndices.vector(), original.positionIndices.vector());
    EXPECT_EQ(mesh.normals.vector(), original.normals.vector());
    EXPECT_EQ(mesh.normalIndices.vector(), original.normalIndices.vector());
    EXPECT_EQ(mesh.colors.vector(), original.colors.vector());
    EXPECT_EQ(mesh.quality.vector(), original.quality.vector());
    EXPECT_EQ(mesh.tangents.vector(), original.tangents.vector());
    EXPECT_EQ(mesh.bitangents.vector(), original.bitangents.vector());
    EXPECT_EQ(mesh.tangentIndices.vector(), original.tangentIndices.vector());
    EXPECT_EQ(mesh.triangleMaterials.vector(), original.triangleMaterials.vector());
    EXPECT_EQ(mesh.faceNormals.vector(), original.faceNormals.vector());
    EXPECT_EQ(mesh.triangleAreas.vector(), original.triangleAreas.vector());
    EXPECT_EQ(mesh.polygonIds.vector(), original.polygonIds.vector());
    EXPECT_EQ(mesh.joints.vector(), original.joints.vector());
    EXPECT_EQ(mesh.weights.vector(), original.weights.vector());
    ASSERT_EQ(mesh.morphTargets.size(), 1u);
    EXPECT_EQ(mesh.morphTargets[0].positionDeltas.vector(), original.morphTargets[0].positionDeltas.vector());
    // This delta list was left empty in the source and must come back empty, not filled to match
    // the positions.
    EXPECT_TRUE(mesh.morphTargets[0].normalDeltas.empty());
    EXPECT_EQ(mesh.morphWeights, original.morphWeights);
    ASSERT_EQ(mesh.uvSets.size(), 1u);
    EXPECT_EQ(mesh.uvSets[0].vector(), original.uvSets[0].vector());
    EXPECT_EQ(mesh.uvIndexSets[0].vector(), original.uvIndexSets[0].vector());

    ASSERT_EQ(back.skins.size(), 1u);
    EXPECT_EQ(back.skins[0]->joints, (std::vector<std::int32_t>{3, 4}));
    EXPECT_EQ(back.skins[0]->skeleton, 3);
    EXPECT_EQ(back.skins[0]->name, "skin");
    // The member has the base type, so the cast proves that the float buffer was rebuilt as its
    // own class.
    const auto* matrices = dynamic_cast<const BufferDataT<float>*>(back.skins[0]->inverseBindMatrices.get());
    ASSERT_NE(matrices, nullptr);
    EXPECT_EQ(matrices->type, MAT4);
    EXPECT_EQ(matrices->components, 16);
    EXPECT_EQ(matrices->values.size(), 16u);

    EXPECT_EQ(back.rootNode.name, "root");
    EXPECT_EQ(back.rootNode.id, source.rootNode.id);
    ASSERT_EQ(back.rootNode.children.size(), 1u);
    const Node& child = back.rootNode.children[0];
    EXPECT_EQ(child.id, 7);
    EXPECT_EQ(child.name, "child");
    EXPECT_EQ(child.mesh, 0);
    EXPECT_EQ(child.skin, 0);
    EXPECT_EQ(child.light, 0);
    EXPECT_EQ(child.camera, 0);
    EXPECT_EQ(child.transformKind, 1);
    EXPECT_EQ(child.translation, Eigen::Vector3d(1, 2, 3));
    EXPECT_EQ(child.rotation.coeffs(), Eigen::Quaterniond(0.5, 0.5, 0.5, 0.5).coeffs());
    EXPECT_EQ(child.scale, Eigen::Vector3d(2, 2, 2));
    EXPECT_EQ(child.matrix, source.rootNode.children[0].matrix);

    ASSERT_EQ(back.lights.size(), 1u);
    EXPECT_EQ(back.lights[0].type, 2);
    EXPECT_EQ(back.lights[0].name, "spot");
    EXPECT_EQ(back.lights[0].color, (std::array<double, 3>{0.1, 0.2, 0.3}));
    EXPECT_EQ(back.lights[0].intensity, 5.0);
    EXPECT_EQ(back.lights[0].range, 10.0);
    EXPECT_EQ(back.lights[0].innerConeAngle, 0.1);
    EXPECT_EQ(back.lights[0].outerConeAngle, 0.2);
    ASSERT_EQ(back.cameras.size(), 1u);
    EXPECT_EQ(back.cameras[0].type, 1);
    EXPECT_EQ(back.cameras[0].name, "cam");
    EXPECT_EQ(back.cameras[0].yfov, 0.8);
    EXPECT_EQ(back.cameras[0].zfar, 100.0);
    EXPECT_EQ(back.cameras[0].reserved, 3.0);
    // Never set in the source: the default has to survive the trip just like a chosen value.
    EXPECT_EQ(back.cameras[0].focalLength, -1.0);

    ASSERT_EQ(back.materialGroups.size(), 1u);
    // The source group was named "x"; the name is absent from the archive.
    EXPECT_EQ(back.materialGroups[0]->name, "");
    // The group holds its material through a general pointer. The cast shows that the stored class
    // name led back to the derived material.
    const auto vrm = std::dynamic_pointer_cast<qvnmat::VRMMaterial>(back.materialGroups[0]->getActiveMaterial());
    ASSERT_NE(vrm, nullptr);
    EXPECT_EQ(vrm->getName(), "vrm");
    EXPECT_EQ(back.materialKind, qvnmat::AdobeStandardKind);
    EXPECT_EQ(back.defaultMaterialGroupIndex, 0);

    ASSERT_EQ(back.animations.size(), 1u);
    const Animation& animation = back.animations[0];
    EXPECT_EQ(animation.name, "walk");
    ASSERT_EQ(animation.channels.size(), 1u);
    EXPECT_EQ(animation.channels[0].target.node, 7u);
    EXPECT_EQ(animation.channels[0].target.path, "translation");
    EXPECT_EQ(animation.channels[0].sampler, 0);
    ASSERT_EQ(animation.samplers.size(), 1u);
    EXPECT_EQ(animation.samplers[0].interpolation, "STEP");
    ASSERT_NE(dynamic_cast<const BufferDataT<float>*>(animation.samplers[0].input.get()), nullptr);
    const auto* output = dynamic_cast<const BufferDataT<std::uint16_t>*>(animation.samplers[0].output.get());
    // Checked before the fields are read; a buffer rebuilt with another element type would give
    // null here.
    ASSERT_NE(output, nullptr);
    EXPECT_EQ(output->type, VEC4);
    EXPECT_TRUE(output->normalized);
    EXPECT_EQ(output->values, (std::vector<std::uint16_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(back.animationNames, (std::vector<std::string>{"walk"}));
    EXPECT_TRUE(back.hasSkinnedAnimations);
    EXPECT_TRUE(back.hasMorphTargets);
    EXPECT_EQ(back.displacementReferenceMin, -0.5);
    EXPECT_EQ(back.displacementReferenceMax, 0.5);

    const VRMData& vrmData = back.vrmData;
    EXPECT_TRUE(vrmData.present);
    EXPECT_EQ(vrmData.meta, source.vrmData.meta);
    EXPECT_EQ(vrmData.humanoid.armStretch, 0.05);
    EXPECT_TRUE(vrmData.humanoid.hasTranslationDoF);
    ASSERT_EQ(vrmData.humanoid.humanBones.size(), 1u);
    EXPECT_EQ(vrmData.humanoid.humanBones[0].bone, "hips");
    EXPECT_EQ(vrmData.humanoid.humanBones[0].node, 3);
    EXPECT_FALSE(vrmData.humanoid.humanBones[0].useDefaultValues);
    EXPECT_EQ(vrmData.firstPerson.firstPersonBone, 4);
    ASSERT_EQ(vrmData.secondaryAnimation.boneGroups.size(), 1u);
    EXPECT_EQ(vrmData.secondaryAnimation.boneGroups[0].bones, (std::vector<std::int32_t>{1, 2}));
    EXPECT_EQ(vrmData.secondaryAnimation.boneGroups[0].rest, "{\"stiffiness\":1}");
    ASSERT_EQ(vrmData.secondaryAnimation.colliderGroups.size(), 1u);
    EXPECT_EQ(vrmData.secondaryAnimation.colliderGroups[0].node, 5);
    EXPECT_EQ(vrmData.blendShapeMaster, source.vrmData.blendShapeMaster);
    ASSERT_EQ(vrmData.materialProperties.size(), 1u);
    EXPECT_EQ(vrmData.materialProperties[0].shader, "VRM/MToon");
    EXPECT_EQ(vrmData.indexMap, source.vrmData.indexMap);

    EXPECT_EQ(back.sourceNodeIds, source.sourceNodeIds);
    EXPECT_EQ(back.copyright, "(c) test");
    EXPECT_EQ(back.unitScale, 0.01);
}

TEST(AssetArchive, MembersThatAreNotStoredKeepTheirDefaults)
{
    Asset source = fullAsset();
    // The values set from here on differ from the defaults expected after reading, so a member
    // that slipped into the archive would be noticed.
    source.flatteningMode = 2;
    source.flatteningDepth = 3;
    source.materialWorkflow = 1;
    source.compactedToMegabytes = true;
    source.extensionsUsed = {"KHR_materials_ior"};
    source.extensionsUnsupported = {"EXT_unknown"};
    source.nextMeshGroupId = 5;
    source.flatteningRecord.groupByMesh[0] = source.materialGroups[0];
    source.meshes[0]->flattenGroup = 3;
    source.meshes[0]->removedIndices.vector() = {0, 1, 2};
    source.meshes[0]->stagedJoints.vector() = {1.0};
    source.meshes[0]->edgeSamplePoints.vector() = {1.0, 2.0, 3.0};
    // A one-pixel image made in memory; its sampling settings and source name are changed below to
    // see that they are dropped.
    auto image = std::make_shared<qvnmat::TextureImage>(1, 1, qvnmat::RGB8, qvnmat::TextureImage::kTypeMask);
    image->getImage().wrapS = 2;
    image->getImage().minFilter = 5;
    image->getImage().normalEncoding = 2;
    image->setSourceName("origin");
    // The image has to hang on a material of the asset, as the archive reaches it through the
    // material's texture slot.
    activeSlotMaterial(source.materialGroups[0])->setTexture(qvnmat::BaseColor, qvnmat::makeTextureFromImage(image));

    Asset back;
    ASSERT_TRUE(read(write(source), back).ok());
    // The read still succeeds and marks the asset as valid, since missing members simply keep
    // their initial values.
    EXPECT_TRUE(back.valid);
    EXPECT_EQ(back.flatteningMode, 0);
    EXPECT_EQ(back.flatteningDepth, -1);
    EXPECT_EQ(back.materialWorkflow, 0);
    EXPECT_FALSE(back.compactedToMegabytes);
    EXPECT_TRUE(back.extensionsUsed.empty());
    EXPECT_TRUE(back.extensionsUnsupported.empty());
    EXPECT_EQ(back.tempFolder, nullptr);
    EXPECT_TRUE(back.flatteningRecord.groupByMesh.empty());
    EXPECT_EQ(back.nextMeshGroupId, 0);
    const Mesh& mesh = *back.meshes[0];
    EXPECT_EQ(mesh.flattenGroup, -1);
    EXPECT_TRUE(mesh.removedIndices.empty());
    EXPECT_TRUE(mesh.stagedJoints.empty());
    EXPECT_TRUE(mesh.edgeSamplePoints.empty());
    const auto texture = activeSlotMaterial(back.materialGroups[0])->getTexture(qvnmat::BaseColor);
    ASSERT_NE(texture, nullptr);
    // Default settings are expected here, though the image itself was stored: 0 where the source
    // had 2, and 1 where its filter was 5.
    const qvnmat::Image& record = texture->image->heldImage();
    EXPECT_EQ(record.wrapS, 0);
    EXPECT_EQ(record.minFilter, 1);
    EXPECT_EQ(record.normalEncoding, 0);
    EXPECT_EQ(texture->image->getSourceName(), "");
}

TEST(AssetArchive, PolygonIdsComeBeforeJoints)
{
    Asset asset;
    auto mesh = triangleMesh(unitTrianglePositions());
    mesh->polygonIds.vector() = {7};
    // Twelve different numbers make the byte pattern unlikely to occur elsewhere in the archive.
    mesh->joints.vector() = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    asset.meshes.push_back(mesh);
    const std::string bytes = write(asset);

    // An array is stored as a 64-bit count followed by its elements, so this one takes 8 + 4 = 12
    // bytes.
    std::string polygonIds = bytesOf<std::uint64_t>(1) + bytesOf<std::uint32_t>(7);
    std::string joints = bytesOf<std::uint64_t>(12);
    for (std::uint32_t j = 1; j <= 12; ++j)
        joints += bytesOf(j);
    const std::size_t at = bytes.find(polygonIds);
    ASSERT_NE(at, std::string::npos);
    // The joints must start at the very next byte, so nothing may be stored between the two
    // arrays.
    EXPECT_EQ(bytes.find(joints), at + polygonIds.size());
}

TEST(AssetArchive, SharedObjectsAreStoredOnceAndShareAgain)
{
    Asset shared;
    const auto positions = unitTrianglePositions();
    // Both meshes hold the same positions pointer, unlike the asset below, whose two equal arrays
    // are separate objects.
    shared.meshes = {triangleMesh(positions), triangleMesh(positions)};
    Asset separate;
    separate.meshes = {triangleMesh(unitTrianglePositions()), triangleMesh(unitTrianglePositions())};

    const std::string sharedBytes = write(shared);
    // The second mesh stores just a reference to the positions, which saves their nine doubles.
    EXPECT_LT(sharedBytes.size(), write(separate).size());
    Asset back;
    ASSERT_TRUE(read(sharedBytes, back).ok());
    ASSERT_EQ(back.meshes.size(), 2u);
    // Compares the pointers themselves: equal contents would not prove that the sharing was
    // restored.
    EXPECT_EQ(back.meshes[0]->positions, back.meshes[1]->positions);
    EXPECT_EQ(back.meshes[0]->positions->vector(), positions->vector());

    // Many buffers of one type carry its export key once; a buffer shared by two samplers
    // comes back shared.
    Asset animated;
    Animation animation;
    // One pointer for all five samplers, while each gets an output of its own.
    const auto times = buffer<float>(SCALAR, false, {0.0f, 1.0f});
    for (int i = 0; i < 5; ++i) {
        Animation::Sampler sampler;
        sampler.input = times;
        sampler.output = buffer<std::uint16_t>(SCALAR, true, {std::uint16_t(i), std::uint16_t(i + 1)});
        animation.samplers.push_back(sampler);
    }
    animated.animations.push_back(animation);
    const std::string animatedBytes = write(animated);
    // Five buffers have this type, yet its name appears once; later ones refer back to it.
    EXPECT_EQ(countOf(animatedBytes, "qvnx::BufferDataT<uint16_t>"), 1u);
    EXPECT_EQ(countOf(animatedBytes, "qvnx::BufferDataT<float>"), 1u);
    // back still holds the two meshes of the first part, and the new asset replaces them.
    ASSERT_TRUE(read(animatedBytes, back).ok());
    ASSERT_EQ(back.animations[0].samplers.size(), 5u);
    EXPECT_EQ(back.animations[0].samplers[0].input, back.animations[0].samplers[4].input);
    const auto* last = dynamic_cast<const BufferDataT<std::uint16_t>*>(back.animations[0].samplers[4].output.get());
    ASSERT_NE(last, nullptr);
    // The last sampler was made with i = 4, so its values are 4 and 5. Mixed-up references would
    // show here.
    EXPECT_EQ(last->values, (std::vector<std::uint16_t>{4, 5}));
}

// A pointer that names an object stored by value (here the second mesh's positions, written
// as a reference to the first mesh's normals) would give a shared pointer to a member of
// another object; the reader refuses the file instead of freeing that member twice.
TEST(AssetArchive, PointersToObjectsStoredByValueAreRefused)
{
    Asset asset;
    auto first = triangleMesh(unitTrianglePositions());
    // Nine numbers, the same count as the positions, so the alias below points at an array of
    // fitting size.
    first->normals.vector() = {0, 0, 1, 0, 0, 1, 0, 0, 1};
    auto second = std::make_shared<Mesh>();
    // The aliasing constructor shares ownership of the first mesh but points at its normals
    // member. In the archive this becomes a reference to an object that was stored by value.
    second->positions = std::shared_ptr<qvn::DoubleVector>(first, &first->normals);
    // The first mesh has to come first, so that its normals are already known when the second
    // refers to them.
    asset.meshes = {first, second};

    Asset back;
    // Writing succeeds, as checked inside write; the refusal comes from the reader.
    const qvn::Result result = read(write(asset), back);
    EXPECT_EQ(result.code(), qvn::Result::kInvalidInput);
    EXPECT_EQ(result.messageText(), kCacheCorruptedMessage);
    // Nothing of the half-read asset may reach the destination.
    EXPECT_TRUE(back.meshes.empty());
}

TEST(AssetArchive, OtherAssetVersionsAreOutOfDate)
{
    const std::string bytes = write(fullAsset());
    // The versions on either side of the current 13, so neither an older nor a newer archive is
    // accepted.
    for (const std::uint32_t version : {12u, 14u}) {
        // Nothing after the version is read: the rest of the file may as well be missing.
        const std::string stale = patched(bytes, kAssetVersion, version).substr(0, kAssetVersion + 4);
        Asset destination;
        destination.copyright = "kept";
        const qvn::Result result = read(stale, destination);
        EXPECT_EQ(result.code(), 1) << version;
        // Separate from the message for damaged files, so a caller can tell an outdated cache from
        // a broken one.
        EXPECT_EQ(result.messageText(), kCacheOutOfDateMessage);
        EXPECT_EQ(destination.copyright, "kept");
    }
}

TEST(AssetArchive, CorruptedArchivesFailWithoutLargeAllocations)
{
    const std::string bytes = write(fullAsset());
    // Counted from the end of the archive: 8 bytes follow the text, the text itself has 8, and its
    // length field takes 8 more.
    const std::size_t copyrightLength = bytes.size() - 8 - std::string("(c) test").size() - 8;
    // Confirms the offset before it is patched. If a member were added at the end, this stops the
    // test instead of damaging some other field.
    ASSERT_EQ(bytes.substr(copyrightLength, 8 + 8), storedString("(c) test"));

    Asset withImage;
    // A separate asset, because fullAsset has no image whose size could be damaged.
    withImage.materialGroups = {std::make_shared<qvnmat::MaterialGroup>(std::make_shared<qvnmat::GLTFMaterial>())};
    auto image = std::make_shared<qvnmat::TextureImage>(2, 3, qvnmat::RGBA8, qvnmat::TextureImage::kTypeMask);
    image->setName("im");
    activeSlotMaterial(withImage.materialGroups[0])->setTexture(qvnmat::BaseColor, qvnmat::makeTextureFromImage(image));
    const std::string imageBytes = write(withImage);
    const std::size_t pixels = imageBytes.find(storedString("im") + std::string(24, '\0'));
    // Confirms that the image's name is stored and followed by zero bytes, before the image header
    // is looked up.
    ASSERT_NE(pixels, std::string::npos);
    // The image body starts with its pixel type, row order, width and height; the width
    // lies 8 + 8 + 6 x 8 + 4 + 4 + 1 + ... bytes before the name, so it is found by value.
    const std::string header = bytesOf<std::int32_t>(qvnmat::RGBA8) + bytesOf<std::int32_t>(0) +
                               bytesOf<std::uint64_t>(2) + bytesOf<std::uint64_t>(3);
    // Searched for by its values: two 32-bit fields, then the width 2 and height 3 as 64-bit
    // numbers.
    const std::size_t imageStart = imageBytes.find(header);
    ASSERT_NE(imageStart, std::string::npos);

    // 2 to the power of 40 elements: a reader that reserved memory before checking the count
    // against the remaining input would ask for terabytes.
    constexpr std::uint64_t huge = std::uint64_t(1) << 40;
    // A header that is not this platform's is no cache of this build (code 4); a damaged body
    // is invalid input (code 1).
    const struct {
        const char* what;
        std::string bytes;
        int code;
    } cases[] = {
        {"truncated", bytes.substr(0, bytes.size() / 2), 1},
        {"truncated header", bytes.substr(0, 30), 4},
        {"empty", std::string(), 4},
        {"list count", patched(bytes, kMeshCount, huge), 1},
        {"string length", patched(bytes, copyrightLength, huge), 1},
        {"pixel block", patched(imageBytes, imageStart + 8, huge), 1},
        {"foreign native sizes", patched(bytes, 33, std::uint8_t{4}), 4},
    };
    for (const auto& c : cases) {
        Asset destination;
        destination.copyright = "kept";
        const qvn::Result result = read(c.bytes, destination);
        EXPECT_EQ(result.code(), c.code) << c.what;
        // The text is the same for both codes, so only the code tells a foreign header from a
        // damaged body.
        EXPECT_EQ(result.messageText(), kCacheCorruptedMessage) << c.what;
        EXPECT_EQ(destination.copyright, "kept") << c.what;
    }
}

// A chain of nodes: the root and depth - 1 levels below it.
Asset nodeChain(int depth)
{
    // A depth of 1 gives the root alone and 3 gives the root with two levels below it. The name is
    // placed on the deepest node so that a test can tell it was reached.
    Asset asset;
    Node* node = &asset.rootNode;
    for (int level = 1; level < depth; ++level) {
        node->children.emplace_back();
        // The pointer stays valid because each child list receives exactly one element and never
        // grows afterwards.
        node = &node->children.back();
    }
    node->name = "leaf";
    return asset;
}

TEST(AssetArchive, NodeTreesKeepToTheDepthLimitOnBothSides)
{
    // The reader's bound on nested node records admits a tree of the depth the readers keep
    // to (a USD file's, the deepest), the root being one record more.
    const int limit = static_cast<int>(qvn::limits::kMaxWrappedNodeDepth);
    // The limit counts levels below the root, while nesting counts records including the root,
    // hence the extra one.
    EXPECT_EQ(qvnmat::CacheInputArchive::kMaxNesting, limit + 1);
    // Node records recurse while they are saved and loaded (and nested nodes while they are
    // destroyed): the program runs them on a stack of this size.
    qvn::runWithStack(qvn::limits::kNodeWalkStackBytes, [&] {
        // Declared inside the function that runs on the large stack, as its destruction recurses
        // through the nodes too.
        Asset back;
        // nodeChain(limit + 1) has exactly limit levels below its root, the deepest tree that may
        // pass both sides.
        EXPECT_TRUE(read(write(nodeChain(limit + 1)), back).ok());
        EXPECT_EQ(qvnx::nodeTreeDepth(back.rootNode), static_cast<std::uint64_t>(limit));
        const Node* node = &back.rootNode;
        // Walks down in a loop, so this check needs no deep stack of its own.
        while (!node->children.empty())
            node = &node->children[0];
        EXPECT_EQ(node->name, "leaf");

        // No import gives a deeper tree, and the writer refuses one before it writes a
        // byte, so no cache exists that the reader's bound refuses.
        std::ostringstream out(std::ios::binary);
        // One level more than the tree accepted above, so the two calls fix the boundary from both
        // sides.
        const qvn::Result refused = writeAssetArchive(out, nodeChain(limit + 2));
        EXPECT_EQ(refused.code(), 4);
        EXPECT_EQ(refused.messageText(),
                  "Writing the QVNCache archive failed: The node hierarchy is deeper than the limit of 10003 levels.");
        // Shows that the depth is checked before output starts; a late refusal would leave a
        // partial archive in the stream.
        EXPECT_TRUE(out.str().empty());
        // Only there to give the function a result; nothing uses it.
        return 0;
    });
}

// A stream buffer that takes limit bytes and then refuses every write.
class FailingBuffer : public std::streambuf {
public:
    // No put area is ever set up, so single characters go straight to overflow and blocks to
    // xsputn. Both count against the same limit.
    explicit FailingBuffer(std::size_t limit) : limit_(limit) {}

protected:
    int_type overflow(int_type c) override
    {
        // Returning end-of-file makes the stream enter its failed state. An end-of-file argument
        // carries no character and is refused without being counted.
        if (taken_ >= limit_ || traits_type::eq_int_type(c, traits_type::eof()))
            return traits_type::eof();
        ++taken_;
        return c;
    }
    std::streamsize xsputn(const char_type*, std::streamsize n) override
    {
        // Both numbers are unsigned, so the inner minimum keeps the subtraction from wrapping
        // around.
        const std::streamsize room = static_cast<std::streamsize>(limit_ - std::min(limit_, taken_));
        const std::streamsize put = std::min(room, n);
        taken_ += static_cast<std::size_t>(put);
        // Accepting fewer bytes than asked is how a stream buffer reports a short write; the
        // stream then sets its bad flag.
        return put;
    }

private:
    std::size_t limit_;
    std::size_t taken_ = 0;
};

TEST(AssetArchive, FailingOutputStreamIsAFailure)
{
    // A limit of 0 fails on the first byte, and 100 lets the 40-byte header through and fails in
    // the body.
    for (const std::size_t limit : {std::size_t{0}, std::size_t{100}}) {
        FailingBuffer buffer(limit);
        std::ostream out(&buffer);
        const qvn::Result result = writeAssetArchive(out, fullAsset());
        EXPECT_EQ(result.code(), 4) << limit;
        EXPECT_FALSE(result.messageText().empty());
    }
}

// Under the restriction an image file is taken only from inside the base folder, pinned to
// its canonical path; an unread image whose file lies elsewhere or is missing leaves its
// slot, each with a warning.
class AssetArchiveRestriction : public LogCapture {};

TEST_F(AssetArchiveRestriction, StoredImageFilesOutsideTheRestrictionAreLeftOut)
{
    // Two separate folders, so a file can exist and still lie outside the base.
    qvntest::ScratchFolder base("qvn-archive-base");
    qvntest::ScratchFolder elsewhere("qvn-archive-other");
    const std::string inside = (base.path() / "inside.png").string();
    const std::string outside = (elsewhere.path() / "outside.png").string();
    // A single letter is no image, so the test works on paths alone and does not depend on pixels
    // being decoded.
    qvntest::writeFile(inside, "x");
    qvntest::writeFile(outside, "x");

    Asset asset;
    // A new asset already has one material group, whose active material takes the three images.
    auto material = activeSlotMaterial(asset.materialGroups[0]);
    auto insideImage = std::make_shared<qvnmat::TextureImage>(inside, false);
    auto outsideImage = std::make_shared<qvnmat::TextureImage>(outside, false);
    auto missingImage = std::make_shared<qvnmat::TextureImage>((base.path() / "missing.png").string(), false);
    material->setTexture(qvnmat::BaseColor, qvnmat::makeTextureFromImage(insideImage));
    material->setTexture(qvnmat::Emissive, qvnmat::makeTextureFromImage(outsideImage));
    // Goes into a named slot rather than a numbered one, so both kinds of texture slot pass
    // through the restriction.
    material->setNamedTexture("bump", qvnmat::makeTextureFromImage(missingImage));
    const std::string bytes = write(asset);

    {
        Asset back;
        // Images that are left out do not make the read fail; the rest of the asset still loads.
        ASSERT_TRUE(read(bytes, back, base.path().string()).ok());
        const auto slots = activeSlotMaterial(back.materialGroups[0]);
        const auto kept = slots->getTexture(qvnmat::BaseColor)->image;
        EXPECT_EQ(kept->getSource().kind, qvnmat::TextureImage::ImageSource::File);
        // The temporary folder may itself be reached through a symbolic link, so the expected path
        // is resolved in the same way.
        EXPECT_EQ(kept->getSource().path, std::filesystem::canonical(inside).string());
        // The image was given no name, and comes back named after its file without the extension.
        EXPECT_EQ(kept->getName(), "inside");
        // Dropping the image empties the slot entirely, instead of leaving a texture without an
        // image.
        EXPECT_EQ(slots->getTexture(qvnmat::Emissive), nullptr);
        EXPECT_EQ(slots->getNamedTexture("bump"), nullptr);
        // The warning names the full path, so a user can see which file was refused.
        EXPECT_NE(warning.str().find("Skipping texture file '" + outside + "'"), std::string::npos) << warning.str();
        EXPECT_NE(warning.str().find("missing.png' of an unnamed material: the file is missing."), std::string::npos)
            << warning.str();
        // Left-out images are warnings only, and the error log stays empty.
        EXPECT_EQ(err.str(), "");
    }
    {
        // Without the restriction every stored path stays as it is.
        Asset back;
        // The same bytes are read again, so the difference comes from the missing base folder and
        // not from what was stored.
        ASSERT_TRUE(read(bytes, back).ok());
        EXPECT_EQ(activeSlotMaterial(back.materialGroups[0])->getTexture(qvnmat::Emissive)->image->getSource().path,
                  outside);
    }
}

TEST(AssetArchive, DestinationTakesTheLoadedAssetShallowly)
{
    Asset destination;
    destination.copyright = "old";
    destination.meshes.push_back(triangleMesh(unitTrianglePositions()));
    // Two old meshes against one in the archive: a merge would give three, and reuse of the old
    // list could leave one behind.
    destination.meshes.push_back(triangleMesh(unitTrianglePositions()));
    ASSERT_TRUE(read(write(fullAsset()), destination).ok());
    EXPECT_EQ(destination.copyright, "(c) test");
    // The old list is replaced as a whole, and the single mesh left is the loaded one.
    EXPECT_EQ(destination.meshes.size(), 1u);
    EXPECT_EQ(destination.meshes[0]->name, "tri");
}

} // namespace
