#pragma once

#include "core/HandleVectors.h"
#include "core/Result.h"
#include "core/Services.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace qvn {
class Metrics;
}
namespace qvnmat {
class Texture;
}
namespace qvnx {
class Asset;
class ProgressListener;
} // namespace qvnx

namespace qvnx::ops {

struct CompactSettings;
struct CompactTarget;
struct DecimateParameters;
struct DecimateStatus;
struct PackingParams;
struct UnwrapParams;
struct UnwrapSet;

// The operations of the decimation, remeshing, unwrapping, image and ray-casting layers that
// the compaction drivers call. The drivers reach them only through this record, so that each
// layer can be built (and faked in tests) on its own.
//
// Wiring: the process-wide record is `qvn::Service<CompactServices>`; each layer fills its
// entries from a registration function that the program calls at start-up, for example
//
//     void registerDecimation(qvnx::ops::CompactServices& services)
//     {
//         services.decimateAsset = &qvnx::ops::decimateAsset;
//     }
//     ...
//     registerDecimation(qvnx::ops::compactServices());   // in main
//
// Tests install a record of fakes with `qvn::Service<CompactServices>::Guard`. An entry that
// nobody filled makes the step that needs it fail with "<entry> is not built yet."
// (code 4), never pretend success.
struct CompactServices {
    // Decimates every mesh of the asset as one combined mesh.
    std::function<qvn::Result(Asset& asset, const CompactSettings& settings, const DecimateParameters& parameters,
                              DecimateStatus& status, qvn::Metrics& metrics, ProgressListener* listener)>
        decimateAsset;
    // Writes the first two targets of the list into the request's targets; an entry that does
    // not exist leaves its target untouched.
    std::function<void(const std::vector<CompactTarget>& targets, DecimateParameters& parameters)>
        convertCompactTargets;
    // Replaces every mesh by a remeshed surface; appends one cell size per attempted mesh.
    // True on success.
    std::function<bool(Asset& asset, const CompactSettings& settings, std::vector<double>& cellSizes,
                       qvn::Metrics& metrics, ProgressListener* listener)>
        remeshAsset;
    // Unwraps the meshes of the set and packs their charts into one atlas, recording per mesh
    // the UV set that received the coordinates.
    std::function<qvn::Result(Asset& asset, UnwrapSet& unwrapSet, const UnwrapParams& unwrapping,
                              const PackingParams& packing, std::map<std::int32_t, std::int32_t>& meshUvSets,
                              qvn::Metrics& metrics, ProgressListener* listener)>
        unwrapAndPackAtlasGroup;
    // Re-packs an atlas group's charts for its changed scale.
    std::function<qvn::Result(Asset& asset, const PackingParams& packing, UnwrapSet& unwrapSet,
                              std::map<std::int32_t, std::int32_t>& meshUvSets, qvn::Metrics& metrics,
                              ProgressListener* listener)>
        repackAtlasGroup;
    // A new texture whose decoded image is resampled to width x height.
    std::function<std::shared_ptr<qvnmat::Texture>(const qvnmat::Texture& texture, std::uint64_t width,
                                                   std::uint64_t height)>
        resizeTexture;
    // Rounds a texture side by the power-of-two mode (0 keep, 1 up, 2 down, 3 nearest).
    std::function<std::uint64_t(std::uint64_t size, std::int32_t mode)> roundToPowerOfTwo;
    // The mesh's positions plus points every `spacing` along each distinct edge, with normals.
    std::function<qvn::Result(const qvn::UIntVector& positionIndices, const qvn::DoubleVector& positions,
                              const qvn::UIntVector& normalIndices, const qvn::DoubleVector& normals,
                              double spacing, qvn::DoubleVector& points, qvn::DoubleVector& pointNormals)>
        sampleEdgePointsWithNormals;
    // Flags (1 or 0 per point) the points with scene surface within the radius and counts them.
    std::function<qvn::Result(const qvn::DoubleVector& points, const qvn::DoubleVector* normals,
                              std::uint32_t sceneHandle, double radius, std::vector<std::uint8_t>& flags,
                              std::uint64_t& count)>
        countPointsNearScene;
};

// The installed record, created empty on first use so that registration functions can fill
// it. Registration runs on the main thread before the first command.
CompactServices& compactServices();

// Fills the image and ray-casting entries (resizeTexture, roundToPowerOfTwo,
// sampleEdgePointsWithNormals, countPointsNearScene) with the real operations.
void registerImageAndRayCastEntries(CompactServices& services);

} // namespace qvnx::ops

namespace qvn {
// No record installed: every entry is empty, so every step that needs one fails as not built.
template <>
std::shared_ptr<qvnx::ops::CompactServices> makeNotBuiltService<qvnx::ops::CompactServices>();
} // namespace qvn
