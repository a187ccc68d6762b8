#include "asset/AssetArchive.h"

#include "asset/BufferData.h"
#include "core/Files.h"
#include "material/CacheArchiveTypes.h"
#include "material/MaterialArchive.h"

#include <boost/serialization/array_wrapper.hpp>
#include <boost/serialization/base_object.hpp>
#include <boost/serialization/collection_size_type.hpp>
#include <boost/serialization/export.hpp>
#include <boost/serialization/map.hpp>
#include <boost/serialization/set.hpp>
#include <boost/serialization/shared_ptr.hpp>
#include <boost/serialization/string.hpp>
#include <boost/serialization/utility.hpp>
#include <boost/serialization/vector.hpp>
#include <boost/serialization/version.hpp>
#include <boost/serialization/void_cast.hpp>

#include <Eigen/Geometry>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

BOOST_CLASS_VERSION(qvnx::Asset, qvnx::kAssetArchiveVersion)

BOOST_CLASS_EXPORT_KEY2(qvnx::BufferDataT<std::int8_t>, "qvnx::BufferDataT<int8_t>")
BOOST_CLASS_EXPORT_KEY2(qvnx::BufferDataT<std::uint8_t>, "qvnx::BufferDataT<uint8_t>")
BOOST_CLASS_EXPORT_KEY2(qvnx::BufferDataT<std::int16_t>, "qvnx::BufferDataT<int16_t>")
BOOST_CLASS_EXPORT_KEY2(qvnx::BufferDataT<std::uint16_t>, "qvnx::BufferDataT<uint16_t>")
BOOST_CLASS_EXPORT_KEY2(qvnx::BufferDataT<std::uint32_t>, "qvnx::BufferDataT<uint32_t>")
BOOST_CLASS_EXPORT_KEY2(qvnx::BufferDataT<float>, "qvnx::BufferDataT<float>")
BOOST_CLASS_EXPORT_IMPLEMENT(qvnx::BufferDataT<std::int8_t>)
BOOST_CLASS_EXPORT_IMPLEMENT(qvnx::BufferDataT<std::uint8_t>)
BOOST_CLASS_EXPORT_IMPLEMENT(qvnx::BufferDataT<std::int16_t>)
BOOST_CLASS_EXPORT_IMPLEMENT(qvnx::BufferDataT<std::uint16_t>)
BOOST_CLASS_EXPORT_IMPLEMENT(qvnx::BufferDataT<std::uint32_t>)
BOOST_CLASS_EXPORT_IMPLEMENT(qvnx::BufferDataT<float>)

namespace qvnx {
namespace {

// A list of numbers: the 64-bit count, then all values as one raw block (the layout of
// Boost's own number vectors). Loading checks count x element size against the rest of
// the file before the list is sized.
template <class Archive, class T>
void archiveNumbers(Archive& ar, std::vector<T>& values)
{
    if constexpr (Archive::is_saving::value) {
        const boost::serialization::collection_size_type count(values.size());
        ar << count;
        if (!values.empty())
            ar << boost::serialization::make_array(values.data(), values.size());
    } else {
        boost::serialization::collection_size_type count;
        ar >> count;
        ar.requireBytes(static_cast<std::size_t>(count), sizeof(T));
        values.resize(count);
        if (!values.empty())
            ar >> boost::serialization::make_array(values.data(), values.size());
    }
}

// Records that hold records of their own kind (node trees) count their nesting while they
// load, so a crafted file cannot exhaust the stack.
struct NoNestingCount {};
NoNestingCount nestingScope(boost::archive::binary_oarchive&) { return {}; }
qvnmat::CacheInputArchive::NestingScope nestingScope(qvnmat::CacheInputArchive& ar) { return ar.nestedRecord(); }

} // namespace
} // namespace qvnx

