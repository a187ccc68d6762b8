#pragma once

// The Boost.Serialization records of the asset in the cache archive, shared by its two halves:
// AssetArchive.cpp saves and AssetArchiveLoad.cpp loads, so that each compiles the records for
// one archive kind only. Included by those two sources alone.

#include "asset/BufferData.h"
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

namespace qvnx::archive_records {

// A list of numbers: the 64-bit count, then all values as one raw block (the layout of
// Boost's own number vectors). Loading checks count x element size against the rest of
// the file before the list is sized.
template <class Archive, class T>
inline void archiveNumbers(Archive& ar, std::vector<T>& values)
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
inline NoNestingCount nestingScope(boost::archive::binary_oarchive&) { return {}; }
inline qvnmat::CacheInputArchive::NestingScope nestingScope(qvnmat::CacheInputArchive& ar) { return ar.nestedRecord(); }

} // namespace qvnx::archive_records

namespace boost::serialization {

// ---- handle vectors and Eigen values ----

template <class Archive, class T>
void serialize(Archive& ar, qvn::HandleVector<T>& vector, const unsigned int)
{
    qvnx::archive_records::archiveNumbers(ar, vector.vector());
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
    qvnx::archive_records::archiveNumbers(ar, buffer.values);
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
    qvnx::archive_records::archiveNumbers(ar, mesh.morphWeights);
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
    [[maybe_unused]] auto nesting = qvnx::archive_records::nestingScope(ar);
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
    qvnx::archive_records::archiveNumbers(ar, skin.joints);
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
    qvnx::archive_records::archiveNumbers(ar, group.bones);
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
