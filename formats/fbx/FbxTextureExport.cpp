#include "asset/Asset.h"
#include "core/Log.h"
#include "formats/fbx/FbxExport.h"
#include "formats/fbx/FbxExportSlots.h"
#include "formats/fbx/sdk/FbxPropertyTypes.h"
#include "image/ChannelOps.h"
#include "image/ImageSizes.h"
#include "image/texturefiles/TextureWriter.h"
#include "material/SlotMaterial.h"
#include "material/TextureNaming.h"
#include "settings/FormatExportSettings.h"

#include <exception>
#include <map>
#include <numbers>
#include <optional>
#include <ostream>

namespace qvnx {

namespace {

using qvnmat::AttributeSlot;

// Where the files of an export go, and the path a texture object records for a written file:
// in the temporary folder by its full path for a binary file (the layer embeds the content
// and keeps only the base name), beside the FBX file by its name alone otherwise.
class TextureFolder {
public:
    explicit TextureFolder(FbxExportContext& context) : context_(context) {}

    std::string path() const
    {
        return context_.temporaryFolder ? context_.temporaryFolder->filePath() : context_.outputFolder;
    }

    // The recorded path of a written file; a temporary file is remembered for deletion.
    std::optional<std::string> recordedPath(const std::string& writtenName) const
    {
        if (!context_.temporaryFolder)
            return writtenName;
        try {
            return context_.temporaryFolder->filePath(writtenName);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }

private:
    FbxExportContext& context_;
};

// The paths recorded in the file pass: per texture instance and per source image, and the
// cutout file of a base colour with alpha by its source image.
struct WrittenTextures {
    std::map<const qvnmat::TextureInstance*, std::string> byInstance;
    std::map<const qvnmat::TextureImage*, std::string> byImage;
    std::map<const qvnmat::TextureImage*, std::string> cutoutByImage;
};

void reportUnwritable(const std::string& baseName)
{
    qvn::logError(1) << "Could not write file '" << baseName << "'" << std::endl;
}

// Writes one image. A scalar texture taken from a channel of a larger image is written from
// its decoded pixels, so that the whole source file is never copied unchanged.
bool writeFbxTexture(const std::shared_ptr<qvnmat::TextureImage>& image, qvnmat::ExportTextureType type,
                     image::ImageEncoding encoding, const std::string& baseName, const std::string& folder,
                     const image::TextureExportOptions& options, std::string& writtenName)
{
    const image::TextureTarget target{encoding, type, baseName};
    image::TextureWriteReport report;
    const bool scalar =
        type == qvnmat::ExportMetallic || type == qvnmat::ExportRoughness || type == qvnmat::ExportOcclusion;
    const bool written = scalar && image->getChannelMask() != 1
                             ? image::writeImageFile(folder, image->getImage(), target, options, &report)
                             : image::writeTextureFile(folder, image, target, options, &report);
    if (!written || report.fileName.empty()) {
        reportUnwritable(baseName);
        return false;
    }
    writtenName = report.fileName;
    return true;
}

// The colour of a base colour with alpha under the base name, and its alpha as a separate
// one-channel file under the cutout name. True only when both were written.
bool writeFbxCutoutTexture(qvnmat::Texture& texture, qvnmat::ExportTextureType type, image::ImageEncoding encoding,
                           const std::string& baseName, const std::string& folder,
                           const image::TextureExportOptions& options, std::string& writtenName,
                           std::string& cutoutName)
{
    const std::shared_ptr<qvnmat::TextureImage> alpha = image::extractChannel(*texture.image, 3);
    if (!alpha)
        return false;
    const qvnmat::Image& source = texture.image->getImage();
    const std::shared_ptr<qvnmat::Texture> color = qvnmat::makeTexture(source.width, source.height, qvnmat::RGB8);
    qvnmat::Image& colorPixels = color->image->getImage();
    colorPixels.rowOrder = source.rowOrder;
    colorPixels.colorSpace = source.colorSpace;
    qvnmat::Image::copyChannels(source, colorPixels, 3);
    const bool colorWritten = writeFbxTexture(color->image, type, encoding, baseName, folder, options, writtenName);
    const bool cutoutWritten =
        writeFbxTexture(alpha, type, encoding, cutoutFileName(baseName), folder, options, cutoutName);
    return colorWritten && cutoutWritten;
}

// The texture to write for a slot: the normal map with the material's normal scale baked in,
// the slot's own texture otherwise.
std::shared_ptr<qvnmat::Texture> textureToWrite(const qvnmat::SlotMaterial& material, const FbxTextureSlot& row,
                                                const qvnmat::TextureInstance& instance)
{
    if (row.slot == qvnmat::TSNormal)
        return material.getNormalTextureScaled(qvnmat::TSNormal, 1.0, false);
    return instance.texture;
}

// The file of one slot of a material, unless its instance or its image already has one.
void writeSlotFile(const std::shared_ptr<qvnmat::SlotMaterial>& shared, std::uint64_t materialIndex,
                   const FbxTextureSlot& row, const settings::S3dsMaxPhysicalMaterial& settings,
                   FbxExportContext& context, WrittenTextures& written)
{
    const qvnmat::SlotMaterial& material = *shared;
    const std::shared_ptr<qvnmat::TextureInstance> instance = material.getTextureInstance(row.slot);
    if (!instance || !instance->texture || !instance->texture->image || written.byInstance.count(instance.get()))
        return;
    const qvnmat::TextureImage* sourceImage = instance->texture->image.get();
    if (const auto same = written.byImage.find(sourceImage); same != written.byImage.end()) {
        written.byInstance[instance.get()] = same->second;
        return;
    }
    const std::shared_ptr<qvnmat::Texture> texture = textureToWrite(material, row, *instance);
    if (!texture || !texture->image)
        return;
    const int maxSide = textureResolutionFor(row.type, settings.maxTextureResolution);
    const std::shared_ptr<qvnmat::Texture> limited =
        image::limitTextureResolution(texture, static_cast<std::uint64_t>(std::max(maxSide, 1)));
    if (!limited || !limited->image)
        return;

    qvnmat::TextureNamingRequest naming;
    naming.material = shared;
    naming.materialIndex = materialIndex;
    naming.texture = instance->texture.get();
    naming.textureType = row.type;
    naming.keepImageName = context.encoderOptions.preserveTextureFilenames;
    const std::string baseName = qvnmat::getTextureBaseName(naming);

    const bool hasAlpha = limited->image->hasAlpha(true);
    const image::ImageEncoding encoding =
        image::toImageEncoding(textureFormatFor(row.type, settings.textureFormat),
                               hasAlpha ? image::ImageEncoding::kPng : image::ImageEncoding::kJpeg);
    const TextureFolder folder(context);
    std::string writtenName, cutoutName;
    const bool withCutout = row.slot == qvnmat::BaseColor && hasAlpha;
    const bool ok = withCutout ? writeFbxCutoutTexture(*limited, row.type, encoding, baseName, folder.path(),
                                                       context.encoderOptions, writtenName, cutoutName)
                               : writeFbxTexture(limited->image, row.type, encoding, baseName, folder.path(),
                                                 context.encoderOptions, writtenName);
    // Every file written is recorded, also when its companion failed, so that a temporary
    // file goes with its folder.
    const std::optional<std::string> path =
        writtenName.empty() ? std::optional<std::string>() : folder.recordedPath(writtenName);
    const std::optional<std::string> cutoutPath =
        cutoutName.empty() ? std::optional<std::string>() : folder.recordedPath(cutoutName);
    if (!ok)
        return;
    if (!path || (withCutout && !cutoutPath)) {
        reportUnwritable(baseName);
        return;
    }
    written.byInstance[instance.get()] = *path;
    written.byImage[sourceImage] = *path;
    if (cutoutPath)
        written.cutoutByImage[sourceImage] = *cutoutPath;
}

// The texture objects of one slot: the slot's map and, for the base colour of a material
// that is not opaque and whose image has alpha, the cutout map of its cutout file.
void createSlotTextures(const qvnmat::SlotMaterial& material, const FbxTextureSlot& row, FbxExportContext& context,
                        const WrittenTextures& written)
{
    const std::shared_ptr<qvnmat::TextureInstance> instance = material.getTextureInstance(row.slot);
    if (!instance)
        return;
    const auto path = written.byInstance.find(instance.get());
    if (path == written.byInstance.end() || context.textures.count(instance.get()))
        return;
    std::map<std::string, qvnfbx::Texture*>& objects = context.textures[instance.get()];
    const std::int32_t uvSet = instance->getEffectiveTexCoord();
    objects[row.textureName] =
        createFbxFileTexture(*context.scene, row.textureName, path->second, instance->transform, uvSet);
    if (row.slot != qvnmat::BaseColor || material.isOpaque())
        return;
    const qvnmat::TextureImage* sourceImage = instance->texture ? instance->texture->image.get() : nullptr;
    const auto cutout = written.cutoutByImage.find(sourceImage);
    if (cutout == written.cutoutByImage.end() || !instance->texture->image->hasAlpha(true))
        return;
    objects["cutout_map"] =
        createFbxFileTexture(*context.scene, "cutout_map", cutout->second, instance->transform, uvSet);
}

} // namespace

std::string cutoutFileName(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    const std::size_t stem = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || dot < stem || dot == stem)
        return path + "_cutout";
    return path.substr(0, dot) + "_cutout" + path.substr(dot);
}

void markAs3dsMaxMap(qvnfbx::Texture& texture)
{
    using Kind = qvnfbx::MaterialPropertyKind;
    qvnfbx::addAnimatableProperty(texture.properties, "3dsMax", Kind::Compound);
    // The class ids are plain integers in files written by 3ds Max.
    const auto classId = [&](const char* name, std::int32_t value) {
        texture.properties.set(
            qvnfbx::typedProperty(name, qvnfbx::PropertyType::Int, qvnfbx::kFlagAnimatable, {value}));
    };
    classId("3dsMax|ClassIDa", 0x139f22c6);
    classId("3dsMax|ClassIDb", 0x13f6a914);
    classId("3dsMax|SuperClassID", 3088);
    qvnfbx::addAnimatableProperty(texture.properties, "3dsMax|params", Kind::Compound);
}

void addMapParameter(qvnfbx::Texture& texture, const std::string& name, qvnfbx::MaterialPropertyKind kind,
                     std::vector<qvnfbx::Value> values)
{
    qvnfbx::addAnimatableProperty(texture.properties, "3dsMax|params|" + name, kind, std::move(values));
}

qvnfbx::Texture* createFbxFileTexture(qvnfbx::Scene& scene, const std::string& name, const std::string& path,
                                      const qvnmat::TextureTransform& transform, std::int32_t uvSet)
{
    qvnfbx::FileTexture* texture = scene.createFileTexture(name);
    texture->fileName = path;
    texture->relativeFileName = path;
    texture->uvSet = uvSetName(uvSet);
    texture->translation = {transform.offset[0], transform.offset[1], 0};
    // The transform holds radians; FBX rotation properties hold degrees.
    texture->rotation = {0, 0, transform.rotation * 180.0 / std::numbers::pi};
    texture->scaling = {transform.scale[0], transform.scale[1], 1};
    texture->properties.set(qvnfbx::standardProperty("TextureTypeUse", {std::int32_t{0}}));
    texture->properties.set(qvnfbx::standardProperty("UVSwap", {std::int32_t{0}}));
    return texture;
}

void exportFbxTextures(Asset& asset, FbxExportContext& context, const settings::SFbxExport& fbxExportSettings)
{
    const std::vector<std::shared_ptr<qvnmat::SlotMaterial>> materials = exportedMaterials(asset);
    const settings::S3dsMaxPhysicalMaterial& settings = fbxExportSettings._3dsMaxPhysicalMaterial;
    WrittenTextures written;
    for (std::size_t i = 0; i < materials.size(); ++i) {
        for (const FbxTextureSlot& row : kFbxTextureSlots)
            writeSlotFile(materials[i], i, row, settings, context, written);
    }
    for (const std::shared_ptr<qvnmat::SlotMaterial>& material : materials) {
        for (const FbxTextureSlot& row : kFbxTextureSlots)
            createSlotTextures(*material, row, context, written);
    }
}

} // namespace qvnx
