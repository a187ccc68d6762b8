/*
 * Works out what a source asset can contribute to a bake and builds the bake slots, channel lists
 * and output textures that describe one job. selectBakeMeshes comes first: it resets the analysis,
 * gathers materials, textures and values of the chosen meshes, and returns the bakeable slots.
 * slotsToBake and slotDimensions are then filled, after that call because it empties slotsToBake,
 * and prepareSlotBakes turns them into a BakeDescription. There, bake slots refer to channel lists
 * by pointer and to one another by index, while outputOfSlot links a bake slot to its output
 * image. Material indices tie the two stages together, since a channel list has one entry per
 * source material group.
 */
#include "raytrace/bake/BakeContext.h"

#include "asset/Asset.h"
#include "image/ImageSizes.h"
#include "material/MaterialGroup.h"
#include "material/SlotMaterial.h"
#include "material/Texture.h"
#include "material/TextureImage.h"

#include <algorithm>
#include <cmath>

namespace qvn {

using qvnmat::AttributeSlot;

std::vector<qvnmat::Image> BakeDescription::outputImagesBySlot() const
{
    // Sized by bakeSlots so that position k is bake slot k. A slot whose entry in outputOfSlot is
    // -1, out of range or absent keeps the default header.
    std::vector<qvnmat::Image> images(bakeSlots.size());
    for (std::size_t k = 0; k < bakeSlots.size() && k < outputOfSlot.size(); ++k)
        if (outputOfSlot[k] >= 0 && std::size_t(outputOfSlot[k]) < outputImages.size())
            images[k] = *outputImages.at(std::size_t(outputOfSlot[k]));
    return images;
}

namespace {

// The bake slots appended since slotsBefore take the output images appended since
// imagesBefore, one each in order; slots beyond the new images have none.
void pairNewSlotsWithImages(BakeDescription& description, std::size_t slotsBefore, std::size_t imagesBefore)
{
    // Expects outputOfSlot to hold exactly slotsBefore entries, because push_back only lands on
    // index k in that case.
    for (std::size_t k = slotsBefore; k < description.bakeSlots.size(); ++k) {
        // With 2 slots and 1 image before, and 4 slots and 2 images now, slot 2 gets image 1,
        // while slot 3 would need image 2, which does not exist, and gets -1.
        const std::size_t image = imagesBefore + (k - slotsBefore);
        description.outputOfSlot.push_back(image < description.outputImages.size() ? std::int32_t(image) : -1);
    }
}

} // namespace

void BakeDescription::clear()
{
    // Bake slots hold raw pointers into channelLists, so the two are emptied together; a slot that
    // outlived its list would dangle.
    bakeSlots.clear();
    outputOfSlot.clear();
    outputImages.clear();
    coreRecords.clear();
    channelLists.clear();
    ownedBuffers.clear();
}

BakeContext::BakeContext(qvnx::Asset* sourceAsset, qvnx::Asset* targetAsset) : source(sourceAsset), target(targetAsset)
{
}

BakeContext::~BakeContext() = default;

BakeContext::MaterialKey BakeContext::slotMaterialOf(std::int32_t materialIndex) const
{
    qvnmat::MaterialGroup* group = source->getMaterialGroup(materialIndex);
    // Null also results when the active material is not a SlotMaterial. Callers treat both cases
    // as a material that contributes nothing.
    if (group == nullptr)
        return {};
    return std::dynamic_pointer_cast<qvnmat::SlotMaterial>(group->getActiveMaterial());
}

SlotSet BakeContext::selectBakeMeshes(const MeshIndexList& meshIndices)
{
    sourceMeshes.clear();
    // The analysis of an earlier selection must not leak into this one.
    sourceSlotTextures.clear();
    sourceNamedTextures.clear();
    constantSlotValues.clear();
    perMaterialSlotValues.clear();
    // constantSlotValues and perMaterialSlotValues may point into this deque, so they are emptied
    // in the same pass.
    sourceKindDefaults.clear();
    texturedSlots.clear();
    varyingValueSlots.clear();
    bakeableSlots.clear();
    slotsToBake.clear();
    description.clear();

    // An empty request expands to every mesh index, null entries included; listedMesh filters
    // those out wherever the list is read.
    sourceMeshes = meshIndices;
    if (sourceMeshes.empty())
        for (std::size_t m = 0; m < source->meshes.size(); ++m)
            sourceMeshes.push_back(m);

    // Looks at the whole source asset, not just the selection. Without any UV set no texture is
    // collected, so findSlotTexture then returns null for every slot and only values and vertex
    // colours can feed the bake.
    const bool anyUv = std::any_of(source->meshes.begin(), source->meshes.end(),
                                   [](const auto& mesh) { return mesh && mesh->getNumUvSets() > 0; });
    // Must run before the texture and value analysis, which both read usedMaterialIndices.
    usedMaterialIndices = collectUsedMaterialIndices();
    if (anyUv)
        texturedSlots = collectSourceTextures();
    varyingValueSlots = analyseValueSlots();
    bakeableSlots = texturedSlots;
    // Only varying values need a texture. A slot with one shared value is left out here and its
    // value is kept in the constant maps instead.
    bakeableSlots.insert(varyingValueSlots.begin(), varyingValueSlots.end());
    if (anySourceMeshHasVertexColors())
        bakeableSlots.insert(source->materialWorkflow == 1 ? qvnmat::Diffuse : qvnmat::BaseColor);
    return bakeableSlots;
}

namespace {

// The listed mesh of an asset, or null for an index that names no mesh.
qvnx::Mesh* listedMesh(const qvnx::Asset& asset, std::uint64_t index)
{
    return index < asset.meshes.size() ? asset.meshes[index].get() : nullptr;
}

// Keeps the first instance of a key unless a later one has more channels.
void insertByChannelCount(std::shared_ptr<qvnmat::TextureInstance>& stored,
                          const std::shared_ptr<qvnmat::TextureInstance>& candidate)
{
    // The candidate is dereferenced below, so callers pass only instances that went through
    // hasUsableTexture.
    if (!stored) {
        stored = candidate;
        return;
    }
    auto channels = [](const qvnmat::TextureInstance& instance) {
        return instance.texture && instance.texture->image ? instance.texture->image->getChannelCount() : 0;
    };
    // The comparison is strict: a 4-channel texture replaces a stored 3-channel one, but a second
    // 3-channel texture does not, so ties go to the first one seen.
    if (channels(*candidate) > channels(*stored))
        stored = candidate;
}

// Callers follow instance, texture and image without further checks once this returns true.
bool hasUsableTexture(const std::shared_ptr<qvnmat::TextureInstance>& instance)
{
    return instance && instance->texture && instance->texture->image;
}

} // namespace

std::set<std::int32_t> BakeContext::collectUsedMaterialIndices() const
{
    // The set removes duplicates and fixes an ascending order, which decides the winner among
    // textures with equal channel counts and the order in which values are compared.
    std::set<std::int32_t> used;
    for (std::uint64_t m : sourceMeshes) {
        if (const qvnx::Mesh* mesh = listedMesh(*source, m)) {
            std::vector<std::int32_t> indices;
            mesh->collectMaterialIndices(indices);
            used.insert(indices.begin(), indices.end());
        }
    }
    return used;
}

SlotSet BakeContext::collectSourceTextures()
{
    sourceSlotTextures.clear();
    sourceNamedTextures.clear();
    // Holds just the slots with a usable texture. Named textures are gathered in the same loop but
    // are not reported here, because they have no AttributeSlot; prepareNamedTextureBakes handles
    // them.
    SlotSet seen;
    for (std::int32_t index : usedMaterialIndices) {
        const MaterialKey material = slotMaterialOf(index);
        if (!material)
            continue;
        for (const auto& [slot, instance] : material->textures) {
            if (!hasUsableTexture(instance))
                continue;
            // The subscript creates a null entry for a new slot, which the call fills at once, so
            // the map never keeps a null instance.
            insertByChannelCount(sourceSlotTextures[slot], instance);
            seen.insert(slot);
        }
        for (const auto& [name, instance] : material->namedTextures)
            if (hasUsableTexture(instance))
                insertByChannelCount(sourceNamedTextures[name], instance);
    }
    return seen;
}

namespace {

// The value slots whose values are compared between materials, in the order they are
// visited.
constexpr std::array<AttributeSlot, 19> kValueSlots{
    qvnmat::BaseColor,
    qvnmat::Opacity,
    qvnmat::Metallic,
    qvnmat::Roughness,
    qvnmat::Diffuse,
    qvnmat::Specular,
    qvnmat::Glossiness,
    qvnmat::Emissive,
    qvnmat::Clearcoat,
    qvnmat::ClearcoatRoughness,
    qvnmat::Transmission,
    qvnmat::SheenColor,
    qvnmat::SheenRoughness,
    qvnmat::SheenOpacity,
    qvnmat::SpecularValue,
    qvnmat::SpecularColor,
    qvnmat::Thickness,
    qvnmat::Iridescence,
    qvnmat::IridescenceThickness,
};

bool supportsValue(const qvnmat::SlotMaterial& material, AttributeSlot slot)
{
    const std::vector<AttributeSlot> slots = material.supportedValueSlots();
    return std::find(slots.begin(), slots.end(), slot) != slots.end();
}

// Any difference counts, a NaN component included.
bool valuesDiffer(const qvnmat::MaterialValue& a, const qvnmat::MaterialValue& b)
{
    for (std::size_t i = 0; i < 4; ++i)
        if (!(a[i] == b[i]))
            return true;
    return false;
}

} // namespace

// Sorts value slots into three outcomes per origin. If the materials of an origin disagree, the
// slot is varying and must be baked; if they agree, the value is remembered in
// perMaterialSlotValues or constantSlotValues; if none has a value, nothing is recorded.
SlotSet BakeContext::analyseValueSlots()
{
    // The source materials that must share one baked material: per origin material of the
    // flattening or split, the material indices of the meshes made from it.
    std::map<MaterialKey, std::set<std::int32_t>> origins;
    const qvnx::FlatteningRecord& record = source->flatteningRecord;
    for (std::uint64_t m : sourceMeshes) {
        const qvnx::Mesh* mesh = listedMesh(*source, m);
        if (mesh == nullptr)
            continue;
        const std::vector<std::int32_t> indices = mesh->getMaterialIndices();
        auto addMeshTo = [&](const std::shared_ptr<qvnmat::MaterialGroup>& group) {
            MaterialKey origin = qvnmat::activeSlotMaterial(group);
            if (!origin)
                return false;
            // The whole index list of the mesh joins the origin, so materials that meet in one
            // mesh are compared with each other.
            origins[origin].insert(indices.begin(), indices.end());
            return true;
        };
        // A record for the whole mesh takes precedence. When it is absent, or its group has no
        // slot material, the lookup goes on to the sub-mesh records below.
        if (auto whole = record.groupByMesh.find(m); whole != record.groupByMesh.end() && addMeshTo(whole->second))
            continue;
        for (std::int32_t e : indices) {
            std::shared_ptr<qvnmat::MaterialGroup> group;
            if (e == -1) {
                if (auto whole = record.groupByMesh.find(m); whole != record.groupByMesh.end())
                    group = whole->second;
            } else if (auto parts = record.groupBySubMesh.find(m); parts != record.groupBySubMesh.end()) {
                // Sub-mesh records are keyed by the material index found in the mesh.
                if (auto part = parts->second.find(std::uint64_t(e)); part != parts->second.end())
                    group = part->second;
            }
            if (group)
                addMeshTo(group);
        }
    }
    // Without any usable origin the used materials form a single group under a null key. That null
    // key later sends agreed values to constantSlotValues instead of perMaterialSlotValues.
    if (origins.empty())
        origins[MaterialKey()] = usedMaterialIndices;

    // A slot without a value holds its kind's default. Where the baked material's kind has
    // another default there (a USD preview surface's metallic 0 against glTF's 1), the
    // source's default is the value to keep, as an export of the source would write it.
    const std::shared_ptr<qvnmat::SlotMaterial> bakedKind = newBakedKindMaterial();
    // Returns the stored value, else a source default worth keeping, else null. Null means that
    // the slot has nothing to preserve, and the comparison below counts it as missing.
    const auto valueOf = [&](const MaterialKey& material, AttributeSlot slot) -> const qvnmat::MaterialValue* {
        if (!material)
            return nullptr;
        if (const qvnmat::MaterialValue* stored = material->getValue(slot))
            return stored;
        // A textured slot gets no default here, since its content comes from the texture. Both
        // kinds must support the value, or there is nothing to compare or to carry over.
        if (!bakedKind || material->getTextureInstance(slot) || !supportsValue(*material, slot) ||
            !supportsValue(*bakedKind, slot))
            return nullptr;
        const qvnmat::MaterialValue own = material->defaultValue(slot);
        if (bakedKind->equalsDefault(slot, own.components.data()))
            return nullptr;
        // A deque keeps addresses of existing elements valid when it grows at the end, which the
        // pointers returned from here depend on; a vector could move them.
        sourceKindDefaults.push_back(own);
        return &sourceKindDefaults.back();
    };

    SlotSet varying;
    for (AttributeSlot slot : kValueSlots) {
        for (const auto& [origin, indices] : origins) {
            // Comparing against the first value is enough, since values that all equal it also
            // equal each other. Roughness 0.5 and 0.5 is constant, 0.5 and 0.7 varies, and 0.5
            // beside a material without a value varies through the missing flag.
            const qvnmat::MaterialValue* first = nullptr;
            bool missing = false;
            for (std::int32_t index : indices) {
                const MaterialKey material = slotMaterialOf(index);
                const qvnmat::MaterialValue* value = valueOf(material, slot);
                if (value == nullptr)
                    missing = true;
                else if (first == nullptr)
                    first = value;
                else if (valuesDiffer(*value, *first))
                    varying.insert(slot);
            }
            if (first != nullptr && missing)
                varying.insert(slot);
            if (varying.count(slot) == 0 && first != nullptr) {
                if (origin)
                    perMaterialSlotValues[slot][origin] = first;
                else
                    constantSlotValues[slot] = first;
            }
        }
    }
    return varying;
}

bool BakeContext::anySourceMeshHasVertexColors() const
{
    return std::any_of(sourceMeshes.begin(), sourceMeshes.end(), [this](std::uint64_t m) {
        const qvnx::Mesh* mesh = listedMesh(*source, m);
        return mesh != nullptr && !mesh->colors.empty();
    });
}

std::shared_ptr<qvnmat::TextureInstance> BakeContext::findSlotTexture(AttributeSlot slot) const
{
    // Uses find so that a lookup never adds a null entry. A non-null result has an image, because
    // only usable textures are stored.
    auto it = sourceSlotTextures.find(slot);
    return it != sourceSlotTextures.end() ? it->second : nullptr;
}

std::shared_ptr<qvnmat::TextureInstance> BakeContext::findNamedTexture(const std::string& name) const
{
    auto it = sourceNamedTextures.find(name);
    return it != sourceNamedTextures.end() ? it->second : nullptr;
}

namespace {

bool isNormalSlot(AttributeSlot slot)
{
    return slot == qvnmat::TSNormal || slot == qvnmat::OSNormal || slot == qvnmat::ClearcoatNormal;
}

// The next power of two of a side that is not one.
std::uint64_t powerOfTwoAtLeast(std::uint64_t side)
{
    return qvnx::image::isPowerOfTwo(side) ? side : qvnx::image::roundToPowerOfTwo(side, 1);
}

// The resampler filters only these pixel types (others come back zero-filled).
bool resamplerFilters(qvnmat::PixelType type)
{
    return type == qvnmat::R8 || type == qvnmat::RGB8 || type == qvnmat::RGBA8;
}

// The image a channel samples: the source image itself when both sides are powers of two,
// else a power-of-two copy kept in keep. Pixel types the resampler cannot filter keep the
// source image: a copy of those would be black, and the bake core samples any size.
qvnmat::Image channelImageOf(qvnmat::TextureImage& source, std::vector<std::shared_ptr<qvnmat::Texture>>& keep)
{
    qvnmat::Image& image = source.getImage();
    const std::uint64_t width = powerOfTwoAtLeast(image.width);
    const std::uint64_t height = powerOfTwoAtLeast(image.height);
    // A zero side is returned unchanged as well, since there are no pixels to resample.
    if ((width == image.width && height == image.height) || image.width == 0 || image.height == 0 ||
        !resamplerFilters(image.pixelType))
        return image;
    std::shared_ptr<qvnmat::Texture> copy = qvnx::image::resizeImage(image, width, height);
    if (!copy || !copy->image)
        return image;
    // The returned header shares the pixels of this copy, so keep has to outlive the channels that
    // sample it.
    keep.push_back(copy);
    return copy->image->getImage();
}

} // namespace

void BakeContext::makeMaterialChannel(MaterialChannel& channel, const qvnmat::SlotMaterial& material,
                                      AttributeSlot slot, std::vector<std::shared_ptr<qvnmat::Texture>>& keep,
                                      double scale, bool forceDefault)
{
    const std::shared_ptr<qvnmat::TextureInstance> instance = material.getTextureInstance(slot);
    const bool textured = hasUsableTexture(instance);
    // Opacity matters only for materials that are not OPAQUE. MASK and BLEND both end up with
    // opacityMode 0 and are told apart by the cutoff, which is the material's own for MASK and -1
    // for BLEND.
    const bool maskedOpacity = slot == qvnmat::Opacity && material.alphaMode != qvnmat::OPAQUE;
    const double cutoff = material.alphaMode == qvnmat::MASK ? material.alphaCutoff : -1.0;
    channel.doubleSided = material.isDoubleSided();

    if (textured) {
        channel.image = channelImageOf(*instance->texture->image, keep);
        // Transform and sampler go onto the channel's own header, after it has been assigned, so
        // the source texture's header keeps its settings.
        instance->applyTransform(channel.image);
        instance->applySampler(channel.image);
        channel.uvSet = instance->getEffectiveTexCoord();
        if (maskedOpacity) {
            channel.opacityMode = 0;
            channel.alphaCutoff = cutoff;
        }
    }

    // With forceDefault a stored value is ignored, and the material's default for a textured or
    // untextured slot is used instead.
    const qvnmat::MaterialValue* stored = forceDefault ? nullptr : material.getValue(slot);
    qvnmat::MaterialValue value;
    if (stored != nullptr)
        value = *stored;
    else
        value = textured ? material.defaultFactorWhenTextured(slot) : material.defaultValue(slot);
    for (std::size_t i = 0; i < 4; ++i)
        channel.factor[i] = value[i] * scale;
    // Scaling comes first and gamma second, so the encoded value is that of the scaled colour. The
    // exponent is 1/2.2: a component of 0.5 becomes about 0.73. The fourth component stays linear.
    if (qvnmat::isColorSlot(slot))
        for (std::size_t i = 0; i < 3; ++i)
            channel.factor[i] = std::pow(channel.factor[i], 0.45454545454545453);

    // Covers opacity that comes from a value alone. A MASK material with cutoff 0.5 and opacity
    // 0.4 gets opacityMode 0 and cutoff 0.5; an untextured one with opacity 1 keeps -1 for both.
    if (stored != nullptr && maskedOpacity && channel.factor[0] < 1.0) {
        channel.opacityMode = 0;
        channel.alphaCutoff = cutoff;
    }
    if (textured && isNormalSlot(slot))
        channel.normalScale = material.getNormalScale(slot);
}

void BakeContext::makeSlotSources(MaterialChannelList& list, AttributeSlot slot)
{
    // Values above 1 are divided by the largest one so that they fit the output's range.
    double scaleMax = 1.0;
    // Normal slots keep scale 1, because dividing the components would change the direction they
    // encode.
    if (!isNormalSlot(slot)) {
        for (std::int32_t index : usedMaterialIndices) {
            const MaterialKey material = slotMaterialOf(index);
            const qvnmat::MaterialValue* value = material ? material->getValue(slot) : nullptr;
            double d = 1.0;
            if (value != nullptr)
                d = std::max({(*value)[0], (*value)[1], (*value)[2], (*value)[3]});
            // Written as a negated test so that a NaN maximum also falls back to 1.
            if (!(d > 1.0))
                d = 1.0;
            scaleMax = std::max(scaleMax, d);
        }
    }
    double scale = 1.0;
    // Stored values of 4 and 1 give scaleMax 4 and scale 0.25, so before any gamma step the
    // factors become 1 and 0.25. One scale serves the whole slot, which keeps the ratio between
    // materials, and valueScale records it.
    if (scaleMax > 1.0) {
        scale = 1.0 / scaleMax;
        valueScale[slot] = scale;
    }
    // Unused groups and groups without a slot material still append a default channel. Skipping
    // them would shift later entries, and the list position would no longer equal the material
    // index.
    for (std::size_t i = 0; i < source->materialGroups.size(); ++i) {
        MaterialChannel channel;
        const std::int32_t index = std::int32_t(i);
        if (usedMaterialIndices.count(index) != 0)
            if (const MaterialKey material = slotMaterialOf(index))
                makeMaterialChannel(channel, *material, slot, description.resampledSourceImages, scale, false);
        list.pushBack(channel);
    }
}

void BakeContext::makeNamedTextureSources(MaterialChannelList& list, const std::string& name)
{
    for (std::size_t i = 0; i < source->materialGroups.size(); ++i) {
        MaterialChannel channel;
        const std::int32_t index = std::int32_t(i);
        const MaterialKey material = usedMaterialIndices.count(index) != 0 ? slotMaterialOf(index) : nullptr;
        const std::shared_ptr<qvnmat::TextureInstance> instance = material ? material->getNamedTexture(name) : nullptr;
        if (hasUsableTexture(instance)) {
            channel.image = instance->texture->image->getImage();
            instance->applyTransform(channel.image);
            instance->applySampler(channel.image);
            // A named texture has no slot value behind it, so the factor is set to one in place of
            // the default, whose first three components are zero.
            channel.factor = {1.0, 1.0, 1.0, 1.0};
        }
        list.pushBack(channel);
    }
}

void BakeContext::createSlotTexture(AttributeSlot slot, std::uint64_t dimensions, qvnmat::PixelType type,
                                    std::int32_t normalEncoding)
{
    std::shared_ptr<qvnmat::Texture> texture = qvnmat::makeTexture(slotWidth(dimensions), slotHeight(dimensions), type);
    texture->sampler.wrapS = qvnmat::TextureSampler::kClampToEdge;
    texture->sampler.wrapT = qvnmat::TextureSampler::kClampToEdge;
    bakedTextures[slot] = texture;
    qvnmat::Image& image = texture->image->getImage();
    // Set before the header is appended, so that outputImages and the texture agree on the
    // encoding.
    image.normalEncoding = normalEncoding;
    description.outputImages.pushBack(image);
}

bool BakeContext::hasRoughSurfaces(AttributeSlot slot) const
{
    // A material counts as rough when less than 0.99 of it lies below the threshold: 0.98 does,
    // 0.995 does not. One such material is enough, and with no slot material the answer is false.
    for (std::int32_t index : usedMaterialIndices)
        if (const MaterialKey material = slotMaterialOf(index))
            if (material->fractionBelowThreshold(slot, parameters.skipNormalsRoughness) < 0.99)
                return true;
    return false;
}

MaterialChannelList* BakeContext::newChannelList()
{
    // The list is allocated on its own so that its address stays put while channelLists grows,
    // because bake slots keep raw pointers to it.
    description.channelLists.push_back(std::make_unique<MaterialChannelList>());
    return description.channelLists.back().get();
}

std::int32_t BakeContext::appendBakeSlot(const BakeSlot& slot)
{
    description.bakeSlots.pushBack(slot);
    // Callers hold on to this index rather than a pointer, since appending further slots may move
    // the stored ones.
    return std::int32_t(description.bakeSlots.size() - 1);
}

namespace {

BakeSlot bakeSlotOf(std::int32_t kind, const MaterialChannelList* sources)
{
    BakeSlot slot;
    slot.kind = kind;
    slot.sources = sources;
    return slot;
}

} // namespace

void BakeContext::prepareSlotBakes()
{
    // Minimum starts at the largest double and maximum at the lowest, so the first displacement
    // replaces both. A range whose minimum exceeds its maximum therefore means that nothing was
    // recorded.
    description.displacementRange = {1.7976931348623157e308, -1.7976931348623157e308};
    // Normals for the target meshes of the bake (every mesh for an empty list); a mesh whose
    // index list holds no whole triangles is never baked and must not reach the normal
    // generation, which reads whole triangles.
    MeshIndexList wholeTriangleMeshes;
    for (std::size_t m = 0; m < target->meshes.size(); ++m) {
        const bool listed =
            targetMeshes.empty() || std::find(targetMeshes.begin(), targetMeshes.end(), m) != targetMeshes.end();
        const qvnx::Mesh* mesh = target->meshes[m].get();
        // An index list of 7 entries is rejected because 7 % 3 is 1, while 6 entries pass as two
        // triangles.
        if (listed && mesh != nullptr && !mesh->positionIndices.empty() && mesh->positionIndices.size() % 3 == 0)
            wholeTriangleMeshes.push_back(m);
    }
    ensureNormalsOfMeshes(*target, wholeTriangleMeshes);
    // A job must not point at an earlier job's bake slots: those are gone, and a stale
    // normal-slot index would pair a roughness mask with a slot this job does not have.
    description.baseColorSlot = -1;
    description.opacitySlot = -1;
    normalBakeSlotIndex.clear();
    // A slot whose path makes an image but no bake slot (or the other way round) must not
    // shift the outputs of the slots after it: every new bake slot is paired here.
    for (AttributeSlot slot : slotsToBake) {
        const std::size_t slotsBefore = description.bakeSlots.size(), imagesBefore = description.outputImages.size();
        prepareSlot(slot);
        pairNewSlotsWithImages(description, slotsBefore, imagesBefore);
    }
    // Masks come after the loop because they need the final normal slot indices. Tangent-space
    // normals pair with Roughness and clearcoat normals with ClearcoatRoughness; an object-space
    // normal slot gets no mask.
    if (parameters.skipNormalsRoughness > 0.0) {
        if (auto it = normalBakeSlotIndex.find(qvnmat::TSNormal); it != normalBakeSlotIndex.end())
            prepareRoughnessMask(qvnmat::Roughness, it->second);
        if (auto it = normalBakeSlotIndex.find(qvnmat::ClearcoatNormal); it != normalBakeSlotIndex.end())
            prepareRoughnessMask(qvnmat::ClearcoatRoughness, it->second);
        // Masks have bake slots but no output image, so they are filled in with -1. This has to
        // precede the named textures, whose pairing appends to outputOfSlot and relies on its
        // length matching the slots so far.
        description.outputOfSlot.resize(description.bakeSlots.size(), -1);
    }
    // Named textures have no entry in slotDimensions and use the general size. The test also keeps
    // a negative size from turning into a huge unsigned one in prepareNamedTextureBakes.
    if (parameters.width > 0 && parameters.height > 0) {
        const std::size_t slotsBefore = description.bakeSlots.size(), imagesBefore = description.outputImages.size();
        prepareNamedTextureBakes();
        pairNewSlotsWithImages(description, slotsBefore, imagesBefore);
    }
}

void BakeContext::prepareSlot(AttributeSlot slot)
{
    // The range check comes first, since the slot is used as an index into kSlotBakeRules.
    if (slot < 0 || slot >= qvnmat::SlotEnd || kSlotBakeRules[slot].path == SlotBakePath::None)
        return;
    // A slot without an entry reads as 0, which unpacks to 0 by 0, so slotDimensions has to cover
    // slotsToBake beforehand.
    const std::uint64_t dimensions = slotDimensions[slot];
    switch (kSlotBakeRules[slot].path) {
    case SlotBakePath::Colour: prepareColorBake(slot, dimensions); break;
    case SlotBakePath::Opacity: prepareOpacityBake(dimensions); break;
    case SlotBakePath::TargetValue:
        if (target->materialKind == qvnmat::AdobeStandardKind)
            prepareValueBake(slot, dimensions);
        break;
    case SlotBakePath::Value: prepareValueBake(slot, dimensions); break;
    case SlotBakePath::Normal: prepareNormalBake(slot, dimensions); break;
    case SlotBakePath::ClearcoatNormal: prepareClearcoatNormalBake(dimensions); break;
    case SlotBakePath::Occlusion:
        // An existing occlusion map is carried over like any other value unless aoReplaceOriginal
        // is set. Otherwise occlusion is traced into a new single-channel texture.
        if (!parameters.aoReplaceOriginal && texturedSlots.count(qvnmat::Occlusion) != 0) {
            prepareValueBake(slot, dimensions);
        } else {
            createSlotTexture(slot, dimensions, qvnmat::R8, 0);
            MaterialChannelList* list = newChannelList();
            makeSlotSources(*list, slot);
            appendBakeSlot(bakeSlotOf(BakeTracedOcclusion, list));
        }
        break;
    case SlotBakePath::Displacement: {
        createSlotTexture(slot, dimensions, qvnmat::R32F, 0);
        MaterialChannelList* list = newChannelList();
        makeSlotSources(*list, slot);
        appendBakeSlot(bakeSlotOf(BakeDisplacement, list));
        break;
    }
    case SlotBakePath::None: break;
    }
}

void BakeContext::prepareColorBake(AttributeSlot slot, std::uint64_t dimensions)
{
    const bool fromMaterials = findSlotTexture(slot) || varyingValueSlots.count(slot) != 0;
    if (fromMaterials) {
        MaterialChannelList* list = newChannelList();
        makeSlotSources(*list, slot);
        description.baseColorSlot = appendBakeSlot(bakeSlotOf(BakeColour, list));
    }
    if (anySourceMeshHasVertexColors()) {
        if (fromMaterials) {
            // Materials and vertex colours share one bake slot here. A second slot would have no
            // image of its own, as only one texture is created below.
            description.bakeSlots.at(std::size_t(description.baseColorSlot))->colourSet = 0;
        } else {
            // The colour comes from the vertex colours alone (colour set 0).
            BakeSlot colours = bakeSlotOf(BakeColour, nullptr);
            colours.colourSet = 0;
            description.baseColorSlot = appendBakeSlot(colours);
        }
    }
    createSlotTexture(slot, dimensions, qvnmat::RGB8, 0);
}

void BakeContext::prepareOpacityBake(std::uint64_t dimensions)
{
    BakeSlot slot = bakeSlotOf(BakeValue, nullptr);
    // Punching holes also needs the material channels, so holesToAlpha takes this branch even when
    // opacity has neither a texture nor varying values.
    if (findSlotTexture(qvnmat::Opacity) || varyingValueSlots.count(qvnmat::Opacity) != 0 || parameters.holesToAlpha) {
        MaterialChannelList* list = newChannelList();
        makeSlotSources(*list, qvnmat::Opacity);
        slot.sources = list;
        slot.holesToAlpha = parameters.holesToAlpha;
    } else {
        // Transparency from the alpha of the vertex colours.
        slot.colourSet = 1;
    }
    description.opacitySlot = appendBakeSlot(slot);
    createSlotTexture(qvnmat::Opacity, dimensions, qvnmat::R8, 0);
}

void BakeContext::prepareValueBake(AttributeSlot slot, std::uint64_t dimensions)
{
    // With nothing to read, the texture is created but no bake slot is, so it keeps its initial
    // zero pixels. The pairing in prepareSlotBakes then steps over this image.
    if (!findSlotTexture(slot) && varyingValueSlots.count(slot) == 0) {
        createSlotTexture(slot, dimensions, qvnmat::R8, 0);
        return;
    }
    // One pixel type picks both the bake kind and the output texture, so what is written matches
    // the image's layout.
    const qvnmat::PixelType type = defaultBakePixelType(slot);
    MaterialChannelList* list = newChannelList();
    makeSlotSources(*list, slot);
    appendBakeSlot(bakeSlotOf(bakeKindOfPixelType(type), list));
    createSlotTexture(slot, dimensions, type, 0);
}

void BakeContext::prepareNormalBake(AttributeSlot slot, std::uint64_t dimensions)
{
    const bool tangentSpace = slot == qvnmat::TSNormal;
    AttributeSlot from = slot;
    std::int32_t kind = 0;
    // A tangent-space source map wins over an object-space one, whichever space is requested.
    // Asking for OSNormal with only a tangent-space map reads TSNormal channels and uses
    // BakeObjectFromTangentNormals.
    if (findSlotTexture(qvnmat::TSNormal)) {
        from = qvnmat::TSNormal;
        kind = tangentSpace ? BakeTangentFromTangentNormals : BakeObjectFromTangentNormals;
    } else if (findSlotTexture(qvnmat::OSNormal)) {
        from = qvnmat::OSNormal;
        kind = tangentSpace ? BakeTangentFromObjectNormals : BakeObjectFromObjectNormals;
    } else if (hasRoughSurfaces(qvnmat::Roughness)) {
        kind = tangentSpace ? BakeTangentFromGeometry : BakeObjectFromGeometry;
    } else {
        // Leaving here creates neither slot nor texture, and normalBakeSlotIndex gets no entry, so
        // no roughness mask is prepared for this slot either.
        return; // smooth everywhere: nothing a normal map would add
    }
    MaterialChannelList* list = newChannelList();
    makeSlotSources(*list, from);
    normalBakeSlotIndex[slot] = appendBakeSlot(bakeSlotOf(kind, list));
    createNormalTexture(slot, dimensions);
}

void BakeContext::prepareClearcoatNormalBake(std::uint64_t dimensions)
{
    // Only a clearcoat normal map or rough clearcoat surfaces justify this bake, and the result is
    // in tangent space in both cases. The base normal maps are not consulted.
    std::int32_t kind = 0;
    if (findSlotTexture(qvnmat::ClearcoatNormal))
        kind = BakeTangentFromTangentNormals;
    else if (hasRoughSurfaces(qvnmat::ClearcoatRoughness))
        kind = BakeTangentFromGeometry;
    else
        return;
    MaterialChannelList* list = newChannelList();
    makeSlotSources(*list, qvnmat::ClearcoatNormal);
    normalBakeSlotIndex[qvnmat::ClearcoatNormal] = appendBakeSlot(bakeSlotOf(kind, list));
    createNormalTexture(qvnmat::ClearcoatNormal, dimensions);
}

void BakeContext::createNormalTexture(AttributeSlot slot, std::uint64_t dimensions)
{
    // floatNormalMap takes precedence over normalScaleDiffers, which only chooses between 16 and 8
    // bits. The float texture is marked with encoding 0 and the integer ones with 1.
    if (parameters.floatNormalMap)
        createSlotTexture(slot, dimensions, qvnmat::RGB32F, 0);
    else
        createSlotTexture(slot, dimensions, parameters.normalScaleDiffers ? qvnmat::RGB16 : qvnmat::RGB8, 1);
}

void BakeContext::prepareRoughnessMask(AttributeSlot roughness, std::int32_t normalIndex)
{
    const std::shared_ptr<qvnmat::TextureInstance> instance = findSlotTexture(roughness);
    // The mask follows the pixel type of the source texture when there is one, so its bake kind
    // fits that data; otherwise the slot's default type decides.
    const std::int32_t type = instance ? instance->texture->image->getPixelType() : defaultBakePixelType(roughness);
    MaterialChannelList* list = newChannelList();
    makeSlotSources(*list, roughness);
    const std::int32_t mask = appendBakeSlot(bakeSlotOf(bakeKindOfPixelType(type), list));
    // The normal slot is looked up by index after the mask has been appended, as the append may
    // have moved it. An index outside bakeSlots leaves the mask unpaired.
    if (normalIndex >= 0 && std::size_t(normalIndex) < description.bakeSlots.size())
        description.bakeSlots.at(std::size_t(normalIndex))->pairedSlot = mask;
}

void BakeContext::prepareNamedTextureBakes()
{
    for (const auto& [name, instance] : sourceNamedTextures) {
        // The output keeps the pixel type of the chosen source texture, the one with the most
        // channels under this name.
        const auto type = static_cast<qvnmat::PixelType>(instance->texture->image->getPixelType());
        MaterialChannelList* list = newChannelList();
        makeNamedTextureSources(*list, name);
        appendBakeSlot(bakeSlotOf(bakeKindOfPixelType(type), list));
        std::shared_ptr<qvnmat::Texture> texture =
            qvnmat::makeTexture(std::uint64_t(parameters.width), std::uint64_t(parameters.height), type);
        bakedNamedTextures[name] = texture;
        // One bake slot and one image are added per name in the same order, so the pairing that
        // follows matches them one to one.
        description.outputImages.pushBack(texture->image->getImage());
    }
}

} // namespace qvn
