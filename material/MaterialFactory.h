#pragma once

#include "material/MaterialGroup.h"

#include <memory>
#include <optional>
#include <string>

namespace qvnmat {

// A new empty material of the kind: 2 a USDPreviewSurfaceMaterial, 3 an
// AdobeStandardMaterial, every other number (1, 4, 0, negative, above 4) a GLTFMaterial.
// So kind 4 yields a glTF material, not a VRMMaterial.
std::shared_ptr<IMaterial> createMaterial(int kind);

// createMaterial(kind), named when a name is given, in a new group of its own (empty group
// name, active index 0).
std::shared_ptr<MaterialGroup> createNamedMaterial(int kind, const std::optional<std::string>& name = std::nullopt);

// A new GLTFMaterial with the three values set on BaseColor, Metallic and Roughness, named
// when a name is given, in a new group of its own.
std::shared_ptr<MaterialGroup> createDefaultGLTFMaterial(const MaterialValue& baseColor, const MaterialValue& metallic,
                                                         const MaterialValue& roughness,
                                                         const std::optional<std::string>& name = std::nullopt);

// The group in the glTF model, for the export: the group itself (same pointer) when it
// holds a material of kind 1 or, failing that, of kind 4; otherwise a new group holding
// only the active material converted with convertTo(1, cache). Empty when the group
// pointer is empty, the group has no valid active material or the conversion gives nothing.
std::shared_ptr<MaterialGroup> makeGLTFMaterialGroup(const std::shared_ptr<MaterialGroup>& group,
                                                     TextureCloneCache& cache);

} // namespace qvnmat
