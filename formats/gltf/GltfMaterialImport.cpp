/*
 * Builds the asset's material groups from a parsed glTF document. Textures are first registered in
 * the import context under their glTF index, because the later steps look them up by it. Each
 * material is then filled from the parser's parameter maps, with the extension readers run between
 * the metallic-roughness members and the top-level ones. The metallic-roughness and occlusion
 * textures are held back until both are known, since one image may serve both. VRM property
 * records come last and are matched to the groups by position, so the groups must keep the
 * document's order.
 */
#include "formats/gltf/GltfMaterialImport.h"

#include "asset/Asset.h"
#include "core/Log.h"
#include "core/ReadLosses.h"
#include "formats/gltf/GltfMaterialExtensionImport.h"
#include "formats/gltf/GltfTextureTransformImport.h"
#include "formats/gltf/TinyGltf.h"
#include "image/texturefiles/TextureImportContext.h"
#include "material/MaterialGroup.h"
#include "material/SkippedTexture.h"

#include <cmath>
#include <filesystem>
#include <string>
#include <system_error>

namespace qvnx::gltf {

namespace {

using qvnmat::AttributeSlot;
using TexturePtr = std::shared_ptr<qvnmat::Texture>;
using VRMProperty = qvnmat::VRMMaterial::VRMMaterialProperty;

// Clamp to [0, 1] that gives the upper bound for a NaN.
double clampUnit(double value)
{
    // A NaN fails both comparisons and falls through to the last line. Testing for value > 1.0
    // instead and returning value at the end would let it out. Otherwise -0.5 gives 0, 0.3 stays
    // and 7 gives 1.
    if (value < 0.0)
        return 0.0;
    if (value < 1.0)
        return value;
    return 1.0;
}

// A core texture reference as the parser's parameter map holds it (its numeric members).
struct CoreReference {
    // -1 stands for no reference; findReferencedTexture looks up only indices from 0.
    int index = -1;
    int texCoord = 0;
    // Points into the parser's map and owns nothing, so the tinygltf material must outlive it.
    // Null when the map has no such name.
    const tinygltf::Parameter* parameter = nullptr;

