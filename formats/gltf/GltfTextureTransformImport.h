#pragma once

// The KHR_texture_transform of the texture references that the glTF material reader and its
// extension readers take, and the reading of the document's integers.

#include "material/Texture.h"

namespace tinygltf {
struct TextureInfo;
struct NormalTextureInfo;
struct OcclusionTextureInfo;
} // namespace tinygltf

namespace qvnx::gltf {

// The identity transform: offset (0, 0), rotation 0, scale (1, 1), no UV set override.
void initTextureTransformInfo(qvnmat::TextureTransform& transform);

// The KHR_texture_transform of a texture reference (identity without one). Array elements
// that are missing and values that are no numbers count as 0. The first form serves every
// reference of the core members except normal and occlusion, and the references inside
// material extensions; the other two the normal and occlusion references.
qvnmat::TextureTransform readTextureTransform(const tinygltf::TextureInfo& reference);
qvnmat::TextureTransform readTextureTransform(const tinygltf::NormalTextureInfo& reference);
qvnmat::TextureTransform readTextureTransform(const tinygltf::OcclusionTextureInfo& reference);

// A number of the document truncated toward zero; fallback when it is no finite number in
// the int range.
int truncateToInt(double value, int fallback);

} // namespace qvnx::gltf
