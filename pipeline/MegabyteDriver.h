#pragma once

// The file-size compaction (compactToMegabyteTarget in pipeline/CompactDrivers.h): a recipe of
// passes over two records, the size budget (pipeline/SizeBudget.h) and the log of passes and
// restarts; the size measurement the passes are judged by; and the passes themselves, for the
// tests that script them.

#include "compact_params/CompactSettings.h"
#include "core/Result.h"
#include "formats/FormatServices.h"
#include "formats/gltf/GltfExportEstimate.h"
#include "image/texturefiles/TextureEncodings.h"
#include "pipeline/CompactDrivers.h"
#include "pipeline/SizeBudget.h"
#include "settings/ExportEntrySettings.h"
#include "settings/GltfExportSettings.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace qvn {
class Metrics;
}
namespace qvnx {
class Asset;
class Mesh;
class ProgressListener;
class ProgressListenerWrapper;
} // namespace qvnx

namespace qvnx::ops {

// The export settings the size measurement imitates.
struct GltfExportContext {
    std::optional<settings::SExport> entry;
    settings::SGltfExport gltf;
    image::TextureExportOptions textureOptions;
    bool excludePbrExtensions = false;
};

// One measurement of an asset as the glTF writer would store it. Mesh bytes exclude the
// animation and skin bytes; slotBytes holds per material index and slot the texture bytes.
struct ExportSizes {
    double textureBytes = 0.0;
    double meshBytes = 0.0;
    double animationBytes = 0.0;
    SlotTextureBytes slotBytes;
};

// Measures `asset` into `sizes`. A measurement that cannot convert the materials keeps the
// mesh and animation figures `sizes` held on entry. `cache` (may be null) holds the texture
// sizes of the run's earlier measurements.
using SizeMeasurement = std::function<void(const Asset& asset, const GltfExportContext& context,
                                           gltf::TextureSizeCache* cache, ExportSizes& sizes)>;

// The baking resolution of every slot (0 for slots that are not baked).
using BakingResolutions =
    std::function<void(const Asset& source, const Asset& target, const CompactSettings& settings, SlotArray& out)>;

// Why the file-size driver runs another pass after evaluating a result.
enum class RestartReason : std::int32_t { Done = 0, TooSmall = 1, TooBig = 2 };

// The log of a run's passes and restarts: the pass that runs, what the last evaluation found,
// and whether a decimation stopped short of its target because of UV preservation.
struct PassLog {
    // Restarts after the first pass; a start without UV preservation counts them again.
    static constexpr std::int32_t kLastPass = 13;

    std::int32_t passIndex = 0;
    RestartReason restartReason = RestartReason::Done;
    std::int32_t uvStopPass = -1; // the pass whose decimation stopped short, or -1
    bool uvPreservationDropped = false;

    bool passesLeft() const { return passIndex < kLastPass; }
    // This pass follows the one whose decimation stopped short, and UV preservation holds.
    bool followsAStop() const { return !uvPreservationDropped && uvStopPass >= 0 && uvStopPass + 1 == passIndex; }
    // The passes start over at 0 without UV preservation.
    void dropUvPreservation()
    {
        uvPreservationDropped = true;
        uvStopPass = -1;
        passIndex = 0;
    }
};

// The seams of a run; an empty member takes the real operation. Without the size cache
// every measurement encodes every texture (the figures are the same).
struct MegabyteSeams {
    SizeMeasurement measure;
    AssetDecimation decimate;
    BakingResolutions bakingResolutions;
    bool useSizeCache = true;
};

// What a run keeps while its passes change the size budget and the pass log: the settings,
// the export the measurement imitates, the operations it calls (the seams, the real ones
// where a seam is empty) and the meshes every pass starts from.
struct SizeRunInputs {
    SizeRunInputs(const CompactSettings& compactSettings, const MegabyteSeams& seams);

    const CompactSettings& settings;
    GltfExportContext exportContext;
    // The remeshed meshes of the first fixed-target run (empty without the remesher).
    std::vector<std::shared_ptr<Mesh>> savedMeshes;
    SizeMeasurement measure; // empty: measureExportSizes
    AssetDecimation decimate;
    BakingResolutions bakingResolutions;
    // The texture sizes of this run's measurements, so that a texture measured again as before
    // is not encoded again; unused when useSizeCache is clear.
    gltf::TextureSizeCache sizeCache;
    bool useSizeCache = true;

    // Measures `asset` the way the export would store it.
    void measureSizes(const Asset& asset, ExportSizes& sizes);
};

qvn::Result compactToMegabyteTarget(Asset& source, Asset& target, const CompactSettings& settings,
                                    std::vector<CompactTarget> targets, bool& outUsesTarget, qvn::Metrics& metrics,
                                    ProgressListener* listener, const MegabyteSeams& seams);

// The real measurement: texture bytes from the writer's estimate (through `cache` when
// given), mesh and animation bytes from the writer's size-only mode.
void measureExportSizes(const Asset& asset, const GltfExportContext& context, ExportSizes& sizes,
                        gltf::TextureSizeCache* cache = nullptr);
// Mesh and animation bytes through the glTF writer; false (figures untouched) when the
// materials cannot be converted or the writer fails.
bool measureGeometryBytes(const Asset& asset, const GltfExportContext& context, double& meshBytes,
                          double& animationBytes);
// Fills the context from the first glTF, GLB or VRM export entry (`entry`, as
// findGltfExportSettings finds it); true when that entry is glTF (then the texture options
// and the extension flag are the entry's too).
bool prepareGltfExportContext(GltfExportContext& context, const std::optional<settings::SExport>& entry);

// The restart loop after the first size pass: measures the result, decides the restart
// reason (rebuilding the texture bookkeeping when a restart follows), warns once of animation
// data, and runs `pass` again until the result fits or the passes run out.
using SizePass = std::function<qvn::Result(SizeBudget& budget, PassLog& log)>;
qvn::Result runRestartLoop(SizeRunInputs& inputs, SizeBudget& budget, PassLog& log, Asset& target,
                           const SizePass& pass);

// One size pass: budgets and slot sizes for the pass, the texture reduction, the decimation to
// the predicted triangle count, the kept UVs, the atlases and their bake.
qvn::Result runSizePass(const SizeRunInputs& inputs, SizeBudget& budget, PassLog& log, Asset& source, Asset& target,
                        qvn::Metrics& metrics, ProgressListenerWrapper& progress);

// The working asset a pass starts from: the source, with copies of the saved remeshed meshes
// when their count agrees with the source's.
void restoreWorkingAsset(const std::vector<std::shared_ptr<Mesh>>& savedMeshes, const Asset& source, Asset& target,
                         bool& cleaned);

} // namespace qvnx::ops
