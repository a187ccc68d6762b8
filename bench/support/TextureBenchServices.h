#pragma once

// The services the benchmarks that write textures run with: the glTF benchmarks' settings,
// the image services and the gamma decode table.

#include "bench/support/GltfBenchSettings.h"
#include "image/GammaTable.h"
#include "image/ImageServices.h"

namespace qvnbench {

// Installs them once per process.
inline void installTextureBenchServices()
{
    static const bool installed = [] {
        installGltfBenchSettings();
        qvnx::image::installImageServices();
        qvnx::image::buildGammaDecodeTable();
        return true;
    }();
    (void)installed;
}

} // namespace qvnbench
