#pragma once

// One bake from a source asset onto a target asset whose meshes correspond to the source
// meshes index by index and carry the new UV atlas: which slots can be baked, which source
// textures and values feed them, the per-material read records of every baked slot, the
// output textures, and the render instances and cage distances of both sides.

#include "asset/MeshAttributeView.h"
#include "asset/Node.h"
#include "core/HandleVectors.h"
#include "core/Progress.h"
#include "core/Result.h"
#include "material/AttributeSlot.h"
#include "material/Image.h"
#include "raytrace/bake/BakeParameters.h"
#include "raytrace/bake/BakeSlots.h"

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace qvnx {
class Asset;
}

namespace qvnmat {
class SlotMaterial;
class Texture;
class TextureInstance;
} // namespace qvnmat

namespace qvn {

// How the bake core reads one slot of one source material.
struct MaterialChannel {
    // The source texture's image header (sharing its pixels) with the instance's sampler and
    // texture transform; 0 x 0 without a texture.
    qvnmat::Image image;
    std::int64_t uvSet = 0;
    // The slot value times the slot's scale; colour slots gamma-encoded in the first three.
    std::array<double, 4> factor{0.0, 0.0, 0.0, 1.0};
    double normalScale = 1.0;
    bool doubleSided = false;
    // 0 on the opacity channel of a MASK or BLEND material with an opacity texture or an
    // opacity value below 1, else -1.
    std::int32_t opacityMode = -1;
    // The MASK material's alpha cutoff on such a channel, else -1.
    double alphaCutoff = -1.0;
};
using MaterialChannelList = RecordVector<MaterialChannel>;

// One bake output.
struct BakeSlot {
    std::int32_t kind = BakeValue;
    // One channel per material group of the source, in group order; null without sources.
    const MaterialChannelList* sources = nullptr;
    // The source vertex-colour set the slot reads; -1 none.
    std::int64_t colourSet = -1;
    // Read and written by the bake core.
    std::uint64_t coreWord = 0;
    std::int32_t channel = 0;
    // On a normal bake slot, the bake slot that yields its roughness mask.
    std::int32_t pairedSlot = -1;
    // On the opacity bake slot: topological holes of the target become transparent.
    bool holesToAlpha = false;
};

// The part of a context that the bake core reads and fills.
struct BakeDescription {
    RecordVector<BakeSlot> bakeSlots;
    // One header per created output texture, in creation order, sharing its pixels.
    RecordVector<qvnmat::Image> outputImages;
    // Working records of the bake core.
    RecordVector<std::uint64_t> coreRecords;
    std::vector<std::unique_ptr<MaterialChannelList>> channelLists;
    // Working buffers of the bake core.
    std::vector<std::unique_ptr<std::uint8_t[]>> ownedBuffers;
    // Per bake slot, the index of its output image in outputImages, or -1 (a roughness
    // mask has none).
    std::vector<std::int32_t> outputOfSlot;
    std::int32_t baseColorSlot = -1;
    std::int32_t opacitySlot = -1;
    // Per mesh index, the cage distance of every triangle of that target mesh.
    std::vector<std::shared_ptr<DoubleVector>> triangleCageDistances;
    // Minimum and maximum of the baked displacement.
    std::array<double, 2> displacementRange{1.7976931348623157e308, -1.7976931348623157e308};
    // Power-of-two copies of source textures that channels point into.
    std::vector<std::shared_ptr<qvnmat::Texture>> resampledSourceImages;

    // The output image of every bake slot, in slot order (an empty header for a slot
    // without one); the headers share the textures' pixels.
    std::vector<qvnmat::Image> outputImagesBySlot() const;

    // Empties the bake slots, the output images, the core records, the channel lists and
    // the owned buffers. The slot indices, the cage tables, the displacement range and the
    // resampled images stay.
    void clear();
};

// The mesh views of a bake side, one per selected mesh in ascending mesh order, and the
// instances naming them.
struct RenderInstanceList {
    qvnx::RecordVector352 meshes;
    qvnx::MeshPlacementVector instances;
};

// The sizes that the cage estimate derives from the source.
struct CageEstimateScale {
    double hintMin = 0.0;
    double hintMax = 0.0;
    // Edge-sample spacing: a thousandth of the source's largest extent.
    double spacing = 0.0;
    // Search reach before doubling: the largest hint, at least 5 % of the source's x extent.
    double base = 0.0;
};

// Width in the low half, height in the high half.
constexpr std::uint64_t packSlotDimensions(std::uint32_t width, std::uint32_t height)
{
    return std::uint64_t(width) | (std::uint64_t(height) << 32);
}
constexpr std::uint32_t slotWidth(std::uint64_t dimensions) { return std::uint32_t(dimensions & 0xFFFFFFFFu); }
constexpr std::uint32_t slotHeight(std::uint64_t dimensions) { return std::uint32_t(dimensions >> 32); }

using SlotSet = std::set<qvnmat::AttributeSlot>;
using MeshIndexList = std::vector<std::uint64_t>;

class BakeContext {
public:
    using MaterialKey = std::shared_ptr<qvnmat::SlotMaterial>;

