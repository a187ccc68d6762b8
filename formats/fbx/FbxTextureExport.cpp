#include "asset/Asset.h"
#include "core/Log.h"
#include "formats/fbx/FbxExport.h"
#include "formats/fbx/FbxExportSlots.h"
#include "formats/fbx/sdk/FbxPropertyTypes.h"
#include "image/ChannelOps.h"
#include "image/ImageFills.h"
#include "image/ImageSizes.h"
#include "image/texturefiles/TextureWriter.h"
#include "material/SlotMaterial.h"
#include "material/TextureNaming.h"
#include "settings/FormatExportSettings.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <exception>
#include <map>
#include <numbers>
#include <optional>
#include <ostream>
#include <set>
#include <tuple>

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

// What one written file holds: a part of an image (all of it, or the colour or the alpha of a
// base colour with alpha), the factor multiplied into each of its channels (in linear light for
// a colour slot), the cutoff its channels are thresholded at (below 0: none) and the normal
// scale a normal map is converted from. Equal contents share one file.
struct FileContent {
    enum Part { kWhole, kColor, kAlpha };

    const qvnmat::TextureImage* image = nullptr;
    Part part = kWhole;
    std::array<double, 4> factor{1, 1, 1, 1};
    bool linearLight = false;
    double cutoff = -1;
    double normalScale = 1;

    bool operator<(const FileContent& other) const
    {
        return std::tie(image, part, factor, linearLight, cutoff, normalScale) <
               std::tie(other.image, other.part, other.factor, other.linearLight, other.cutoff, other.normalScale);
    }
    bool changesPixels() const
    {
        return cutoff >= 0 || std::any_of(factor.begin(), factor.end(), [](double f) { return f != 1.0; });
    }
};

// The files of one textured slot: its map and, for a base colour with alpha, the cutout file.
struct SlotFiles {
    std::string path;
    std::string cutoutPath;
};

using SlotKey = std::pair<const qvnmat::SlotMaterial*, AttributeSlot>;

// The paths recorded in the file pass: per written content and per textured slot, and the
// base names taken.
struct WrittenTextures {
    std::map<FileContent, std::string> byContent;
    std::map<SlotKey, SlotFiles> bySlot;
    std::set<std::string> names;
};

void reportUnwritable(const std::string& baseName)
{
    qvn::logError(1) << "Could not write file '" << baseName << "'" << std::endl;
}

