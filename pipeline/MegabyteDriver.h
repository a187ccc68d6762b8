#pragma once

// The file-size compaction (compactToMegabyteTarget in pipeline/CompactDrivers.h): the run's
// state, its size measurement and the operations of its passes, and the texture budget that
// keeps the textures within their share of the limit (pipeline/TextureBudget.cpp).

#include "compact_params/AtlasGroup.h"
#include "compact_params/CompactSettings.h"
#include "core/Result.h"
#include "formats/FormatServices.h"
#include "formats/gltf/GltfExportEstimate.h"
#include "image/texturefiles/TextureEncodings.h"
#include "pipeline/CompactDrivers.h"
#include "settings/ExportEntrySettings.h"
#include "settings/GltfExportSettings.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace qvn {
class Metrics;
}
namespace qvnmat {
class Texture;
}
namespace qvnx {
class Asset;
class Mesh;
class ProgressListener;
class ProgressListenerWrapper;
} // namespace qvnx

namespace qvnx::ops {

inline constexpr std::int32_t kAttributeSlotCount = 52;
using SlotArray = std::array<std::int32_t, kAttributeSlotCount>;

// The export settings the size measurement imitates.
struct GltfExportContext {
    std::optional<settings::SExport> entry;
    settings::SGltfExport gltf;
    image::TextureExportOptions textureOptions;
    bool excludePbrExtensions = false;
};

struct SizeEstimate {
    double triangleCount = -1.0;
    double textureShare = 0.75;
    double meshShare = 0.25;
    double textureBytes = -1.0;
    double meshBytes = -1.0;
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

// Bookkeeping of one texture of the result.
struct TextureBudgetInfo {
    std::shared_ptr<qvnmat::Texture> texture;
    std::int32_t materialIndex = -1;
    std::vector<std::int32_t> slots;
    bool processed = false;
    double texels = 0.0;
    double bytes = 0.0;
    double bytesPerTexel = 0.0;
    bool inAtlas = false;
    std::int32_t divisor = 1;
};

struct SlotSizeStats {
    std::int32_t groupId = 0;
    std::array<double, kAttributeSlotCount> bytesPerTexel{};
    std::array<double, kAttributeSlotCount> texels{};
    std::array<double, kAttributeSlotCount> bytes{};
};

using TextureKey = const qvnmat::Texture*;

// Why the file-size driver runs another pass after evaluating a result.
enum class RestartReason : std::int32_t { Done = 0, TooSmall = 1, TooBig = 2 };

struct MegabyteCompactState {
    explicit MegabyteCompactState(const CompactSettings& s) : settings(&s) {}

    std::int32_t passIndex = 0;
    const CompactSettings* settings;
    GltfExportContext exportContext;
    std::int32_t uvStopPass = -1;
    bool uvPreservationDropped = false;
    double megabyteLimit = 0.0;
    double faceCap = 0.0;
    SizeEstimate firstEstimate;
    std::vector<std::shared_ptr<Mesh>> savedMeshes;
    RestartReason restartReason = RestartReason::Done;
    SlotArray slotSizes{};
    std::int32_t reductionStep = 0;
    std::int32_t slotCursor = 0;
    double atlasTextureBytes = 0.0;
    double keptTextureBytes = 0.0;
    double textureBytes = 0.0;
    double triangleCount = 0.0;
    double meshBytes = 0.0;
    double animationBytes = 0.0;
    SlotSizeStats slotStats;
    std::vector<SlotSizeStats> groupStats;
    std::vector<AtlasGroup> atlasGroups;
    double fixedOverheadBytes = 5120.0;
    std::map<TextureKey, TextureBudgetInfo> textureInfos;
    std::map<TextureKey, std::int32_t> atlasTextureHistory;
    std::map<TextureKey, std::int32_t> passAtlasTextures;
    double meshBudget = 0.0;
    double textureBudget = 0.0;
    double keptTextureBudget = 0.0;
    double atlasTextureBudget = 0.0;

    // The texture sizes of this run's measurements, so that a texture measured again as before
    // is not encoded again; unused when useSizeCache is clear.
    gltf::TextureSizeCache sizeCache;
    bool useSizeCache = true;

    // Seams: the size measurement (measureExportSizes by default), the decimation of the
    // fixed-target runs and of the passes, and the per-slot baking resolutions.
    SizeMeasurement measure;
    AssetDecimation decimate;
    BakingResolutions bakingResolutions;

    double limitBytes() const { return megabyteLimit * 1024.0 * 1024.0; }
};

// The seams of a run; an empty member takes the real operation. Without the size cache
// every measurement encodes every texture (the figures are the same).
struct MegabyteSeams {
    SizeMeasurement measure;
    AssetDecimation decimate;
    BakingResolutions bakingResolutions;
    bool useSizeCache = true;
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

void estimateCompactedSize(MegabyteCompactState& state, const Asset& target, SizeEstimate& estimate);
bool fitsMegabyteLimit(const MegabyteCompactState& state, double& total);
// Measures target, decides the restart reason and rebuilds the texture bookkeeping when a
// restart follows.
void evaluateMegabyteResult(MegabyteCompactState& state, const Asset& target);

// The restart loop after the first pass: evaluates, warns, restarts with `pass` until the
// result fits or the pass limit is reached.
using MegabytePass = std::function<qvn::Result(MegabyteCompactState& state)>;
qvn::Result runRestartLoop(MegabyteCompactState& state, Asset& target, const MegabytePass& pass);

qvn::Result runMegabytePass(MegabyteCompactState& state, Asset& source, Asset& target, qvn::Metrics& metrics,
                            ProgressListenerWrapper& progress);

void restoreWorkingAsset(MegabyteCompactState& state, const Asset& source, Asset& target, bool& cleaned);

// Texture budget.
bool setSizeBudgets(MegabyteCompactState& state, double mesh, double texture, bool keepMesh);
bool setTextureBudget(MegabyteCompactState& state, double value);
void resetSlotSizes(MegabyteCompactState& state, const Asset& source, const Asset& target, std::int32_t minimum,
                    std::int32_t maximum);
double computeTextureBytes(const MegabyteCompactState& state, double& atlasBytes, double& keptBytes);
bool reduceTexturesToBudget(MegabyteCompactState& state, bool force, bool& halvedSlot, bool& normalSkipped);
void pickAtlasSlotsToHalve(MegabyteCompactState& state, std::vector<std::int32_t>& slots);
bool halveLargestKeptTexture(MegabyteCompactState& state);
std::int32_t maxTextureResolutionForSlot(std::int32_t slot, const settings::SGltfExport& gltf);
void clampGroupSlotSizes(MegabyteCompactState& state);
void upgradeCheapSlots(MegabyteCompactState& state);
void updateBytesPerTexel(SlotSizeStats& stats);
void recordAtlasTextures(MegabyteCompactState& state, const std::vector<AtlasGroup>& groups,
                         const std::vector<std::vector<std::shared_ptr<qvnmat::Texture>>>& created);
void resizeKeptTextures(MegabyteCompactState& state, Asset& target);
void rebuildTextureBookkeeping(MegabyteCompactState& state, const Asset& target, const SlotTextureBytes& slotBytes);

} // namespace qvnx::ops
