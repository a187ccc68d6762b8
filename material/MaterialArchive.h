#pragma once

// Cache-archive bodies of the material and texture records. Each body serves saving and
// loading alike; they are defined in material/MaterialArchive.cpp and instantiated there for
// the two cache archives (boost::archive::binary_oarchive and qvnmat::CacheInputArchive),
// so the archive headers stay out of this header. The asset archive reaches them through
// Boost, which finds these declarations by the usual serialize lookup.

#include "material/AdobeStandardMaterial.h"
#include "material/GLTFMaterial.h"
#include "material/MaterialGroup.h"
#include "material/SlotMaterial.h"
#include "material/Texture.h"
#include "material/TextureImage.h"
#include "material/USDPreviewSurfaceMaterial.h"
#include "material/VRMMaterial.h"

namespace qvnmat {

// Makes the four material kinds known to the archive, in the order that fixes their class
// numbers in the file: GLTFMaterial, VRMMaterial, AdobeStandardMaterial,
// USDPreviewSurfaceMaterial. Writer and reader call it before the first object.
template <class Archive>
void registerMaterialKinds(Archive& ar);

} // namespace qvnmat

namespace boost::serialization {

template <class Archive>
void serialize(Archive& ar, qvnmat::MaterialValue& value, const unsigned int version);
template <class Archive>
void serialize(Archive& ar, qvnmat::IMaterial& material, const unsigned int version);
template <class Archive>
void serialize(Archive& ar, qvnmat::SlotMaterial& material, const unsigned int version);
template <class Archive>
void serialize(Archive& ar, qvnmat::GLTFMaterial& material, const unsigned int version);
template <class Archive>
void serialize(Archive& ar, qvnmat::USDPreviewSurfaceMaterial& material, const unsigned int version);
template <class Archive>
void serialize(Archive& ar, qvnmat::AdobeStandardMaterial& material, const unsigned int version);
template <class Archive>
void serialize(Archive& ar, qvnmat::VRMMaterial& material, const unsigned int version);
template <class Archive>
void serialize(Archive& ar, qvnmat::VRMMaterial::VRMMaterialProperty& property, const unsigned int version);
template <class Archive>
void serialize(Archive& ar, qvnmat::MaterialGroup& group, const unsigned int version);
template <class Archive>
void serialize(Archive& ar, qvnmat::TextureTransform& transform, const unsigned int version);
template <class Archive>
void serialize(Archive& ar, qvnmat::TextureInstance& instance, const unsigned int version);
template <class Archive>
void serialize(Archive& ar, qvnmat::TextureSampler& sampler, const unsigned int version);
template <class Archive>
void serialize(Archive& ar, qvnmat::Texture& texture, const unsigned int version);
template <class Archive>
void serialize(Archive& ar, qvnmat::TextureImage::ImageSource& source, const unsigned int version);
// Its own shape: the image record's stored fields, state, source and name, then the pixel
// block. An image without pixels in memory (not read, header read, failed) is stored as not
// read with width and height 0 and keeps its source; it decodes from its file after loading.
template <class Archive>
void serialize(Archive& ar, qvnmat::TextureImage& image, const unsigned int version);

} // namespace boost::serialization
