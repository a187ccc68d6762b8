#pragma once

#include "formats/FormatServices.h"

#include <memory>

namespace qvnx::gltf {

// The glTF family's implementation of the format layer's IGltfIo: importGltf reads glTF, GLB
// and VRM files and standard input; writeGltfFiles, writeGlb and writeVrm write them;
// estimateGltfExportSize measures the texture bytes.
std::shared_ptr<IGltfIo> makeGltfIo();

// Installs makeGltfIo() as the process-wide IGltfIo; main calls it before the first command.
void installGltfIo();

} // namespace qvnx::gltf
