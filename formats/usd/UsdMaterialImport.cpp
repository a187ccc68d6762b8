// Material prims become material groups: one variant per recognised surface shader
// (preview surface or Adobe standard material), each shader input read as a value or as a
// texture; and the group a mesh binding uses, a variant group when the mesh needs other UV
// sets or double-sidedness.
#include "formats/usd/UsdMaterialImport.h"

#include "asset/Asset.h"
#include "formats/usd/UsdImportState.h"
#include "formats/usd/lib/schema/Shade.h"
#include "image/texturefiles/TextureImportContext.h"
#include "material/MaterialFactory.h"
#include "material/MaterialGroup.h"
#include "material/SlotMaterial.h"
#include "material/TextureImage.h"

#include <set>

namespace qvnx {

namespace {

using qvnmat::AttributeSlot;
using qvnmat::MaterialValue;

// The factor a textured slot keeps: the texture node's colour scale laid out by the
// connection's output name, where a slot carries one.
void setTextureFactor(qvnmat::SlotMaterial& variant, AttributeSlot slot, const UsdInputTexture& texture)
{
    if (slot == qvnmat::TSNormal || slot == qvnmat::ClearcoatNormal)
        return;
    bool scaled = false;
    for (const float component : texture.colorScale)
        scaled = scaled || !(component == 1.0F);
    if (!scaled && slot != qvnmat::Emissive)
        return;
    MaterialValue factor(1.0, 1.0, 1.0, 1.0);
    const std::string& output = texture.outputName;
    for (std::size_t i = 0; i < output.size() && i < 4; ++i) {
        const std::size_t channel = std::string_view("rgba").find(output[i]);
        if (channel != std::string_view::npos)
            factor.components[i] = texture.colorScale[channel];
    }
    variant.setValue(slot, factor);
}

// The value of an unconnected input, as the slot's component count takes it; other types
// leave the slot at the kind's default.
void readInputConstant(const qvnusd::Attribute& input, AttributeSlot slot, qvnmat::SlotMaterial& variant)
{
    qvnusd::Value value;
    if (!input.get(value))
        return;
    const int components = variant.componentCount(slot);
    if (components == 1) {
        if (const float* number = value.get<float>())
            variant.setValue(slot, MaterialValue(*number, 0.0, 0.0, 0.0));
        else if (const bool* flag = value.get<bool>())
            variant.setValue(slot, MaterialValue(*flag ? 1.0 : 0.0, 0.0, 0.0, 0.0));
    } else if (components == 3) {
        if (const qvnusd::Float3* color = value.get<qvnusd::Float3>())
            variant.setValue(slot, MaterialValue((*color)[0], (*color)[1], (*color)[2], 1.0));
    }
}

void readShaderInput(const qvnusd::Prim& shader, AttributeSlot slot, qvnmat::SlotMaterial& variant,
                     image::TextureImportContext& context, UsdMaterialRecord& record)
{
    const std::string name = variant.modelPropertyName(slot);
    if (name.empty())
        return;
    const qvnusd::Attribute input = qvnusd::shadeInput(shader, name);
    if (!input.isValid())
        return;
    qvnusd::ShadeSource source;
    if (!qvnusd::connectedSource(input, source)) {
        readInputConstant(input, slot, variant);
        return;
    }
    const UsdInputTexture texture = readUsdInputTexture(input, context);
    if (!texture.lostFile.empty() && record.skippedTextureFiles.insert(texture.lostFile).second)
        qvnmat::warnSkippedTexture(texture.lostFile, variant.getName(), texture.lostFileProblem);
    if (!texture.texture)
        return;
    variant.setTexture(slot, texture.texture, 0, texture.transform);
    if (!texture.primvarName.empty())
        record.texturePrimvars[slot] = texture.primvarName;
    setTextureFactor(variant, slot, texture);
}

// The image a texture's image was cut from by channel selection, or the image itself.
image::TextureImportContext::ImagePtr sourceImageOf(const image::TextureImportContext& context,
                                                    const image::TextureImportContext::ImagePtr& image)
{
    for (const auto& [source, derived] : context.channelImages)
        for (const auto& [channels, cut] : derived)
            if (cut == image)
                return source;
    return image;
}

image::TextureImportContext::ImagePtr slotSourceImage(const qvnmat::SlotMaterial& variant, AttributeSlot slot,
                                                      const image::TextureImportContext& context)
{
    const std::shared_ptr<qvnmat::Texture> texture = variant.getTexture(slot);
    return texture && texture->image ? sourceImageOf(context, texture->image) : nullptr;
}

// Metallic and roughness textures cut from one image are a packed texture, with occlusion
// too when it comes from that image. Images are compared by identity, so two unrelated
// whole images never count as packed.
void detectPacking(qvnmat::SlotMaterial& variant, const image::TextureImportContext& context)
{
    const auto metallic = slotSourceImage(variant, qvnmat::Metallic, context);
    const auto roughness = slotSourceImage(variant, qvnmat::Roughness, context);
    if (!metallic || metallic != roughness)
        return;
    variant.packingMode = qvnmat::MetallicRoughness;
    if (slotSourceImage(variant, qvnmat::Occlusion, context) == metallic)
        variant.packingMode = qvnmat::OcclusionRoughnessMetallic;
}

// The thickness of an Adobe standard material is the scale input's value; a thickness
// authored without it is dropped.
void fixThickness(qvnmat::SlotMaterial& variant)
{
    if (const MaterialValue* scale = variant.getValue(qvnmat::ThicknessScale)) {
        const MaterialValue value = *scale;
        variant.setValue(qvnmat::Thickness, value);
        variant.removeValue(qvnmat::ThicknessScale);
    } else {
        variant.removeValue(qvnmat::Thickness);
    }
}

// An opacity texture that is one uniform colour with a full first channel is opaque.
bool opacityTextureIsTransparent(const qvnmat::SlotMaterial& variant)
{
    const std::shared_ptr<qvnmat::Texture> texture = variant.getTexture(qvnmat::Opacity);
    if (!texture || !texture->image)
        return false;
    int channels = 0;
    std::uint8_t r = 0, g = 0, b = 0, a = 0;
    const bool uniform = texture->image->getImage().isUniformColor(0, channels, r, g, b, a);
    return !(uniform && r == 255);
}

void readAlphaMode(const qvnusd::Prim& shader, qvnmat::SlotMaterial& variant)
{
    const MaterialValue* opacity = variant.getValue(qvnmat::Opacity);
    const bool belowOne = opacity && opacity->components[0] < 1.0;
    if (!belowOne && !opacityTextureIsTransparent(variant))
        return;
    const qvnusd::Attribute threshold = qvnusd::shadeInput(shader, "opacityThreshold");
    variant.alphaMode = qvnmat::BLEND;
    if (!threshold.isValid())
        return;
    float cutoff = 0.0F;
    if (!threshold.get(cutoff))
        cutoff = 0.0F;
    if (cutoff > 0.0F) {
        variant.alphaMode = qvnmat::MASK;
        variant.alphaCutoff = cutoff;
    }
}

void readShaderVariant(int kind, const qvnusd::Prim& material, const qvnusd::Prim& shader, qvnmat::MaterialGroup& group,
                       image::TextureImportContext& context, UsdMaterialRecord& record)
{
    const auto variant = std::dynamic_pointer_cast<qvnmat::SlotMaterial>(qvnmat::createMaterial(kind));
    variant->setName(material.name());
    for (const AttributeSlot slot : variant->supportedValueSlots())
        readShaderInput(shader, slot, *variant, context, record);
    detectPacking(*variant, context);
    if (kind == qvnmat::AdobeStandardKind)
        fixThickness(*variant);
    readAlphaMode(shader, *variant);
    group.addMaterial(variant);
}

bool readSurfaceShader(const qvnusd::Prim& material, const qvnusd::Prim& shader, qvnmat::MaterialGroup& group,
                       image::TextureImportContext& context, UsdMaterialRecord& record)
{
    const std::string id = qvnusd::shaderId(shader).str();
    int kind = 0;
    if (id == "UsdPreviewSurface")
        kind = qvnmat::USDPreviewSurfaceKind;
    else if (id == "AdobeStandardMaterial_4_0")
        kind = qvnmat::AdobeStandardKind;
    else
        return false;
    readShaderVariant(kind, material, shader, group, context, record);
    return true;
}

// The material's surface outputs of every render context, in property order.
std::vector<qvnusd::Attribute> surfaceOutputs(const qvnusd::Prim& material)
{
    std::vector<qvnusd::Attribute> outputs;
    constexpr std::string_view prefix = "outputs:";
    constexpr std::string_view suffix = "surface";
    for (const qvnusd::Token& name : material.propertyNames()) {
        const std::string_view text = name.str();
        if (text.size() < prefix.size() + suffix.size() || !text.starts_with(prefix) || !text.ends_with(suffix))
            continue;
        const std::string_view middle = text.substr(prefix.size(), text.size() - prefix.size() - suffix.size());
        if (middle.empty() || middle.back() == ':')
            outputs.push_back(material.attribute(text));
    }
    return outputs;
}

// Reads every recognised surface shader of the material into the group, each shader once:
// the universal surface first, then those of the other render contexts. The Adobe standard
// variant, when there is one, becomes active.
bool readUsdMaterial(const qvnusd::Prim& material, qvnmat::MaterialGroup& group, image::TextureImportContext& context,
                     UsdMaterialRecord& record)
{
    std::set<std::string> visited;
    bool read = false;
    qvnusd::ShadeSource universal;
    if (qvnusd::computeSurfaceSource(material, universal) && isUsdShader(universal.prim)) {
        read = readSurfaceShader(material, universal.prim, group, context, record);
        visited.insert(universal.prim.path().text());
    }
    for (const qvnusd::Attribute& output : surfaceOutputs(material)) {
        for (const qvnusd::ShadeSource& source : qvnusd::connectedSources(output)) {
            if (source.name.empty() || !isUsdShader(source.prim) || visited.contains(source.prim.path().text()))
                continue;
            read = readSurfaceShader(material, source.prim, group, context, record) || read;
            visited.insert(source.prim.path().text());
        }
    }
    if (read)
        group.selectKind(qvnmat::AdobeStandardKind);
    group.name = material.name();
    return read;
}

bool isMaterialGroupCompatible(const qvnmat::MaterialGroup& group, const UsdMeshBinding& binding,
                               const UsdMaterialRecord& record)
{
    const auto active = std::dynamic_pointer_cast<qvnmat::SlotMaterial>(group.getActiveMaterial());
    if (!active)
        return !binding.doubleSided && record.texturePrimvars.empty();
    if (active->isDoubleSided() != binding.doubleSided)
        return false;
    for (const auto& [slot, primvar] : record.texturePrimvars) {
        const auto uvSet = binding.uvSets.find(primvar);
        const std::shared_ptr<qvnmat::TextureInstance> instance = active->getTextureInstance(slot);
        if (uvSet != binding.uvSets.end() && instance && instance->getEffectiveTexCoord() != uvSet->second)
            return false;
    }
    return true;
}

bool groupFits(const Asset& asset, std::int64_t index, const UsdMeshBinding& binding, const UsdMaterialRecord& record)
{
    if (index < 0 || static_cast<std::size_t>(index) >= asset.materialGroups.size())
        return false;
    const auto& group = asset.materialGroups[static_cast<std::size_t>(index)];
    return group && isMaterialGroupCompatible(*group, binding, record);
}

// A copy of the material's group for the mesh's needs. Its materials own copies of their
// texture instances (sharing the textures), so the UV sets written here leave the
// material's own group and its other variants as they are.
std::shared_ptr<qvnmat::MaterialGroup> makeVariantGroup(const qvnmat::MaterialGroup& original,
                                                        const UsdMeshBinding& binding, const UsdMaterialRecord& record)
{
    std::shared_ptr<qvnmat::MaterialGroup> copy = original.clone();
    for (const std::shared_ptr<qvnmat::IMaterial>& material : copy->materials) {
        const auto slotMaterial = std::dynamic_pointer_cast<qvnmat::SlotMaterial>(material);
        if (!slotMaterial)
            continue;
        slotMaterial->setDoubleSided(binding.doubleSided);
        for (auto& [slot, instance] : slotMaterial->textures) {
            instance = std::make_shared<qvnmat::TextureInstance>(*instance);
            const auto primvar = record.texturePrimvars.find(slot);
            if (primvar == record.texturePrimvars.end())
                continue;
            if (const auto uvSet = binding.uvSets.find(primvar->second); uvSet != binding.uvSets.end())
                instance->setTexCoord(uvSet->second);
        }
    }
    return copy;
}

} // namespace

bool convertUsdMaterial(UsdImportState& state, const qvnusd::Prim& material, Asset& asset)
{
    UsdMaterialRecord record;
    record.groupIndex = static_cast<std::int64_t>(asset.materialGroups.size());
    record.materialPath = material.path().text();
    auto group = std::make_shared<qvnmat::MaterialGroup>();
    if (!readUsdMaterial(material, *group, state.textureContext, record))
        return false;
    asset.addMaterialGroup(std::move(group));
    state.materialRecords[record.materialPath] = std::move(record);
    return true;
}

std::int32_t resolveUsdMaterialGroup(UsdImportState& state, Asset& asset, const UsdMeshBinding& binding,
                                     const UsdMaterialRecord& record)
{
    if (groupFits(asset, record.groupIndex, binding, record))
        return static_cast<std::int32_t>(record.groupIndex);
    std::set<std::int32_t>& variants = state.materialVariants[record.materialPath];
    for (const std::int32_t index : variants)
        if (groupFits(asset, index, binding, record))
            return index;
    if (record.groupIndex < 0 || static_cast<std::size_t>(record.groupIndex) >= asset.materialGroups.size() ||
        !asset.materialGroups[static_cast<std::size_t>(record.groupIndex)])
        return 0;
    const auto& original = *asset.materialGroups[static_cast<std::size_t>(record.groupIndex)];
    const std::int32_t index = asset.addMaterialGroup(makeVariantGroup(original, binding, record));
    variants.insert(index);
    return index;
}

} // namespace qvnx