    bool has(const char* member) const { return parameter && parameter->json_double_value.count(member) != 0; }
    // Call only after has() was true for the same member: parameter may be null, and at() throws
    // for a name it does not hold.
    double number(const char* member) const { return parameter->json_double_value.at(member); }
};

CoreReference coreReference(const tinygltf::ParameterMap& map, const char* name)
{
    CoreReference reference;
    const auto found = map.find(name);
    if (found == map.end())
        return reference;
    reference.parameter = &found->second;
    // The parser's map holds the members of a reference as doubles, so index 2 arrives as 2.0 and
    // has to be made an int again.
    if (reference.has("index"))
        reference.index = truncateToInt(reference.number("index"), -1);
    if (reference.has("texCoord"))
        reference.texCoord = truncateToInt(reference.number("texCoord"), 0);
    return reference;
}

const tinygltf::Parameter* parameterOf(const tinygltf::ParameterMap& map, const char* name)
{
    // Null keeps an absent member apart from one with an unusable value: the first leaves the
    // material's value alone, the second counts as 0 for a scalar factor.
    const auto found = map.find(name);
    return found == map.end() ? nullptr : &found->second;
}

// A texture found for a reference, with the UV set and transform it asks for.
struct FoundTexture {
    // Null when there is no reference or its index leads to no texture. The other two members are
    // filled even then, so test this one before using them.
    TexturePtr texture;
    int texCoord = 0;
    qvnmat::TextureTransform transform;
};

FoundTexture findReferencedTexture(const CoreReference& reference, const qvnmat::TextureTransform& transform,
                                   image::TextureImportContext& context)
{
    FoundTexture found;
    // The transform is passed in separately because it comes from the parser's typed texture info;
    // the map behind CoreReference offers only the numeric members.
    if (reference.index >= 0)
        found.texture = context.findByIndex(reference.index);
    found.texCoord = reference.texCoord;
    found.transform = transform;
    return found;
}

void applyFound(qvnmat::GLTFMaterial& material, AttributeSlot slot, const FoundTexture& found)
{
    // setPackedTexture and setOcclusionTexture are given no UV set or transform, so these follow
    // here, slot by slot. A slot without an instance is passed over.
    if (const auto instance = material.getTextureInstance(slot))
        instance->setTransform(found.texCoord, found.transform);
}

// Factors: each number clamped to [0, 1] (a NaN gives 1), filling the components in order
// from the slot's default; numbers after the fourth are ignored.
void setClampedColor(qvnmat::GLTFMaterial& material, AttributeSlot slot, const std::vector<double>& numbers)
{
    // Starting from the default and not from the present value means a list of three base colour
    // numbers leaves alpha at its default.
    qvnmat::MaterialValue value = material.defaultValue(slot);
    for (std::size_t i = 0; i < numbers.size() && i < 4; ++i)
        value[i] = clampUnit(numbers[i]);
    material.setValue(slot, value);
}

// A member given as something other than a number counts as 0.
double scalarOf(const tinygltf::Parameter& parameter)
{
    return parameter.has_number_value ? parameter.number_value : 0.0;
}

void setClampedScalar(qvnmat::GLTFMaterial& material, AttributeSlot slot, const tinygltf::Parameter* parameter)
{
    // An absent metallic or roughness factor keeps the 1.0 that buildMaterial stored before, while
    // one given as a string becomes 0. Only component 0 is written.
    if (parameter)
        material.values[slot][0] = clampUnit(scalarOf(*parameter));
}

// One texture per glTF texture, registered under its index. False when a texture
// names no source image at all.
bool registerTextures(const tinygltf::Model& document, image::TextureImportContext& context)
{
    for (std::size_t i = 0; i < document.textures.size(); ++i) {
        const tinygltf::Texture& source = document.textures[i];
        int imageIndex = source.source;
        // tinygltf marks a texture without a core source by -1. Only then are the extensions
        // asked, so a core source wins over an image named in an extension.
        if (imageIndex == -1) {
            bool resolved = false;
            // Basis comes before WebP: the second is looked up only when the first is absent, not
            // when its entry turns out to be unusable.
            auto extension = source.extensions.find("KHR_texture_basisu");
            if (extension == source.extensions.end())
                extension = source.extensions.find("EXT_texture_webp");
            if (extension != source.extensions.end() && extension->second.IsObject() &&
                extension->second.Has("source") && extension->second.Get("source").IsInt()) {
                imageIndex = extension->second.Get("source").Get<int>();
                resolved = true;
            }
            if (!resolved) {
                qvn::lossStream() << "Unable to load texture data: invalid source image ID." << std::endl;
                // Ends the whole import through importMaterials, whereas an index outside the
                // images, below, costs only this one texture.
                return false;
            }
        }
        // An image that failed to load was reported when it was read; an index past the
        // file's images is damage of its own, told here.
        if (imageIndex < 0 || static_cast<std::size_t>(imageIndex) >= document.images.size()) {
            warningStream(2) << "Texture " << i << " names image " << imageIndex << ", but the file holds "
                             << document.images.size() << (document.images.size() == 1 ? " image" : " images")
                             << "; the texture is left out." << std::endl;
            continue;
        }
        auto image = context.findImageByIndex(imageIndex);
        // Index i then stays unregistered, and reportLostTextureReferences names the materials
        // whose core references wanted this image.
        if (!image)
            continue;
        qvnmat::TextureSampler sampler;
        // A sampler index past the list gets the default sampler.
        if (source.sampler >= 0 && static_cast<std::size_t>(source.sampler) < document.samplers.size()) {
            const tinygltf::Sampler& glTFSampler = document.samplers[static_cast<std::size_t>(source.sampler)];
            sampler = qvnmat::TextureSampler{glTFSampler.magFilter, glTFSampler.minFilter, glTFSampler.wrapS,
                                             glTFSampler.wrapT, glTFSampler.name};
        }
        // Registered under its place in the document, not under a running count: if texture 1 is
        // left out, texture 2 is still number 2, as the materials refer to it.
        context.insert(makeSampledTexture(std::move(image), std::move(sampler)), static_cast<int>(i), nullptr,
                       std::nullopt);
    }
    return true;
}

void readMetallicRoughnessMembers(const tinygltf::Material& source, qvnmat::GLTFMaterial& material,
                                  image::TextureImportContext& context, FoundTexture& metallicRoughness)
{
    const tinygltf::ParameterMap& values = source.values;
    // An empty array means the factor was not given as a list of numbers; the base colour then
    // stays as it is.
    if (const auto* factor = parameterOf(values, "baseColorFactor"); factor && !factor->number_array.empty())
        setClampedColor(material, qvnmat::BaseColor, factor->number_array);
    setClampedScalar(material, qvnmat::Metallic, parameterOf(values, "metallicFactor"));
    setClampedScalar(material, qvnmat::Roughness, parameterOf(values, "roughnessFactor"));

    const CoreReference baseColor = coreReference(values, "baseColorTexture");
    const FoundTexture base =
        findReferencedTexture(baseColor, readTextureTransform(source.pbrMetallicRoughness.baseColorTexture), context);
    if (base.texture)
        material.setTexture(qvnmat::BaseColor, base.texture, base.texCoord, base.transform);

    // Handed back and not set here, because the occlusion reference, read later by
    // readTopLevelMembers, may name the same texture.
    metallicRoughness =
        findReferencedTexture(coreReference(values, "metallicRoughnessTexture"),
                              readTextureTransform(source.pbrMetallicRoughness.metallicRoughnessTexture), context);
}

void readTopLevelMembers(const tinygltf::Material& source, qvnmat::GLTFMaterial& material,
                         image::TextureImportContext& context, FoundTexture& occlusion)
{
    const tinygltf::ParameterMap& values = source.additionalValues;

    const CoreReference normal = coreReference(values, "normalTexture");
    const FoundTexture normalTexture =
        findReferencedTexture(normal, readTextureTransform(source.normalTexture), context);
    // Must come before the scale below, which needs the texture instance that this gives the slot.
    if (normalTexture.texture)
        material.setTexture(qvnmat::TSNormal, normalTexture.texture, normalTexture.texCoord, normalTexture.transform);
    if (normal.has("scale")) {
        const double scale = normal.number("scale");
        // 1.0 is the default of glTF and needs no call. The reference may have a scale although
        // its texture was not found, and the warning is kept for a scale that would have changed
        // something.
        if (!(scale == 1.0)) {
            if (material.getTextureInstance(qvnmat::TSNormal))
                material.setNormalScale(qvnmat::TSNormal, scale);
            else
                warningStream(2) << "Could not set normal map scale." << std::endl;
        }
    }

    // "strength" is not read.
    occlusion = findReferencedTexture(coreReference(values, "occlusionTexture"),
                                      readTextureTransform(source.occlusionTexture), context);

    // The emissive texture shares no image with another slot, so it is set at once, unlike
    // occlusion, which waits for setPackedTextures.
    const FoundTexture emissive = findReferencedTexture(coreReference(values, "emissiveTexture"),
                                                        readTextureTransform(source.emissiveTexture), context);
    if (emissive.texture)
        material.setTexture(qvnmat::Emissive, emissive.texture, emissive.texCoord, emissive.transform);
    if (const auto* factor = parameterOf(values, "emissiveFactor"); factor && !factor->number_array.empty())
        setClampedColor(material, qvnmat::Emissive, factor->number_array);

    // The names are compared with their case. A mode that matches none of the three leaves the
    // material's own setting.
    if (const auto* mode = parameterOf(values, "alphaMode")) {
        if (mode->string_value == "OPAQUE")
            material.alphaMode = qvnmat::OPAQUE;
        else if (mode->string_value == "MASK")
            material.alphaMode = qvnmat::MASK;
        else if (mode->string_value == "BLEND")
            material.alphaMode = qvnmat::BLEND;
    }
    // Stored whatever the alpha mode is, though glTF gives it a meaning only for MASK.
    if (const auto* cutoff = parameterOf(values, "alphaCutoff"))
        material.alphaCutoff = clampUnit(scalarOf(*cutoff));
    // The parser's Parameter has no mark for a boolean, so one is recognised by the absence of a
    // number, string, array and object. Without these tests, a doubleSided given as a number or
    // text would be applied from a bool_value that was not filled.
    if (const auto* doubleSided = parameterOf(values, "doubleSided");
        doubleSided && !doubleSided->has_number_value && doubleSided->string_value.empty() &&
        doubleSided->number_array.empty() && doubleSided->json_double_value.empty())
        material.setDoubleSided(doubleSided->bool_value);
}

// The metallic-roughness and occlusion references become channel textures.
void setPackedTextures(qvnmat::GLTFMaterial& material, const FoundTexture& metallicRoughness,
                       const FoundTexture& occlusion, image::TextureImportContext& context)
{
    // Two missing textures are equal nulls, hence the first test. When both references lead to the
    // same texture, one call sets all three slots, following the glTF packing of occlusion in red,
    // roughness in green and metallic in blue.
    if (metallicRoughness.texture && metallicRoughness.texture == occlusion.texture) {
        material.setPackedTexture(qvnmat::OcclusionRoughnessMetallic, metallicRoughness.texture, &context);
        applyFound(material, qvnmat::Metallic, metallicRoughness);
        applyFound(material, qvnmat::Roughness, metallicRoughness);
        // Occlusion takes the UV set and transform of its own reference, which may differ although
        // the texture is the same.
        applyFound(material, qvnmat::Occlusion, occlusion);
        // Going on would set the same slots a second time through the separate setters below.
        return;
    }
    if (metallicRoughness.texture) {
        material.setPackedTexture(qvnmat::MetallicRoughness, metallicRoughness.texture, &context);
        applyFound(material, qvnmat::Metallic, metallicRoughness);
        applyFound(material, qvnmat::Roughness, metallicRoughness);
    }
    if (occlusion.texture) {
        // Copied before the setter runs and put onto whatever image the slot holds afterwards, so
        // that the occlusion image carries its source's name even if the setter made a new one. A
        // texture without an image gives an empty name.
        const std::string sourceName = occlusion.texture->image ? occlusion.texture->image->getName() : "";
        material.setOcclusionTexture(occlusion.texture, &context);
        applyFound(material, qvnmat::Occlusion, occlusion);
        if (const auto instance = material.getTextureInstance(qvnmat::Occlusion);
            instance && instance->texture && instance->texture->image)
            instance->texture->image->setName(sourceName);
    }
}

void buildMaterial(const tinygltf::Material& source, qvnmat::GLTFMaterial& material,
                   image::TextureImportContext& context)
{
    material.setName(source.name);
    // glTF's default for both factors is 1.0. It must be stored before the members are read, since
    // an absent factor writes nothing.
    material.values[qvnmat::Metallic][0] = 1.0;
    material.values[qvnmat::Roughness][0] = 1.0;

    FoundTexture metallicRoughness;
    readMetallicRoughnessMembers(source, material, context, metallicRoughness);

    readSpecularGlossinessExtension(source, material, context);
    // The unlit extension has no members, so its presence is all that counts and its value is not
    // looked at.
    if (source.extensions.count("KHR_materials_unlit") != 0)
        material.setUnlit(true);
    readClearcoatExtension(source, material, context);
    readTransmissionExtension(source, material, context);
    readSheenExtension(source, material, context);
    readSpecularExtension(source, material, context);
    readVolumeExtension(source, material, context);
    readIorExtension(source, material);
    readIridescenceExtension(source, material, context);
    readEmissiveStrengthExtension(source, material);

    // Stays in this function, beside metallicRoughness, until both are filled; only then can
    // setPackedTextures see whether they are one texture.
    FoundTexture occlusion;
    readTopLevelMembers(source, material, context, occlusion);
    setPackedTextures(material, metallicRoughness, occlusion, context);
}

// Puts the VRM material property records onto the materials, equal records shared.
void tieVrmProperties(Asset& asset, image::TextureImportContext& context, const std::vector<VRMProperty>& records)
{
    // Records and groups belong together by position alone. With 3 groups and 2 records there is
    // no telling which material lacks one, so none is applied.
    if (asset.materialGroups.size() != records.size()) {
        warningStream(2) << "VRM materialProperties size does not match number of GLTF materials, ignoring them."
                         << std::endl;
        return;
    }
    for (std::size_t i = 0; i < records.size(); ++i) {
        // A copy, because the texture names and the flag are filled in below while the caller's
        // records are const.
        VRMProperty copy = records[i];
        const auto& group = asset.materialGroups[i];
        // Null when the group is missing or its active material is no VRMMaterial. The record is
        // then still added to the asset's list, but gains no texture names.
        const auto material =
            group ? std::dynamic_pointer_cast<qvnmat::VRMMaterial>(group->getActiveMaterial()) : nullptr;
        for (const auto& [name, textureIndex] : copy.textureProperties) {
            if (!material)
                break;
            const TexturePtr registered = context.findByIndex(textureIndex);
            // Looks for each slot that uses the texture this property names, DoubleSided included
            // as the last one. A texture used in two slots gives its property name to both.
            for (int slot = 0; slot <= qvnmat::DoubleSided; ++slot) {
                const TexturePtr texture = material->getTexture(static_cast<AttributeSlot>(slot));
                if (!texture)
                    continue;
                auto& names = copy.textureNames[static_cast<AttributeSlot>(slot)];
                // Compares the texture objects themselves, so a slot whose texture was made anew
                // from one channel of the registered texture does not match.
                if (texture == registered)
                    names.insert(name);
            }
        }
        // The in-asset flag is not compared: a copy that finds an equal record is dropped.
        copy.present = true;
        // The names must be complete before this call, as the record is handed over as it stands.
        // Materials with equal records receive the same index.
        const std::int32_t index = qvnmat::addSharedVRMProperty(asset.vrmData.materialProperties, copy);
        // The index goes onto the group's material 0, while the slots above were read from its
        // active material.
        const auto first = group ? std::dynamic_pointer_cast<qvnmat::VRMMaterial>(group->getMaterial(0)) : nullptr;
        if (first)
            first->vrmPropertyIndex = index;
    }
}

} // namespace

std::shared_ptr<qvnmat::Texture> makeSampledTexture(std::shared_ptr<qvnmat::TextureImage> image,
                                                    qvnmat::TextureSampler sampler)
{
    auto texture = std::make_shared<qvnmat::Texture>(std::move(image));
    texture->sampler = std::move(sampler);
    return texture;
}

// The texture file problem of an image that could not be loaded: a file uri that names no
// file is missing; anything else (data, a buffer view, a file that is there) cannot be decoded.
qvnmat::TextureFileProblem imageProblem(const tinygltf::Image& image, const image::TextureImportContext& context)
{
    // rfind with position 0 can only match at the very start, so this asks whether the uri begins
    // with "data:".
    if (image.uri.empty() || image.uri.rfind("data:", 0) == 0)
        return qvnmat::TextureFileProblem::Undecodable;
    std::error_code error;
    const std::filesystem::path folder(context.getBaseDirectory());
    // With the error code, a failed lookup gives false and does not throw, so a file that cannot
    // be looked up counts as missing.
    return std::filesystem::exists(folder / image.uri, error) ? qvnmat::TextureFileProblem::Undecodable
                                                              : qvnmat::TextureFileProblem::Missing;
}

// Tells what the core texture references of every material lose: a reference to a texture
// the file does not hold is damage (an error); a reference to a texture whose image could not
// be loaded leaves the texture out (a warning naming the image and the material).
void reportLostTextureReferences(const tinygltf::Model& document, const image::TextureImportContext& context)
{
    // Both maps are needed: base colour and metallic-roughness are in values, normal, occlusion
    // and emissive in additionalValues. This pass only reports and changes no material.
    for (const tinygltf::Material& source : document.materials)
        for (const tinygltf::ParameterMap* map : {&source.values, &source.additionalValues})
            for (const auto& [name, parameter] : *map) {
                // Only texture references have an index member, so factors and modes drop out
                // here.
                const auto index = parameter.json_double_value.find("index");
                if (index == parameter.json_double_value.end())
                    continue;
                // The same conversion as in coreReference, so the report speaks of the index that
                // the material is built with.
                const int texture = truncateToInt(index->second, -1);
                if (texture < 0 || static_cast<std::size_t>(texture) >= document.textures.size()) {
                    qvn::lossStream() << "Material '" << source.name << "' references texture " << texture << " as "
                                      << name << ", but the file holds " << document.textures.size()
                                      << (document.textures.size() == 1 ? " texture." : " textures.") << std::endl;
                    continue;
                }
                const int imageIndex = document.textures[static_cast<std::size_t>(texture)].source;
                // An index past the images was already told by registerTextures, and an image that
                // the context holds is no loss. What remains is an image that failed to load.
                if (imageIndex < 0 || static_cast<std::size_t>(imageIndex) >= document.images.size() ||
                    context.findImageByIndex(imageIndex))
                    continue;
                const tinygltf::Image& image = document.images[static_cast<std::size_t>(imageIndex)];
                // A data uri would put the whole encoded image into the message, so such an image
                // goes by its name or, without one, by its number, as in "image 4".
                const std::string file = !image.uri.empty() && image.uri.rfind("data:", 0) != 0 ? image.uri
                                         : !image.name.empty()                                  ? image.name
                                                               : "image " + std::to_string(imageIndex);
                qvnmat::warnSkippedTexture(file, source.name, imageProblem(image, context));
            }
}

bool importMaterials(const tinygltf::Model& document, Asset& asset, image::TextureImportContext& context,
                     const std::vector<VRMProperty>& vrmProperties)
{
    // Must come first, as every material looks up its textures by index. On failure the asset's
    // former groups are still there, because they are cleared only afterwards.
    if (!registerTextures(document, context))
        return false;
    reportLostTextureReferences(document, context);

    asset.materialGroups.clear();
    for (const tinygltf::Material& source : document.materials) {
        std::shared_ptr<qvnmat::GLTFMaterial> material;
        // The records decide the type for all materials at once. tieVrmProperties casts to
        // VRMMaterial and would find nothing to fill on plain ones.
        if (vrmProperties.empty())
            material = std::make_shared<qvnmat::GLTFMaterial>();
        else
            material = std::make_shared<qvnmat::VRMMaterial>();
        auto group = std::make_shared<qvnmat::MaterialGroup>(std::vector<std::shared_ptr<qvnmat::IMaterial>>{material});
        // Added before it is filled and even when getGLTFMaterial gives null, so that group i
        // still belongs to material i when the VRM records are matched.
        asset.addMaterialGroup(group);
        if (const auto target = qvnmat::getGLTFMaterial(group))
            buildMaterial(source, *target, context);
    }

    // Has to wait for the whole loop: it compares the number of groups with the records and looks
    // at the textures the finished materials hold.
    if (asset.vrmData.present)
        tieVrmProperties(asset, context, vrmProperties);
    return true;
}

} // namespace qvnx::gltf