    BakeContext(qvnx::Asset* source, qvnx::Asset* target);
    ~BakeContext();
    BakeContext(const BakeContext&) = delete;
    BakeContext& operator=(const BakeContext&) = delete;

    qvnx::Asset* source;
    qvnx::Asset* target;
    BakeParameters parameters;
    std::set<std::int32_t> usedMaterialIndices;
    std::map<qvnmat::AttributeSlot, std::shared_ptr<qvnmat::TextureInstance>> sourceSlotTextures;
    std::map<std::string, std::shared_ptr<qvnmat::TextureInstance>> sourceNamedTextures;
    SlotSet texturedSlots;
    SlotSet varyingValueSlots;
    std::map<qvnmat::AttributeSlot, const qvnmat::MaterialValue*> constantSlotValues;
    std::map<qvnmat::AttributeSlot, std::map<MaterialKey, const qvnmat::MaterialValue*>> perMaterialSlotValues;
    // The kind defaults the two maps above point to, for source materials that leave a slot
    // at a default that the baked material's kind does not share.
    std::deque<qvnmat::MaterialValue> sourceKindDefaults;
    std::map<qvnmat::AttributeSlot, std::uint64_t> slotDimensions;
    SlotSet bakeableSlots;
    SlotSet slotsToBake;
    MeshIndexList sourceMeshes;
    MeshIndexList targetMeshes;
    MeshIndexList bakedTargetMeshes;
    std::map<qvnmat::AttributeSlot, std::shared_ptr<qvnmat::Texture>> bakedTextures;
    std::map<std::string, std::shared_ptr<qvnmat::Texture>> bakedNamedTextures;
    std::map<qvnmat::AttributeSlot, std::int32_t> normalBakeSlotIndex;
    std::map<qvnmat::AttributeSlot, double> valueScale;
    BakeDescription description;

    // --- Source analysis and slot preparation ---
    // Selects the source meshes of the bake (every mesh for an empty list), analyses their
    // materials and returns the bakeable slots.
    SlotSet selectBakeMeshes(const MeshIndexList& meshIndices);
    // Channel lists, bake slots and output textures for slotsToBake, sized by slotDimensions.
    void prepareSlotBakes();
    std::map<qvnmat::AttributeSlot, std::shared_ptr<qvnmat::Texture>> getBakedTextures() const { return bakedTextures; }

    std::set<std::int32_t> collectUsedMaterialIndices() const;
    SlotSet collectSourceTextures();
    SlotSet analyseValueSlots();
    bool anySourceMeshHasVertexColors() const;
    std::shared_ptr<qvnmat::TextureInstance> findSlotTexture(qvnmat::AttributeSlot slot) const;
    std::shared_ptr<qvnmat::TextureInstance> findNamedTexture(const std::string& name) const;
    // One channel per source material group for the slot, appended to list; scales values
    // above 1 down into valueScale.
    void makeSlotSources(MaterialChannelList& list, qvnmat::AttributeSlot slot);
    void makeNamedTextureSources(MaterialChannelList& list, const std::string& name);
    // The read record of one slot of one material; power-of-two copies it samples through
    // are appended to keep.
    static void makeMaterialChannel(MaterialChannel& channel, const qvnmat::SlotMaterial& material,
                                    qvnmat::AttributeSlot slot, std::vector<std::shared_ptr<qvnmat::Texture>>& keep,
                                    double scale, bool forceDefault);
    // A zeroed output texture for the slot, clamped at the edges, recorded in bakedTextures
    // and outputImages.
    void createSlotTexture(qvnmat::AttributeSlot slot, std::uint64_t dimensions, qvnmat::PixelType type,
                           std::int32_t normalEncoding);
    // Some used material has less than 99 % of its surface below skipNormalsRoughness in
    // the slot.
    bool hasRoughSurfaces(qvnmat::AttributeSlot slot) const;

    // --- Bake job ---
    // Bakes the requested slots (those in bakeableSlots, the geometry slots, and Opacity when
    // transparency must be produced) of the source meshes onto the target meshes at the
    // given sizes. Sets parameters.bakePerMeshPair from meshPairMode. Code 4 with "Target
    // mesh is missing UVs, cannot bake." when a target mesh lacks the bake UV set, else the
    // bake core's result; on success bakedTargetMeshes lists the baked meshes.
    Result runBakeJob(BakeParameters& jobParameters, const SlotSet& requested,
                      const std::map<qvnmat::AttributeSlot, std::uint64_t>& dimensions, const MeshIndexList& targets,
                      qvnx::ProgressListener* listener);
    Result bakeSelectedMeshes(std::int32_t mode, const BakeParameters& jobParameters, std::int64_t uvSet,
                              std::int32_t subAtlas, const SlotSet& slots, qvnx::ProgressListener* listener);
    // slotDimensions := dimensions; false when a slot of slotsToBake has none.
    bool setSlotDimensions(const std::map<qvnmat::AttributeSlot, std::uint64_t>& dimensions);
    // The requested slots that are bakeable.
    SlotSet selectBakeSlots(const SlotSet& requested) const;
    // The requested slots among TSNormal, OSNormal, Occlusion and Displacement.
    static SlotSet selectGeometrySlots(const SlotSet& requested);
    // Transparency must be baked: holesToAlpha, or a listed source mesh with a vertex-colour
    // alpha that is not exactly 1.
    bool wantsTransparency() const;

