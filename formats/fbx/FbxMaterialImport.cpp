#include "core/FileNames.h"
#include "core/Files.h"
#include "core/Log.h"
#include "formats/fbx/FbxCommon.h"
#include "formats/fbx/FbxImportContext.h"
#include "image/ChannelOps.h"
#include "image/texturefiles/StbDecoding.h"
#include "material/GLTFMaterial.h"
#include "material/MaterialGroup.h"
#include "material/SkippedTexture.h"
#include "settings/RootSettings.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <system_error>

namespace qvnx {

using qvnmat::AttributeSlot;
using qvnmat::MaterialValue;

namespace {

// Material properties, compound children by their full names.
class MaterialProperties {
public:
    explicit MaterialProperties(const qvnfbx::Material& material) : material_(material) {}

    const qvnfbx::Material& material() const { return material_; }
    bool has(const std::string& name) const { return material_.property(name) != nullptr; }
    std::optional<double> number(const std::string& name) const { return material_.number(name); }
    std::optional<bool> flag(const std::string& name) const
    {
        const std::optional<double> value = material_.number(name);
        if (!value)
            return std::nullopt;
        return *value != 0;
    }
    // Float, three or four doubles into the value; anything else is reported and left.
    bool load(const std::string& name, MaterialValue& value) const
    {
        const qvnfbx::Property* property = material_.property(name);
        if (!property)
            return false;
        switch (qvnfbx::dataTypeOf(*property)) {
        case qvnfbx::PropertyDataType::Float:
            if (const auto x = material_.number(name)) {
                value[0] = *x;
                return true;
            }
            break;
        case qvnfbx::PropertyDataType::Double3:
            if (const auto v = material_.double3(name)) {
                value[0] = v->x;
                value[1] = v->y;
                value[2] = v->z;
                return true;
            }
            break;
        case qvnfbx::PropertyDataType::Double4:
            if (const auto v = material_.double4(name)) {
                value = MaterialValue(v->x, v->y, v->z, v->w);
                return true;
            }
            break;
        default: break;
        }
        qvn::logWarning(1) << "Could not load property '" << name << "'." << std::endl;
        return false;
    }

private:
    const qvnfbx::Material& material_;
};

bool isRegularFile(const std::string& path)
{
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

std::string withForwardSlashes(std::string name)
{
    for (char& c : name)
        if (c == '\\')
            c = '/';
    return name;
}

// A file candidate that exists as a regular file and, with the subfolder restriction on,
// lies inside the input's folder; the path to open, or nothing.
std::optional<std::string> acceptFileCandidate(const std::string& path, const FbxSceneWalk& walk)
{
    if (path.empty() || !isRegularFile(path))
        return std::nullopt;
    if (!settings::systemSettings().restrictToSubfolders.value)
        return path;
    std::string canonical;
    const std::string base = walk.folder.empty() ? std::string(".") : walk.folder;
    if (!isPathInsideBase(base, path, canonical))
        return std::nullopt;
    return canonical;
}

// The stored absolute name, the relative name beside the input, then the base name beside
// the input.
std::optional<std::string> resolveTextureFile(const qvnfbx::FileTexture& texture, const FbxSceneWalk& walk)
{
    const std::string stored = withForwardSlashes(texture.fileName);
    if (std::filesystem::path(stored).has_root_directory()) {
        if (auto path = acceptFileCandidate(stored, walk))
            return path;
    }
    const std::string relative = withForwardSlashes(texture.relativeFileName);
    if (!relative.empty() && !std::filesystem::path(relative).has_root_directory()) {
        if (auto path = acceptFileCandidate(walk.folder + relative, walk))
            return path;
    }
    const std::string baseName = std::filesystem::path(stored.empty() ? relative : stored).filename().string();
    if (!baseName.empty())
        return acceptFileCandidate(walk.folder + baseName, walk);
    return std::nullopt;
}

// Decodes embedded bytes in memory (nothing is written beside the input): grey, RGB and RGBA
// 8-bit images, grey with alpha widened to RGBA; the bytes stay the image's source.
std::shared_ptr<qvnmat::TextureImage> decodeEmbeddedImage(const std::vector<std::uint8_t>& content,
                                                          const std::string& format)
{
    constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 28;
    image::stb::ImageInfo info;
    if (!image::stb::infoFromMemory(content.data(), content.size(), info) || info.width < 1 || info.height < 1 ||
        static_cast<std::uint64_t>(info.width) * static_cast<std::uint64_t>(info.height) > kMaxPixels)
        return nullptr;
    const int channels = info.channels == 2 ? 4 : info.channels;
    const qvnmat::PixelType type = channels == 1 ? qvnmat::R8 : channels == 3 ? qvnmat::RGB8 : qvnmat::RGBA8;
    std::uint8_t* pixels = image::stb::loadFromMemory(content.data(), content.size(), info, channels);
    if (!pixels)
        return nullptr;
    const std::unique_ptr<std::uint8_t, void (*)(void*)> owned(pixels, std::free);
    const std::uint64_t width = static_cast<std::uint64_t>(info.width);
    const std::uint64_t height = static_cast<std::uint64_t>(info.height);
    const std::int32_t mask = qvnmat::channelMaskOf(type);
    auto decoded = std::make_shared<qvnmat::TextureImage>(width, height, type, mask);
    std::memcpy(decoded->getImage().data.get(), pixels, width * height * static_cast<std::uint64_t>(channels));
    decoded->setSourceBytes(std::make_shared<std::vector<std::uint8_t>>(content), format, mask);
    return decoded;
}

// The key of the texture cache: the resolved file, or the texture's own identity for
// embedded content.
struct LoadedImage {
    std::string key;
    std::shared_ptr<qvnmat::TextureImage> image;
};

// The name of the material that owns a material group of the walk's asset.
std::string materialNameOf(std::int32_t materialIndex, const FbxSceneWalk& walk)
{
    const auto& groups = walk.asset->materialGroups;
    if (materialIndex < 0 || static_cast<std::size_t>(materialIndex) >= groups.size() ||
        !groups[static_cast<std::size_t>(materialIndex)])
        return std::string();
    const auto& materials = groups[static_cast<std::size_t>(materialIndex)]->getMaterials();
    return materials.empty() || !materials.front() ? std::string() : materials.front()->getName();
}

// The texture's image; nothing, after a warning that names the file and the material, when
// the file it names is missing or cannot be decoded.
std::optional<LoadedImage> loadTextureImage(const qvnfbx::FileTexture& texture, std::int32_t materialIndex,
                                            FbxSceneWalk& walk)
{
    walk.readTextures.insert(&texture);
    if (const std::optional<std::string> path = resolveTextureFile(texture, walk)) {
        const auto cached = walk.textureCache.find(*path);
        if (cached != walk.textureCache.end())
            return LoadedImage{*path, cached->second};
        auto image = std::make_shared<qvnmat::TextureImage>(*path, false);
        if (!qvnmat::checkTextureFile(*image, materialNameOf(materialIndex, walk)) || !image->ensureDecoded())
            return std::nullopt;
        walk.textureCache.emplace(*path, image);
        return LoadedImage{*path, image};
    }
    if (!texture.hasContent()) {
        const std::string named = texture.fileName.empty() ? texture.relativeFileName : texture.fileName;
        if (!named.empty())
            qvnmat::warnSkippedTexture(named, materialNameOf(materialIndex, walk), qvnmat::TextureFileProblem::Missing);
        return std::nullopt;
    }
    // Textures that share one embedded file share its image.
    const std::string key = "embedded:" + std::to_string(texture.mediaId != 0 ? texture.mediaId : texture.id);
    const auto cached = walk.textureCache.find(key);
    if (cached != walk.textureCache.end())
        return LoadedImage{key, cached->second};
    const std::string name = texture.fileName.empty() ? texture.relativeFileName : texture.fileName;
    auto image = decodeEmbeddedImage(texture.content, qvn::pathExtension(withForwardSlashes(name)));
    if (!image) {
        // No image loader saw these bytes, so the loss is told here.
        qvn::logWarning(1) << "The embedded image of texture '" << texture.name
                           << "' cannot be decoded; the texture is left out." << std::endl;
        return std::nullopt;
    }
    walk.textureCache.emplace(key, image);
    return LoadedImage{key, image};
}

std::array<double, 3> finiteOr(const qvnfbx::Vector3& v, double fallback)
{
    if (!std::isfinite(v.x) || !std::isfinite(v.y))
        return {fallback, fallback, v.z};
    return {v.x, v.y, v.z};
}

// Loads the texture's image and leaves it pending for the mesh; the index of the pending
// entry, or nothing when the image cannot be loaded.
std::optional<std::size_t> importTexture(const qvnfbx::FileTexture& texture, AttributeSlot slot,
                                         std::int32_t materialIndex, FbxSceneWalk& walk)
{
    std::optional<LoadedImage> loaded = loadTextureImage(texture, materialIndex, walk);
    if (!loaded)
        return std::nullopt;
    std::shared_ptr<qvnmat::TextureImage> image = loaded->image;
    if (slot == AttributeSlot::TSNormal && settings::processorSettings().import.general.normalmapYFlip.value) {
        auto& flipped = walk.flippedTextureCache[loaded->key];
        if (!flipped)
            flipped = image::flipNormalMapGreen(*image);
        if (flipped)
            image = flipped;
    }
    FbxPendingTexture pending;
    pending.materialIndex = materialIndex;
    pending.fileName = texture.fileName;
    pending.uvSetName = texture.uvSet;
    pending.slot = slot;
    pending.image = std::move(image);
    pending.scaling = finiteOr(texture.scaling, 1);
    pending.translation = finiteOr(texture.translation, 0);
    pending.rotation = {0, 0, std::isfinite(texture.rotation.z) ? texture.rotation.z : 0.0};
    walk.pendingTextures.push_back(std::move(pending));
    return walk.pendingTextures.size() - 1;
}

struct MaterialTarget {
    qvnmat::GLTFMaterial& material;
    std::int32_t index;
    FbxSceneWalk& walk;
};

void convertLambertMaterial(const MaterialProperties& properties, MaterialTarget& target)
{
    const qvnfbx::Material& source = properties.material();
    double opacity = 1.0;
    const std::optional<double> transparency = properties.number("TransparencyFactor");
    if (transparency)
        opacity = 1.0 - *transparency;
    if (!transparency || opacity == 0.0 || opacity == 1.0) {
        if (const qvnfbx::Property* own = source.properties.findOwn("Opacity"); own && properties.number("Opacity"))
            opacity = *properties.number("Opacity");
        else if (const auto transparent = source.double3("TransparentColor"))
            opacity = 1.0 - transparent->x;
    }

    const char* diffuseName = source.property("DiffuseColor") ? "DiffuseColor" : "Diffuse";
    std::optional<std::size_t> pending;
    if (const qvnfbx::FileTexture* diffuse = source.firstFileTexture(diffuseName))
        pending = importTexture(*diffuse, AttributeSlot::BaseColor, target.index, target.walk);
    if (!pending && std::string(diffuseName) == "DiffuseColor") {
        if (const qvnfbx::FileTexture* diffuse = source.firstFileTexture("Diffuse"))
            pending = importTexture(*diffuse, AttributeSlot::BaseColor, target.index, target.walk);
    }
    if (pending) {
        if (opacity < 1)
            target.material.setValue(AttributeSlot::BaseColor, MaterialValue(1, 1, 1, opacity));
        if (const qvnfbx::FileTexture* alpha = source.firstFileTexture("TransparentColor")) {
            if (const std::optional<LoadedImage> alphaImage = loadTextureImage(*alpha, target.index, target.walk)) {
                // The cached image is shared by every material that uses the file: the merge
                // goes into a copy of its own.
                FbxPendingTexture& entry = target.walk.pendingTextures[*pending];
                auto merged = std::make_shared<qvnmat::TextureImage>(*entry.image);
                if (merged->mergeAlpha(*alphaImage->image))
                    entry.image = std::move(merged);
            }
            target.material.alphaMode = qvnmat::MASK;
        }
    } else {
        const std::optional<qvnfbx::Vector3> diffuse = source.double3(diffuseName);
        const qvnfbx::Vector3 colour = diffuse.value_or(qvnfbx::Vector3{0.8, 0.8, 0.8});
        target.material.setValue(AttributeSlot::BaseColor, MaterialValue(colour.x, colour.y, colour.z, opacity));
    }
    if (const qvnfbx::FileTexture* normal = source.firstFileTexture("NormalMap"))
        importTexture(*normal, AttributeSlot::TSNormal, target.index, target.walk);
    // Lambert and Phong describe dielectric surfaces: without this the glTF default of
    // metallic 1 would make every such material polished metal.
    target.material.setValue(AttributeSlot::Metallic, MaterialValue(0, 0, 0, 0));
}

// The colour of a 3ds Max solid-colour layer; value is left alone unless all four components
// are there and lie in [0, 1].
void readSolidColor(const qvnfbx::FileTexture& layer, MaterialValue& value)
{
    MaterialValue colour = value;
    for (std::size_t i = 0; i < 4; ++i) {
        const std::optional<double> c = layer.properties.number("3dsMax|params|solidcolor", i);
        if (!c || !(*c >= 0 && *c <= 1))
            return;
        colour[i] = *c;
    }
    value = colour;
}

// A file texture with file textures connected to it (a 3ds Max gamma map around the texture
// it corrects) stands for the first of them.
const qvnfbx::FileTexture& wrappedFileTexture(const qvnfbx::FileTexture& texture)
{
    for (const qvnfbx::Texture::Source& source : texture.sources)
        if (source.texture && source.texture->kind() == qvnfbx::Texture::Kind::File)
            return *static_cast<const qvnfbx::FileTexture*>(source.texture);
    return texture;
}

bool namesAFile(const qvnfbx::FileTexture& texture)
{
    return !texture.fileName.empty() || !texture.relativeFileName.empty() || texture.hasContent();
}

// The file texture a 3ds Max map property names: its first connected file texture, else the
// last named file layer of its first layered texture. A "_map_on" switch that is false
// disables the map. Solid-colour layers (file layers without a file) give, when asked for, the
// colour of a modulating layer to value and, for the "cutout" map, one minus the first
// component of a layer of blend mode 21 to cutoff.
const qvnfbx::FileTexture* findMaxMapTexture(const MaterialProperties& properties, const std::string& block,
                                             const std::string& baseName, MaterialValue* value = nullptr,
                                             double* cutoff = nullptr)
{
    const std::string map = block + "|" + baseName + "_map";
    if (!properties.has(map))
        return nullptr;
    if (const std::optional<bool> on = properties.flag(map + "_on"); on && !*on)
        return nullptr;
    const qvnfbx::Material& material = properties.material();
    if (const qvnfbx::FileTexture* file = material.firstFileTexture(map))
        return &wrappedFileTexture(*file);
    const qvnfbx::LayeredTexture* layered = material.firstLayeredTexture(map);
    if (!layered)
        return nullptr;
    const qvnfbx::FileTexture* candidate = nullptr;
    for (const qvnfbx::LayeredTexture::TextureLayer& layer : layered->layers) {
        if (!layer.texture || layer.texture->kind() != qvnfbx::Texture::Kind::File)
            continue;
        const auto* file = &wrappedFileTexture(*static_cast<const qvnfbx::FileTexture*>(layer.texture));
        if (namesAFile(*file)) {
            candidate = file;
        } else if (value && layer.blendMode == qvnfbx::kBlendModulate) {
            readSolidColor(*file, *value);
        } else if (cutoff && baseName == "cutout" && layer.blendMode == qvnfbx::kBlendHardmix) {
            MaterialValue colour(0, 0, 0, 0);
            readSolidColor(*file, colour);
            *cutoff = 1.0 - colour[0];
        }
    }
    return candidate ? &wrappedFileTexture(*candidate) : nullptr;
}

// One slot of a 3ds Max material from its map (with a modulating solid colour) and its plain
// property; true when it set something on the material.
bool importMaxProperty(const MaterialProperties& properties, const std::string& block, AttributeSlot slot,
                       const std::string& mapName, const std::string& plainName, bool onlyWhenDifferent,
                       MaterialTarget& target, FbxMaterialFallback& fallback)
{
    bool set = false;
    const MaterialValue defaultValue = target.material.defaultValue(slot);
    if (!mapName.empty()) {
        MaterialValue solid = defaultValue;
        const qvnfbx::FileTexture* texture = findMaxMapTexture(properties, block, mapName, &solid);
        if (texture)
            set = importTexture(*texture, slot, target.index, target.walk).has_value();
        if (!(solid == defaultValue)) {
            target.material.setValue(slot, solid);
            set = true;
            if (texture)
                return set;
        } else if (texture) {
            target.material.setValue(slot, MaterialValue(1, 1, 1, 1));
            return set;
        }
    }
    if (plainName.empty() || !properties.has(block + "|" + plainName))
        return set;
    MaterialValue value = defaultValue;
    properties.load(block + "|" + plainName, value);
    fallback.slotValues[slot] = value;
    if (!set && (!onlyWhenDifferent || !(value == defaultValue))) {
        target.material.setValue(slot, value);
        set = true;
    }
    return set;
}

// A plain property set on the material when it differs from the slot's default.
void setPlainUnlessDefault(const MaterialProperties& properties, const std::string& name, AttributeSlot slot,
                           double scale, MaterialTarget& target)
{
    if (!properties.has(name))
        return;
    const MaterialValue defaultValue = target.material.defaultValue(slot);
    MaterialValue value = defaultValue;
    if (!properties.load(name, value))
        return;
    value[0] *= scale;
    if (!(value == defaultValue))
        target.material.setValue(slot, value);
}

// The file was saved by 3ds Max 2021 or later, which stores roughness as it is meant.
bool savedByNewerMax(const FbxImportContext& context)
{
    if (context.applicationName != "3ds Max")
        return false;
    int version = 0;
    const std::string& text = context.applicationVersion;
    const char* begin = text.data() + (!text.empty() && text[0] == '+' ? 1 : 0);
    const auto [end, error] = std::from_chars(begin, text.data() + text.size(), version);
    return error == std::errc() && end == text.data() + text.size() && version >= 2021;
}

void invertFallbackRoughness(const MaterialProperties& properties, const std::string& flagName, AttributeSlot slot,
                             bool newerMax, FbxMaterialFallback& fallback)
{
    if (newerMax || !properties.flag(flagName).value_or(false))
        return;
    MaterialValue& value = fallback.slotValues[slot];
    value[0] = 1.0 - value[0];
}

// The material's own "Opacity" property when it lies in [0, 1].
std::optional<double> ownOpacity(const MaterialProperties& properties)
{
    if (!properties.material().properties.findOwn("Opacity"))
        return std::nullopt;
    const std::optional<double> opacity = properties.number("Opacity");
    if (!opacity || !(*opacity >= 0 && *opacity <= 1))
        return std::nullopt;
    return opacity;
}

void convertMaxPhysicalMaterial(const MaterialProperties& properties, const std::string& block, bool mainVariant,
                                MaterialTarget& target, FbxMaterialFallback& fallback)
{
    qvnmat::GLTFMaterial& material = target.material;
    const std::string at = block + "|";

    // Base colour: the map, then the plain colour as the fallback's and, without a map, the
    // material's.
    bool baseSet = false;
    const MaterialValue baseDefault = material.defaultValue(AttributeSlot::BaseColor);
    MaterialValue modulate = baseDefault;
    if (const qvnfbx::FileTexture* map = findMaxMapTexture(properties, block, "base_color", &modulate))
        baseSet = importTexture(*map, AttributeSlot::BaseColor, target.index, target.walk).has_value();
    if (!(modulate == baseDefault)) {
        material.setValue(AttributeSlot::BaseColor, modulate);
        baseSet = true;
    }
    const std::string basePlain = at + (mainVariant ? "basecolor" : "base_color");
    if (const auto colour = properties.material().double4(basePlain)) {
        const double c[4] = {colour->x, colour->y, colour->z, colour->w};
        if (std::all_of(c, c + 4, [](double v) { return v >= 0 && v <= 1; })) {
            const MaterialValue value(c[0], c[1], c[2], baseDefault[3]);
            fallback.slotValues[AttributeSlot::BaseColor] = value;
            if (!baseSet)
                material.setValue(AttributeSlot::BaseColor, value);
        }
    }

    // Cutout: a map makes the alpha blended, or masked at the cutoff a blend-mode-21 solid
    // layer gives; a modulating solid layer scales the opacity.
    MaterialValue opacityScale(1, 0, 0, 0);
    double cutoff = -1;
    if (const qvnfbx::FileTexture* cutout = findMaxMapTexture(properties, block, "cutout", &opacityScale, &cutoff)) {
        if (importTexture(*cutout, AttributeSlot::Opacity, target.index, target.walk)) {
            if (opacityScale[0] != 1.0) {
                const MaterialValue* current = material.getValue(AttributeSlot::Opacity);
                MaterialValue opacity = current ? *current : material.defaultValue(AttributeSlot::Opacity);
                opacity[3] = opacityScale[0];
                material.setValue(AttributeSlot::Opacity, opacity);
            }
            if (cutoff >= 0) {
                material.alphaMode = qvnmat::MASK;
                material.alphaCutoff = cutoff;
            } else {
                material.alphaMode = qvnmat::BLEND;
            }
        }
    } else if (const std::optional<double> opacity = ownOpacity(properties); opacity && *opacity < 1.0) {
        // Without a cutout map the standard "Opacity" beside the block is the base colour's alpha.
        const MaterialValue* current = material.getValue(AttributeSlot::BaseColor);
        MaterialValue colour = current ? *current : baseDefault;
        colour[3] = *opacity;
        material.setValue(AttributeSlot::BaseColor, colour);
        material.alphaMode = qvnmat::BLEND;
    }

    importMaxProperty(properties, block, AttributeSlot::Transmission, "transparency", "transparency", true, target,
                      fallback);
    setPlainUnlessDefault(properties, at + "trans_ior", AttributeSlot::IOR, 1.0, target);
    setPlainUnlessDefault(properties, at + "trans_color", AttributeSlot::AttenuationColor, 1.0, target);
    setPlainUnlessDefault(properties, at + "trans_depth", AttributeSlot::AttenuationDistance, 0.0254, target);
    if (const std::optional<bool> thin = properties.flag(at + "thin_walled"); thin && !*thin)
        material.setValue(AttributeSlot::Thickness, MaterialValue(1, 0, 0, 0));
    if (!baseSet && !material.getValue(AttributeSlot::BaseColor)) {
        if (const qvnfbx::FileTexture* map = findMaxMapTexture(properties, block, "trans_color"))
            importTexture(*map, AttributeSlot::BaseColor, target.index, target.walk);
    }

    const bool newerMax = savedByNewerMax(*target.walk.context);
    importMaxProperty(properties, block, AttributeSlot::Metallic, "metalness", "metalness", false, target, fallback);
    importMaxProperty(properties, block, AttributeSlot::Roughness, "roughness", "roughness", false, target, fallback);
    invertFallbackRoughness(properties, at + "roughness_inv", AttributeSlot::Roughness, newerMax, fallback);

    // Emission: a weight of 0.001 or less drops every emissive setting.
    const std::optional<double> emission = properties.number(at + "emission");
    const double e = emission.value_or(1.0);
    if (!emission || e > 0.001) {
        const bool set = importMaxProperty(properties, block, AttributeSlot::Emissive, "emit_color", "emit_color", true,
                                           target, fallback);
        if (MaterialValue* value = material.getValue(AttributeSlot::Emissive); value && e != 1.0) {
            for (std::size_t k = 0; k < 3; ++k)
                (*value)[k] *= e;
        } else if (!value && set) {
            material.setValue(AttributeSlot::Emissive,
                              MaterialValue(e, e, e, material.defaultValue(AttributeSlot::Emissive)[3]));
        }
    }

    if (const qvnfbx::FileTexture* normal = findMaxMapTexture(properties, block, mainVariant ? "norm" : "bump"))
        importTexture(*normal, AttributeSlot::TSNormal, target.index, target.walk);

    importMaxProperty(properties, block, AttributeSlot::Clearcoat, "coat", "coating", true, target, fallback);
    importMaxProperty(properties, block, AttributeSlot::ClearcoatRoughness, "coat_rough", "coat_roughness", true,
                      target, fallback);
    invertFallbackRoughness(properties, at + "coat_roughness_inv", AttributeSlot::ClearcoatRoughness, newerMax,
                            fallback);
    importMaxProperty(properties, block, AttributeSlot::SheenColor, "sheen_color", "sheen_color", true, target,
                      fallback);
    // Our own writer names the sheen roughness map "sheen_rough_map"; older files double the
    // suffix.
    const bool sheenMap = findMaxMapTexture(properties, block, "sheen_rough") != nullptr;
    importMaxProperty(properties, block, AttributeSlot::SheenRoughness, sheenMap ? "sheen_rough" : "sheen_rough_map",
                      "sheen_roughness", true, target, fallback);
    if (const qvnfbx::FileTexture* occlusion = findMaxMapTexture(properties, block, "diff_rough"))
        importTexture(*occlusion, AttributeSlot::Occlusion, target.index, target.walk);
}

// The Maya material's "TEX_<name>_map" texture unless its "use_<name>_map" switch is false.
const qvnfbx::FileTexture* findMayaMapTexture(const MaterialProperties& properties, const std::string& name)
{
    const std::string map = "Maya|TEX_" + name + "_map";
    if (!properties.has(map))
        return nullptr;
    if (const std::optional<bool> use = properties.flag("Maya|use_" + name + "_map"); use && !*use)
        return nullptr;
    return properties.material().firstFileTexture(map);
}

bool convertMayaMaterial(const MaterialProperties& properties, MaterialTarget& target)
{
    bool handled = false;
    auto importMap = [&](const char* name, AttributeSlot slot) {
        if (const qvnfbx::FileTexture* texture = findMayaMapTexture(properties, name)) {
            importTexture(*texture, slot, target.index, target.walk);
            handled = true;
            return true;
        }
        return false;
    };
    auto importScalar = [&](const char* name, AttributeSlot slot) {
        if (importMap(name, slot))
            return;
        if (const std::optional<double> value = properties.number(std::string("Maya|") + name)) {
            MaterialValue stored = target.material.getValue(slot) ? *target.material.getValue(slot) : MaterialValue{};
            stored[0] = *value;
            target.material.setValue(slot, stored);
            handled = true;
        }
    };
    importMap("color", AttributeSlot::BaseColor);
    importScalar("metallic", AttributeSlot::Metallic);
    importScalar("roughness", AttributeSlot::Roughness);
    if (const std::optional<double> intensity = properties.number("Maya|emissive_intensity")) {
        handled = true;
        if (*intensity > 0.001)
            importMap("emissive", AttributeSlot::Emissive);
    }
    importMap("normal", AttributeSlot::TSNormal);
    return handled;
}

void reportUnsupportedMaterial(const qvnfbx::Material& material)
{
    qvn::logWarning(1) << "Material '" << material.name << "' is not supported. Shading model: '"
                       << material.shadingModel << "'." << std::endl;
    static const char* const kImplementations[] = {
        "ImplementationHLSL", "ImplementationCGFX", "ImplementationMentalRay", "ImplementationPreview",
        "ImplementationSFX",  "ImplementationNone", "ImplementaitonOGS",
    };
    for (const char* name : kImplementations) {
        if (const qvnfbx::Implementation* implementation = material.implementation(name)) {
            qvn::logInfo(3) << "Implementation: " << implementation->language << std::endl;
            return;
        }
    }
}

// A material that carries its alpha cutoff in our user property is masked at it; a value
// outside [0, 1] is ignored.
void readAlphaCutoff(const MaterialProperties& properties, qvnmat::GLTFMaterial& material)
{
    if (!properties.material().properties.findOwn(kAlphaCutoffProperty))
        return;
    const std::optional<double> cutoff = properties.number(kAlphaCutoffProperty);
    if (!cutoff || !(*cutoff >= 0 && *cutoff <= 1))
        return;
    material.alphaMode = qvnmat::MASK;
    material.alphaCutoff = *cutoff;
}

// Converts the material's properties into a new material group of the asset.
void convertMaterialProperties(const qvnfbx::Material& material, FbxSceneWalk& walk)
{
    auto gltf = std::make_shared<qvnmat::GLTFMaterial>();
    const std::int32_t index =
        walk.asset->addMaterialGroup(std::make_shared<qvnmat::MaterialGroup>(std::shared_ptr<qvnmat::IMaterial>(gltf)));
    walk.materialIndices[&material] = index;
    gltf->setName(material.name);
    MaterialTarget target{*gltf, index, walk};
    const MaterialProperties properties(material);
    if (material.isLambert()) {
        convertLambertMaterial(properties, target);
        readAlphaCutoff(properties, *gltf);
        gltf->setDoubleSided(true);
        return;
    }
    bool handled = false;
    if (properties.has("3dsMax")) {
        FbxMaterialFallback& fallback = walk.fallbacks[gltf.get()];
        if (properties.has("3dsMax|Parameters")) {
            convertMaxPhysicalMaterial(properties, "3dsMax|Parameters", false, target, fallback);
            handled = true;
        } else if (properties.has("3dsMax|main")) {
            convertMaxPhysicalMaterial(properties, "3dsMax|main", true, target, fallback);
            handled = true;
        }
    }
    if (!handled && properties.has("Maya"))
        handled = convertMayaMaterial(properties, target);
    readAlphaCutoff(properties, *gltf);
    gltf->setDoubleSided(true);
    if (!handled)
        reportUnsupportedMaterial(material);
}

// A file texture connected to a material that the conversion never read (a property it maps to
// no slot, a damaged property name) is left out: told once per texture and material.
void warnUnreadTextures(const qvnfbx::Material& material, const FbxSceneWalk& walk)
{
    std::set<const qvnfbx::Texture*> told;
    for (const qvnfbx::Material::Source& source : material.sources) {
        const auto* file = dynamic_cast<const qvnfbx::FileTexture*>(source.texture);
        // A map around a texture (a 3ds Max gamma map) is read when the texture inside it is.
        if (!file || walk.readTextures.count(file) != 0 || walk.readTextures.count(&wrappedFileTexture(*file)) != 0 ||
            !told.insert(file).second)
            continue;
        const std::string named = file->fileName.empty() ? file->relativeFileName : file->fileName;
        qvn::logWarning(1) << "Skipping texture '" << (named.empty() ? file->name : named) << "' of material '"
                           << material.name << "': its property '" << source.property << "' is not one the reader maps."
                           << std::endl;
    }
}

} // namespace

void convertMaterial(const qvnfbx::Material& material, FbxSceneWalk& walk)
{
    if (walk.materialIndices.count(&material))
        return;
    convertMaterialProperties(material, walk);
    warnUnreadTextures(material, walk);
}

} // namespace qvnx