namespace boost::serialization {

// ---- handle vectors and Eigen values ----

template <class Archive, class T>
void serialize(Archive& ar, qvn::HandleVector<T>& vector, const unsigned int)
{
    qvnx::archiveNumbers(ar, vector.vector());
}

template <class Archive>
void serialize(Archive& ar, Eigen::Vector3d& v, const unsigned int)
{
    ar& v.x();
    ar& v.y();
    ar& v.z();
}

template <class Archive>
void serialize(Archive& ar, Eigen::Matrix4d& m, const unsigned int)
{
    // The 16 coefficients in storage order (column-major).
    ar& make_array(m.data(), 16);
}

template <class Archive>
void serialize(Archive& ar, Eigen::Quaterniond& q, const unsigned int)
{
    ar& q.x();
    ar& q.y();
    ar& q.z();
    ar& q.w();
}

// ---- typed element buffers ----

template <class Archive, class T>
void serialize(Archive& ar, qvnx::BufferDataT<T>& buffer, const unsigned int)
{
    void_cast_register<qvnx::BufferDataT<T>, qvnx::BufferData>();
    qvnx::archiveNumbers(ar, buffer.values);
    ar& buffer.type;
    ar& buffer.normalized;
    ar& buffer.components;
    // The element count divides by components; a writer always derives it from the type.
    if constexpr (Archive::is_loading::value) {
        if (buffer.components != qvnx::getNumComponents(buffer.type))
            throw qvnmat::ArchiveFormatError("The cache archive holds an inconsistent element buffer.");
    }
}

// ---- mesh ----

template <class Archive>
void serialize(Archive& ar, qvnx::MorphTarget& target, const unsigned int)
{
    ar& target.positionDeltas;
    ar& target.normalDeltas;
    ar& target.tangentDeltas;
}

template <class Archive>
void serialize(Archive& ar, qvnx::Mesh& mesh, const unsigned int)
{
    ar& mesh.primitiveKind;
    ar& mesh.materialIndex;
    ar& mesh.name;
    ar& mesh.positions;
    ar& mesh.positionIndices;
    ar& mesh.normals;
    ar& mesh.normalIndices;
    ar& mesh.colors;
    ar& mesh.quality;
    ar& mesh.tangents;
    ar& mesh.bitangents;
    ar& mesh.tangentIndices;
    ar& mesh.triangleMaterials;
    ar& mesh.faceNormals;
    ar& mesh.triangleAreas;
    // The polygon ids come before the joints.
    ar& mesh.polygonIds;
    ar& mesh.joints;
    ar& mesh.weights;
    ar& mesh.morphTargets;
    qvnx::archiveNumbers(ar, mesh.morphWeights);
    ar& mesh.uvSets;
    ar& mesh.uvIndexSets;
    if constexpr (Archive::is_loading::value) {
        // Every mesh in memory has a positions buffer.
        if (!mesh.positions)
            mesh.positions = std::make_shared<qvn::DoubleVector>();
    }
}

// ---- scene records ----

template <class Archive>
void serialize(Archive& ar, qvnx::Instance& instance, const unsigned int)
{
    ar& instance.mesh;
    ar& instance.skin;
    ar& instance.transformKind;
    ar& instance.matrix;
    ar& instance.translation;
    ar& instance.rotation;
    ar& instance.scale;
}

template <class Archive>
void serialize(Archive& ar, qvnx::Node& node, const unsigned int)
{
    [[maybe_unused]] auto nesting = qvnx::nestingScope(ar);
    ar& base_object<qvnx::Instance>(node);
    ar& node.children;
    ar& node.name;
    // The stored id replaces the one the node took when it was constructed.
    ar& node.id;
    ar& node.light;
    ar& node.camera;
}

template <class Archive>
void serialize(Archive& ar, qvnx::Camera& camera, const unsigned int)
{
    ar& camera.type;
    ar& camera.name;
    ar& camera.focalLength;
    ar& camera.horizontalAperture;
    ar& camera.horizontalApertureOffset;
    ar& camera.verticalAperture;
    ar& camera.verticalApertureOffset;
    ar& camera.focusDistance;
    ar& camera.fStop;
    ar& camera.aspectRatio;
    ar& camera.reserved;
    ar& camera.yfov;
    ar& camera.xmag;
    ar& camera.ymag;
    ar& camera.znear;
    ar& camera.zfar;
}

template <class Archive>
void serialize(Archive& ar, qvnx::Light& light, const unsigned int)
{
    ar& light.type;
    ar& light.name;
    // The colour goes as a three-vector, the class of the node translations.
    Eigen::Vector3d color(light.color[0], light.color[1], light.color[2]);
    ar& color;
    if constexpr (Archive::is_loading::value)
        light.color = {color.x(), color.y(), color.z()};
    ar& light.intensity;
    ar& light.range;
    ar& light.innerConeAngle;
    ar& light.outerConeAngle;
}

template <class Archive>
void serialize(Archive& ar, qvnx::Skin& skin, const unsigned int)
{
    ar& skin.inverseBindMatrices;
    qvnx::archiveNumbers(ar, skin.joints);
    ar& skin.skeleton;
    ar& skin.name;
}

template <class Archive>
void serialize(Archive& ar, qvnx::Animation::Channel::Target& target, const unsigned int)
{
    ar& target.node;
    ar& target.path;
}

template <class Archive>
void serialize(Archive& ar, qvnx::Animation::Channel& channel, const unsigned int)
{
    ar& channel.target;
    ar& channel.sampler;
}

template <class Archive>
void serialize(Archive& ar, qvnx::Animation::Sampler& sampler, const unsigned int)
{
    ar& sampler.interpolation;
    ar& sampler.input;
    ar& sampler.output;
}

template <class Archive>
void serialize(Archive& ar, qvnx::Animation& animation, const unsigned int)
{
    ar& animation.channels;
    ar& animation.samplers;
    ar& animation.name;
}

// ---- VRM data ----

template <class Archive>
void serialize(Archive& ar, qvnx::VRMData::HumanBone& bone, const unsigned int)
{
    ar& bone.bone;
    ar& bone.node;
    ar& bone.useDefaultValues;
}

template <class Archive>
void serialize(Archive& ar, qvnx::VRMData::Humanoid& humanoid, const unsigned int)
{
    ar& humanoid.armStretch;
    ar& humanoid.feetSpacing;
    ar& humanoid.hasTranslationDoF;
    ar& humanoid.humanBones;
}

template <class Archive>
void serialize(Archive& ar, qvnx::VRMData::FirstPerson& firstPerson, const unsigned int)
{
    ar& firstPerson.firstPersonBone;
    ar& firstPerson.rest;
}

template <class Archive>
void serialize(Archive& ar, qvnx::VRMData::ColliderGroup& group, const unsigned int)
{
    ar& group.node;
    ar& group.rest;
}

template <class Archive>
void serialize(Archive& ar, qvnx::VRMData::BoneGroup& group, const unsigned int)
{
    qvnx::archiveNumbers(ar, group.bones);
    ar& group.rest;
}

template <class Archive>
void serialize(Archive& ar, qvnx::VRMData::SecondaryAnimation& animation, const unsigned int)
{
    ar& animation.boneGroups;
    ar& animation.colliderGroups;
}

template <class Archive>
void serialize(Archive& ar, qvnx::VRMData& data, const unsigned int)
{
    ar& data.present;
    ar& data.meta;
    ar& data.humanoid;
    ar& data.firstPerson;
    ar& data.secondaryAnimation;
    ar& data.blendShapeMaster;
    ar& data.materialProperties;
    ar& data.indexMap;
}

// ---- asset ----

template <class Archive>
void serialize(Archive& ar, qvnx::Asset& asset, const unsigned int version)
{
    // Another class version is not read at all: the asset comes back invalid.
    if (version != qvnx::kAssetArchiveVersion) {
        asset.valid = false;
        return;
    }
    ar& asset.defaultMaterialGroupIndex;
    ar& asset.meshes;
    ar& asset.skins;
    ar& asset.rootNode;
    ar& asset.lights;
    ar& asset.cameras;
    ar& asset.materialGroups;
    ar& asset.materialKind;
    ar& asset.animations;
    ar& asset.hasSkinnedAnimations;
    ar& asset.hasMorphTargets;
    ar& asset.animationNames;
    ar& asset.displacementReferenceMin;
    ar& asset.displacementReferenceMax;
    ar& asset.vrmData;
    ar& asset.sourceNodeIds;
    ar& asset.copyright;
    ar& asset.unitScale;
}

} // namespace boost::serialization