// The base name, or with "_2", "_3" … the first one no other file of the export has taken
// (letter case aside, as some file systems ignore it).
std::string unusedBaseName(const std::string& baseName, std::set<std::string>& taken)
{
    const auto lower = [](std::string name) {
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return name;
    };
    std::string name = baseName;
    for (int n = 2; !taken.insert(lower(name)).second; ++n)
        name = baseName + "_" + std::to_string(n);
    return name;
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

// The factor of each channel of a slot's written file: the slot's value over its components,
// a one-component value in every colour channel; alpha keeps 1. A component that is not a
// number counts as 1, a negative one as 0.
std::array<double, 4> slotFactor(const qvnmat::SlotMaterial& material, AttributeSlot slot)
{
    std::array<double, 4> factor{1, 1, 1, 1};
    const qvnmat::MaterialValue* value = material.getValue(slot);
    if (!value || slot == qvnmat::TSNormal)
        return factor;
    const int components = material.componentCount(slot);
    for (std::size_t k = 0; k < 3; ++k) {
        if (components != 1 && static_cast<int>(k) >= components)
            break;
        const double v = (*value)[components == 1 ? 0 : k];
        factor[k] = std::isnan(v) ? 1.0 : std::max(v, 0.0);
    }
    return factor;
}

// The image with the content's factor multiplied in and, with a cutoff, every channel set to
// 1 where the product reaches it and to 0 elsewhere; the image itself when nothing changes.
std::shared_ptr<qvnmat::TextureImage> applyContent(const std::shared_ptr<qvnmat::TextureImage>& image,
                                                   const FileContent& content)
{
    if (!content.changesPixels())
        return image;
    const qvnmat::Image& source = image->getImage();
    const std::array<double, 4>& f = content.factor;
    std::shared_ptr<qvnmat::TextureImage> result;
    if (content.cutoff < 0) {
        result = image::multiplyImageByColor(source, f[0], f[1], f[2], f[3], content.linearLight);
    } else {
        result = std::make_shared<qvnmat::TextureImage>(source.width, source.height,
                                                        static_cast<qvnmat::PixelType>(source.pixelType),
                                                        qvnmat::TextureImage::kTypeMask);
        const int channels = qvnmat::channelCountOf(source.pixelType);
        for (std::uint64_t i = 0; i < source.width * source.height; ++i) {
            std::array<double, 4> texel = source.getPixel(i);
            for (int c = 0; c < channels; ++c) {
                const std::size_t k = static_cast<std::size_t>(c);
                texel[k] = texel[k] * f[k] >= content.cutoff ? 1.0 : 0.0;
            }
            result->getImage().setPlainPixel(texel, i);
        }
    }
    result->setColorSpace(source.colorSpace);
    return result;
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

// The part of the image a content names: the image itself, its colour as RGB8 or its alpha as
// R8 (empty when it has none).
std::shared_ptr<qvnmat::TextureImage> partOf(qvnmat::TextureImage& image, FileContent::Part part)
{
    if (part == FileContent::kAlpha)
        return image::extractChannel(image, 3);
    const qvnmat::Image& source = image.getImage();
    const std::shared_ptr<qvnmat::Texture> color = qvnmat::makeTexture(source.width, source.height, qvnmat::RGB8);
    qvnmat::Image& colorPixels = color->image->getImage();
    colorPixels.rowOrder = source.rowOrder;
    colorPixels.colorSpace = source.colorSpace;
    qvnmat::Image::copyChannels(source, colorPixels, 3);
    return color->image;
}

// Writes the files of the textured slots of one export: each content once, under the name of
// the first slot that needs it.
class SlotFileWriter {
public:
    SlotFileWriter(FbxExportContext& context, const settings::S3dsMaxPhysicalMaterial& settings,
                   WrittenTextures& written)
        : context_(context), settings_(settings), written_(written), folder_(context)
    {
    }

    // The files of one slot of a material, unless its instance is on an earlier slot of the
    // material too (that slot's maps stand for both).
    void write(const std::shared_ptr<qvnmat::SlotMaterial>& shared, std::uint64_t materialIndex,
               const FbxTextureSlot& row)
    {
        const qvnmat::SlotMaterial& material = *shared;
        const std::shared_ptr<qvnmat::TextureInstance> instance = material.getTextureInstance(row.slot);
        if (!instance || !instance->texture || !instance->texture->image ||
            !instances_.insert({&material, instance.get()}).second)
            return;
        FileContent content;
        content.image = instance->texture->image.get();
        content.factor = slotFactor(material, row.slot);
        content.linearLight = qvnmat::isColorSlot(row.slot);
        if (row.slot == qvnmat::Opacity) {
            content.factor = {1, 1, 1, 1};
            content.factor[0] = content.factor[1] = content.factor[2] = factorOfAlpha(material);
            content.cutoff = maskCutoff(material);
        }
        if (row.slot == qvnmat::TSNormal)
            content.normalScale = material.getNormalScale(qvnmat::TSNormal);
        if (!content.changesPixels())
            content.linearLight = false;

        qvnmat::TextureNamingRequest naming;
        naming.material = shared;
        naming.materialIndex = materialIndex;
        naming.texture = instance->texture.get();
        naming.textureType = row.type;
        naming.keepImageName = context_.encoderOptions.preserveTextureFilenames;
        const std::string baseName = qvnmat::getTextureBaseName(naming);

        Source source{material, row, *instance, nullptr};
        SlotFiles files;
        const bool baseWithAlpha = row.slot == qvnmat::BaseColor && sourceHasAlpha(source);
        if (!baseWithAlpha) {
            const std::optional<std::string> path = file(content, source, baseName);
            if (!path)
                return;
            files.path = *path;
        } else {
            FileContent color = content;
            color.part = FileContent::kColor;
            FileContent alpha;
            alpha.image = content.image;
            alpha.part = FileContent::kAlpha;
            alpha.factor[0] = factorOfAlpha(material);
            alpha.cutoff = maskCutoff(material);
            // Both are tried, also when the first fails: every file written is recorded.
            const std::optional<std::string> colorPath = file(color, source, baseName);
            const std::optional<std::string> cutoutPath = file(alpha, source, cutoutFileName(baseName));
            if (!colorPath || !cutoutPath)
                return;
            files = {*colorPath, *cutoutPath};
        }
        written_.bySlot[{&material, row.slot}] = files;
    }

private:
    // The texture of a slot as it is written, made (resolution limit included) on first use.
    struct Source {
        const qvnmat::SlotMaterial& material;
        const FbxTextureSlot& row;
        const qvnmat::TextureInstance& instance;
        std::shared_ptr<qvnmat::Texture> limited;
    };

    static double factorOfAlpha(const qvnmat::SlotMaterial& material)
    {
        const double alpha = materialAlpha(material);
        return std::isnan(alpha) ? 1.0 : std::clamp(alpha, 0.0, 1.0);
    }

    std::shared_ptr<qvnmat::Texture> limitedTexture(Source& source) const
    {
        if (source.limited)
            return source.limited;
        const std::shared_ptr<qvnmat::Texture> texture = textureToWrite(source.material, source.row, source.instance);
        if (!texture || !texture->image)
            return nullptr;
        const int maxSide = textureResolutionFor(source.row.type, settings_.maxTextureResolution);
        source.limited = image::limitTextureResolution(texture, static_cast<std::uint64_t>(std::max(maxSide, 1)));
        if (source.limited && !source.limited->image)
            source.limited = nullptr;
        return source.limited;
    }

    // Whether the texture as written has alpha, asked once per image.
    bool sourceHasAlpha(Source& source)
    {
        const qvnmat::TextureImage* image = source.instance.texture->image.get();
        if (const auto known = hasAlpha_.find(image); known != hasAlpha_.end())
            return known->second;
        const std::shared_ptr<qvnmat::Texture> texture = limitedTexture(source);
        return hasAlpha_[image] = texture && texture->image->hasAlpha(true);
    }

    // The recorded path of the file of a content: the one written before, or a new file.
    std::optional<std::string> file(const FileContent& content, Source& source, const std::string& baseName)
    {
        if (const auto same = written_.byContent.find(content); same != written_.byContent.end())
            return same->second;
        const std::shared_ptr<qvnmat::Texture> texture = limitedTexture(source);
        if (!texture)
            return std::nullopt;
        // The cutout file of a base colour is encoded as its colour is; a thresholded map is a
        // mask, which "auto" keeps lossless.
        const bool hasAlpha = texture->image->hasAlpha(true);
        const image::ImageEncoding encoding = image::toImageEncoding(
            textureFormatFor(source.row.type, settings_.textureFormat),
            hasAlpha || content.cutoff >= 0 ? image::ImageEncoding::kPng : image::ImageEncoding::kJpeg);
        std::shared_ptr<qvnmat::TextureImage> pixels = texture->image;
        if (content.part != FileContent::kWhole)
            pixels = partOf(*pixels, content.part);
        if (!pixels)
            return std::nullopt;
        const std::string name = unusedBaseName(baseName, written_.names);
        const std::array<double, 4>& f = content.factor;
        if (std::any_of(f.begin(), f.end(), [](double v) { return v > 1.0; }) &&
            qvnmat::sampleSizeOf(pixels->getImage().pixelType) != 4)
            qvn::logWarning(1) << "Texture '" << name << "': its factor above 1 is multiplied into the file, "
                               << "whose texels stop at 1." << std::endl;
        pixels = applyContent(pixels, content);
        std::string writtenName;
        if (!writeFbxTexture(pixels, source.row.type, encoding, name, folder_.path(), context_.encoderOptions,
                             writtenName))
            return std::nullopt;
        const std::optional<std::string> path = folder_.recordedPath(writtenName);
        if (!path) {
            reportUnwritable(name);
            return std::nullopt;
        }
        written_.byContent[content] = *path;
        return path;
    }

    FbxExportContext& context_;
    const settings::S3dsMaxPhysicalMaterial& settings_;
    WrittenTextures& written_;
    const TextureFolder folder_;
    std::set<std::pair<const qvnmat::SlotMaterial*, const qvnmat::TextureInstance*>> instances_;
    std::map<const qvnmat::TextureImage*, bool> hasAlpha_;
};

// The texture objects of one textured slot: its map and, for the base colour of a material
// that is not opaque and whose image has alpha, the cutout map of its cutout file. Slots of one
// instance with the same files share their objects.
using ObjectKey = std::tuple<const qvnmat::TextureInstance*, std::string, std::string>;

void createSlotTextures(const qvnmat::SlotMaterial& material, const FbxTextureSlot& row, FbxExportContext& context,
                        const WrittenTextures& written,
                        std::map<ObjectKey, std::map<std::string, qvnfbx::Texture*>>& objects)
{
    const auto files = written.bySlot.find({&material, row.slot});
    if (files == written.bySlot.end())
        return;
    const std::shared_ptr<qvnmat::TextureInstance> instance = material.getTextureInstance(row.slot);
    const bool cutout = row.slot == qvnmat::BaseColor && !material.isOpaque() && !files->second.cutoutPath.empty();
    const ObjectKey key{instance.get(), files->second.path, cutout ? files->second.cutoutPath : std::string()};
    std::map<std::string, qvnfbx::Texture*>& maps = objects[key];
    if (maps.empty()) {
        const std::int32_t uvSet = instance->getEffectiveTexCoord();
        maps[row.textureName] =
            createFbxFileTexture(*context.scene, row.textureName, files->second.path, instance->transform, uvSet);
        if (cutout)
            maps["cutout_map"] = createFbxFileTexture(*context.scene, "cutout_map", files->second.cutoutPath,
                                                      instance->transform, uvSet);
    }
    context.textures[{&material, row.slot}] = maps;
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
    SlotFileWriter files(context, settings, written);
    for (std::size_t i = 0; i < materials.size(); ++i) {
        for (const FbxTextureSlot& row : kFbxTextureSlots)
            files.write(materials[i], i, row);
    }
    std::map<ObjectKey, std::map<std::string, qvnfbx::Texture*>> objects;
    for (const std::shared_ptr<qvnmat::SlotMaterial>& material : materials) {
        for (const FbxTextureSlot& row : kFbxTextureSlots)
            createSlotTextures(*material, row, context, written, objects);
    }
}

} // namespace qvnx
