#pragma once

// The option sets of a concurrent texture loop's tasks: the KTX2 tasks' share of the cores
// for their basisu runs, planned where basisu's concurrency is known.

#include "image/texturefiles/ConcurrentTextures.h"
#include "image/texturefiles/TextureEncodings.h"

#include <vector>

namespace qvnx::image {

// One option set per task: the options, and for the KTX2 tasks (by their target encodings)
// their share of the cores; `together` is how many basisu runs may go at once.
TextureTaskOptions planTextureTaskOptions(const std::vector<ImageEncoding>& encodings,
                                          const TextureExportOptions& options, int threads);

} // namespace qvnx::image