namespace qvnx {
namespace {

// Under the path restriction, every stored image file must lie inside the base folder; a
// source that does not is dropped, one that does is pinned to its canonical path.
void restrictImageSources(Asset& asset, const std::string& base)
{
    std::set<const qvnmat::TextureImage*> visited;
    auto visit = [&](const std::shared_ptr<qvnmat::TextureInstance>& instance) {
        if (!instance || !instance->texture || !instance->texture->image)
            return;
        qvnmat::TextureImage& image = *instance->texture->image;
        if (!visited.insert(&image).second || image.getSource().kind != qvnmat::TextureImage::ImageSource::File)
            return;
        qvnmat::TextureImage::ImageSource source = image.getSource();
        std::string canonical;
        if (isPathInsideBase(base, source.path, canonical)) {
            // The stored format stays: only the path is pinned.
            source.path = canonical;
            image.setSource(std::move(source));
        } else {
            image.setSourceBytes(nullptr, std::string(), source.channelMask);
        }
    };
    for (const auto& group : asset.materialGroups) {
        if (!group)
            continue;
        for (const auto& material : group->materials) {
            const auto slots = std::dynamic_pointer_cast<qvnmat::SlotMaterial>(material);
            if (!slots)
                continue;
            for (const auto& entry : slots->textures)
                visit(entry.second);
            for (const auto& entry : slots->namedTextures)
                visit(entry.second);
        }
    }
}

// A per-triangle list is absent or holds perTriangle values for each triangle.
bool fitsTriangles(std::size_t size, std::size_t triangles, std::size_t perTriangle)
{
    return size == 0 || size == triangles * perTriangle;
}

// The index sets of a loaded mesh name elements of the arrays they index, and its
// per-triangle lists follow the triangle count: the later steps walk them unchecked.
bool meshIsConsistent(const Mesh& mesh)
{
    if (mesh.positionIndices.size() % 3 != 0 || !mesh.validate(true).ok())
        return false;
    const std::size_t triangles = mesh.positionIndices.size() / 3;
    return fitsTriangles(mesh.triangleMaterials.size(), triangles, 1) &&
           fitsTriangles(mesh.faceNormals.size(), triangles, 3) &&
           fitsTriangles(mesh.triangleAreas.size(), triangles, 1) &&
           fitsTriangles(mesh.polygonIds.size(), triangles, 1);
}

// Whether the loaded asset can be handed on: every mesh present and consistent.
bool loadedAssetIsConsistent(const Asset& asset)
{
    return std::all_of(asset.meshes.begin(), asset.meshes.end(),
                       [](const std::shared_ptr<Mesh>& mesh) { return mesh && meshIsConsistent(*mesh); });
}

} // namespace

qvn::Result writeAssetArchive(std::ostream& out, const Asset& asset, const std::optional<std::string>& pathFolder)
{
    try {
        boost::archive::binary_oarchive ar(out);
        qvnmat::registerMaterialKinds(ar);
        if (pathFolder)
            qvnmat::storeImagePathsRelativeTo(ar, *pathFolder);
        ar << asset;
    } catch (const std::exception& error) {
        return qvn::Result::failure(std::string("Writing the QVNCache archive failed: ") + error.what());
    }
    out.flush();
    if (!out)
        return qvn::Result::failure("Writing the QVNCache archive failed: the output stream reported an error.");
    return {};
}

qvn::Result readAssetArchive(std::istream& in, Asset& destination, const std::optional<std::string>& restrictBase)
{
    Asset loaded;
    try {
        qvnmat::CacheInputArchive ar(in);
        qvnmat::registerMaterialKinds(ar);
        ar >> loaded;
    } catch (...) {
        return qvn::Result(qvn::Result::kFailure, kCacheCorruptedMessage);
    }
    if (!loaded.valid)
        return qvn::Result(qvn::Result::kInvalidInput, kCacheOutOfDateMessage);
    if (!loadedAssetIsConsistent(loaded))
        return qvn::Result(qvn::Result::kFailure, kCacheCorruptedMessage);
    if (restrictBase)
        restrictImageSources(loaded, *restrictBase);
    destination = loaded;
    return {};
}

} // namespace qvnx