    // --- Baked materials ---
    // Per target mesh, old material index (tag included) to new material group.
    using ReassignmentTable = std::map<std::uint64_t, std::map<std::int32_t, std::int32_t>>;
    // An empty material of the kind baked materials take: the source's kind, else glTF.
    std::shared_ptr<qvnmat::SlotMaterial> newBakedKindMaterial() const;
    // A new material of the source's kind carrying every baked texture and the values that
    // were not baked.
    std::shared_ptr<qvnmat::SlotMaterial> createBakedMaterial();
    // After a successful job: new materials for the baked target meshes, recorded in table.
    void applyBakedMaterials(const std::string& name, std::int32_t tag, bool dropDoubleSided, ReassignmentTable& table);
    void reassignBakedMaterials(const MeshIndexList& list, const std::string& name, std::int32_t tag,
                                bool dropDoubleSided, ReassignmentTable& table);
    // The baked textures set on the existing target materials of the table (selected by the
    // tag), or of the baked meshes.
    void applyBakedTexturesToReassignedMaterials(const ReassignmentTable& table, std::int32_t tag,
                                                 bool dropDoubleSided);
    void applyBakedTexturesToMeshMaterials(bool dropDoubleSided);
    bool anyUsedMaterialDoubleSided() const;
    // The texture maps of baked replace c's, with baked's values where c has none; the
    // transmission slots go when c did not transmit.
    static void copyBakedTextures(const qvnmat::SlotMaterial& baked, qvnmat::SlotMaterial& c);
    void applyConstantSlotValues(qvnmat::SlotMaterial& c, const MaterialKey& sourceMaterial) const;
    // Occlusion-roughness-metallic packing for a metallic-roughness material whose occlusion
    // texture shares the UV set of its metallic (or roughness) texture.
    static void upgradeToOrmPacking(qvnmat::SlotMaterial& material);

    // --- Instances and cage distances ---
    // Normals and tangents on the source meshes as the slots need them, and the source
    // render instances (all UV sets). Modes: 0 every mesh, 1 the context's source meshes,
    // 2 the opaque meshes.
    void prepareSourceInstances(std::int32_t mode, const MeshIndexList& meshes, const SlotSet& slots,
                                RenderInstanceList& out);
    // Tangents on the target meshes when a tangent-space map is requested, the target render
    // instances on uvSet, then the cage estimate.
    void prepareTargetInstances(const MeshIndexList& meshes, BakeParameters& bakeParameters, std::int32_t uvSet,
                                const SlotSet& slots, RenderInstanceList& out);
    // The cage distance of every listed target mesh and triangle, when
    // cageDistanceAbsolute asks for it; a failure falls back to the relative distance.
    void estimateCageDistances(RenderInstanceList& instances, const MeshIndexList& meshes,
                               BakeParameters& bakeParameters);
    CageEstimateScale cageEstimateScale(const MeshIndexList& meshes, const BakeParameters& bakeParameters) const;
    std::set<std::int32_t> selectSourceMeshSet(std::int32_t mode) const;

private:
    MaterialKey slotMaterialOf(std::int32_t materialIndex) const;
    MaterialChannelList* newChannelList();
    std::int32_t appendBakeSlot(const BakeSlot& slot);
    void prepareSlot(qvnmat::AttributeSlot slot);
    void prepareColorBake(qvnmat::AttributeSlot slot, std::uint64_t dimensions);
    void prepareOpacityBake(std::uint64_t dimensions);
    void prepareValueBake(qvnmat::AttributeSlot slot, std::uint64_t dimensions);
    void prepareNormalBake(qvnmat::AttributeSlot slot, std::uint64_t dimensions);
    void prepareClearcoatNormalBake(std::uint64_t dimensions);
    void createNormalTexture(qvnmat::AttributeSlot slot, std::uint64_t dimensions);
    void prepareRoughnessMask(qvnmat::AttributeSlot roughness, std::int32_t normalIndex);
    void prepareNamedTextureBakes();
};

// Mesh::ensureNormals and Mesh::generateTangents on each listed mesh that exists.
void ensureNormalsOfMeshes(qvnx::Asset& asset, const MeshIndexList& meshes);
void generateTangentsOfMeshes(qvnx::Asset& asset, const MeshIndexList& meshes, std::size_t uvSet);

} // namespace qvn
