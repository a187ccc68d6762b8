// Writing the MTL material library of an OBJ export: one block per material group with the
// colour and physically based statements of its glTF material, and every texture written
// once into the texture folder through the shared texture writer.

#include "formats/ObjDetails.h"

#include "asset/Asset.h"
#include "core/Log.h"
#include "formats/DefaultBaseColor.h"
#include "image/ImageSizes.h"
#include "image/texturefiles/TextureWriter.h"
#include "material/AlphaEdits.h"
#include "material/GLTFMaterial.h"
#include "material/MaterialFactory.h"
#include "material/MaterialGroup.h"
#include "material/TextureNaming.h"
#include "settings/FormatExportSettings.h"

#include <fstream>
#include <optional>

namespace qvnx {

namespace {

using qvnmat::AttributeSlot;
using qvnmat::ExportTextureType;
// Keyed by the texture object, which the map also keeps alive.
using WrittenTextures = std::map<std::shared_ptr<qvnmat::Texture>, std::string>;

// The maximum resolution and the format of one texture kind: the kind's own member when the
// configuration gives it, else "default".
struct KindSettings {
    int maxResolution = 0;
    settings::ETextureFormat format = settings::ETextureFormat::kAuto;
};

template <class Resolutions, class Formats>
KindSettings kindSettings(const Resolutions& resolutions, const Formats& formats, int kind)
{
    const auto pick = [](const auto& member, const auto& fallback) { return member ? member->value : fallback.value; };
    KindSettings s;
    switch (kind) {
#define QVN_MTL_KIND(code, member)                                                                                     \
    case code:                                                                                                         \
        s.maxResolution = pick(resolutions.member, resolutions.default_);                                              \
        s.format = pick(formats.member, formats.default_);                                                             \
        return s;
        QVN_MTL_KIND(qvnmat::ExportNormal, normal)
        QVN_MTL_KIND(qvnmat::ExportBaseColor, baseColor)
        QVN_MTL_KIND(qvnmat::ExportDiffuse, diffuse)
        QVN_MTL_KIND(qvnmat::ExportEmissive, emissive)
        QVN_MTL_KIND(qvnmat::ExportSpecular, specular)
        QVN_MTL_KIND(qvnmat::ExportGlossiness, glossiness)
        QVN_MTL_KIND(qvnmat::ExportMetallic, metallic)
        QVN_MTL_KIND(qvnmat::ExportRoughness, roughness)
        QVN_MTL_KIND(qvnmat::ExportOcclusion, occlusion)
        QVN_MTL_KIND(qvnmat::ExportDisplacement, displacement)
#undef QVN_MTL_KIND
    default:
        s.maxResolution = resolutions.default_.value;
        s.format = formats.default_.value;
        return s;
    }
}

// "auto" gives PNG for an image with alpha and JPEG otherwise.
image::ImageEncoding encodingFor(settings::ETextureFormat format, const std::shared_ptr<qvnmat::TextureImage>& image)
{
    const bool alpha = image && image->hasAlpha(true);
    return image::toImageEncoding(format, alpha ? image::kEncodingPng : image::kEncodingJpeg);
}

// The texture lines of one material.
class MtlTextureContext {
public:
    MtlTextureContext(std::ostream& out, std::shared_ptr<qvnmat::GLTFMaterial> material, std::uint64_t materialIndex,
                      const std::string& folder, const settings::SObjExport& settings, WrittenTextures& written,
                      bool preserveTextureFilenames)
        : out_(out), material_(std::move(material)), materialIndex_(materialIndex), folder_(folder),
          settings_(settings), written_(written), preserveTextureFilenames_(preserveTextureFilenames)
    {
    }

    // Writes the texture of the kind and its statement line; false (no line) when the
    // material has none on the exported UV set or it is not written.
    bool writeSlotTexture(ExportTextureType kind, const char* key, bool& transformWarning,
                          const image::TextureExportOptions& options)
    {
        const std::shared_ptr<qvnmat::TextureInstance> instance = material_->getExportTexture(kind);
        if (!instance || !instance->texture || instance->getEffectiveTexCoord() != settings_.preferredUVChannel.value)
            return false;
        if (instance->hasTransform())
            transformWarning = true;
        if (writeKnown(instance->texture, key))
            return true;
        const KindSettings kindSetting =
            kindSettings(settings_.mtl.maxTextureResolution, settings_.mtl.textureFormat, kind);
        if (kindSetting.maxResolution <= 0)
            return false;

        std::shared_ptr<qvnmat::Texture> texture = instance->texture;
        if (kind == qvnmat::ExportNormal) {
            AttributeSlot slot = qvnmat::TSNormal;
            if (material_->findNormalTexture(slot))
                if (auto scaled = material_->getNormalTextureScaled(slot, 1.0, false))
                    texture = scaled;
        }
        texture = image::limitTextureResolution(texture, static_cast<std::uint64_t>(kindSetting.maxResolution));
        if (!texture || !texture->image)
            return false;

        image::TextureTarget target;
        target.encoding = encodingFor(kindSetting.format, texture->image);
        target.textureType = kind;
        target.name = baseName(instance->texture.get(), kind);
        image::TextureWriteReport report;
        const bool scalarKind =
            kind == qvnmat::ExportMetallic || kind == qvnmat::ExportRoughness || kind == qvnmat::ExportOcclusion;
        // A scalar taken from one channel of a larger image is written from its own pixels,
        // never as a copy of the whole source file.
        const bool ok = scalarKind && texture->image->getChannelMask() != 1
                            ? image::writeImageFile(folder_, texture->image->getImage(), target, options, &report)
                            : image::writeTextureFile(folder_, texture->image, target, options, &report);
        if (!ok)
            return false;
        record(instance->texture, key, report.fileName);
        return true;
    }

    // Writes a texture that belongs to no slot under its own statement.
    bool writeNamedTexture(const std::string& key, const std::shared_ptr<qvnmat::Texture>& source,
                           const image::TextureExportOptions& options)
    {
        if (writeKnown(source, key))
            return true;
        const int maxResolution = settings_.mtl.maxTextureResolution.default_.value;
        if (maxResolution <= 0)
            return false;
        const std::shared_ptr<qvnmat::Texture> texture =
            image::limitTextureResolution(source, static_cast<std::uint64_t>(maxResolution));
        if (!texture || !texture->image)
            return false;
        image::TextureTarget target;
        target.encoding = encodingFor(settings_.mtl.textureFormat.default_.value, texture->image);
        target.textureType = qvnmat::ExportUnnamed;
        target.name = baseName(source.get(), qvnmat::ExportUnnamed);
        image::TextureWriteReport report;
        if (!image::writeTextureFile(folder_, texture->image, target, options, &report))
            return false;
        record(source, key, report.fileName);
        return true;
    }

private:
    std::string baseName(qvnmat::Texture* texture, int kind) const
    {
        qvnmat::TextureNamingRequest request;
        request.material = material_;
        request.materialIndex = materialIndex_;
        request.texture = texture;
        request.textureType = static_cast<ExportTextureType>(kind);
        request.keepImageName = preserveTextureFilenames_;
        return qvnmat::getTextureBaseName(request);
    }

    bool writeKnown(const std::shared_ptr<qvnmat::Texture>& texture, const std::string& key)
    {
        const auto found = written_.find(texture);
        if (found == written_.end())
            return false;
        line(key, found->second);
        return true;
    }

    void record(const std::shared_ptr<qvnmat::Texture>& texture, const std::string& key, const std::string& fileName)
    {
        written_[texture] = fileName;
        line(key, fileName);
    }

    void line(const std::string& key, const std::string& fileName)
    {
        out_ << sanitizeObjName(key) << " " << fileName << "\n";
    }

    std::ostream& out_;
    std::shared_ptr<qvnmat::GLTFMaterial> material_;
    std::uint64_t materialIndex_;
    const std::string& folder_;
    const settings::SObjExport& settings_;
    WrittenTextures& written_;
    bool preserveTextureFilenames_;
};

void writeColor(std::ostream& out, const char* key, const qvnmat::MaterialValue& value)
{
    out << key << " " << value[0] << " " << value[1] << " " << value[2] << "\n";
}

std::shared_ptr<qvnmat::GLTFMaterial> copyOf(const std::shared_ptr<qvnmat::GLTFMaterial>& material)
{
    return qvnmat::asGLTFMaterial(material->clone());
}

// The glTF material of every group, in group order; a group without one is written as an
// empty material.
std::vector<std::shared_ptr<qvnmat::GLTFMaterial>> workingMaterials(const Asset& asset)
{
    std::vector<std::shared_ptr<qvnmat::GLTFMaterial>> list;
    for (const std::shared_ptr<qvnmat::MaterialGroup>& group : asset.materialGroups) {
        std::shared_ptr<qvnmat::GLTFMaterial> material = qvnmat::getGLTFMaterial(group);
        if (!material)
            material = qvnmat::asGLTFMaterial(qvnmat::createMaterial(qvnmat::GLTFKind));
        list.push_back(std::move(material));
    }
    return list;
}

// Transmission becomes opacity; groups that share a replaced base colour texture take the
// replacement too.
void convertTransmissions(const Asset& asset, std::vector<std::shared_ptr<qvnmat::GLTFMaterial>>& list)
{
    std::map<const qvnmat::Texture*, std::shared_ptr<qvnmat::Texture>> replacements;
    for (std::shared_ptr<qvnmat::GLTFMaterial>& entry : list) {
        if (!entry->hasTransmission())
            continue;
        entry = copyOf(entry);
        qvnmat::OpacityReplacement replaced;
        qvnmat::convertTransmissionToAlpha(*entry, replaced);
        if (replaced.first && replaced.first->texture && replaced.second)
            replacements[replaced.first->texture.get()] = replaced.second;
    }
    if (replacements.empty())
        return;
    for (std::size_t i = 0; i < asset.materialGroups.size(); ++i) {
        const std::shared_ptr<qvnmat::GLTFMaterial> material = qvnmat::getGLTFMaterial(asset.materialGroups[i]);
        const std::shared_ptr<qvnmat::Texture> base = material ? material->getTexture(qvnmat::BaseColor) : nullptr;
        const auto found = base ? replacements.find(base.get()) : replacements.end();
        if (found == replacements.end())
            continue;
        list[i] = copyOf(material);
        list[i]->setTexture(qvnmat::BaseColor, found->second);
    }
}

// An opacity texture travels in the alpha of the base colour texture.
void packOpacityTextures(const Asset& asset)
{
    for (const std::shared_ptr<qvnmat::MaterialGroup>& group : asset.materialGroups) {
        const std::shared_ptr<qvnmat::GLTFMaterial> material = qvnmat::getGLTFMaterial(group);
        if (!material || !material->getTexture(qvnmat::Opacity))
            continue;
        const std::shared_ptr<qvnmat::Texture> packed =
            material->packColorWithScalar(qvnmat::BaseColor, qvnmat::Opacity, true);
        if (!packed)
            continue;
        if (const auto base = material->getTextureInstance(qvnmat::BaseColor))
            material->setTexture(qvnmat::BaseColor, packed, base->texCoord, base->transform);
        else
            material->setTexture(qvnmat::BaseColor, packed);
    }
}

void writeMaterial(std::ostream& out, const std::shared_ptr<qvnmat::GLTFMaterial>& material, std::size_t index,
                   const std::string& name, const std::string& folder, const settings::SObjExport& settings,
                   WrittenTextures& written, const image::TextureExportOptions& options, bool preserveTextureFilenames,
                   bool& transformWarning)
{
    using namespace qvnmat;
    MtlTextureContext textures(out, material, index, folder, settings, written, preserveTextureFilenames);
    out << "newmtl " << name << "\n";
    textures.writeSlotTexture(ExportNormal, "map_bump", transformWarning, options);
    textures.writeSlotTexture(ExportNormal, "norm", transformWarning, options);

    const bool specularGlossiness = material->usesSpecularGlossiness();
    const bool colorTexture = textures.writeSlotTexture(specularGlossiness ? ExportDiffuse : ExportBaseColor, "map_Kd",
                                                        transformWarning, options);
    if (const MaterialValue* color = material->getValue(specularGlossiness ? Diffuse : BaseColor)) {
        writeColor(out, "Kd", *color);
    } else if (!colorTexture) {
        double fallback[4];
        parseDefaultBaseColor(fallback);
        writeColor(out, "Kd", MaterialValue(fallback[0], fallback[1], fallback[2], 1.0));
    }
    if (const MaterialValue* opacity = material->getValue(Opacity))
        out << "Tr " << (*opacity)[0] << "\n";

    textures.writeSlotTexture(ExportEmissive, "map_Ke", transformWarning, options);
    if (const MaterialValue* emissive = material->getValue(Emissive))
        writeColor(out, "Ke", *emissive);

    if (specularGlossiness) {
        textures.writeSlotTexture(ExportSpecular, "map_Ks", transformWarning, options);
        textures.writeSlotTexture(ExportGlossiness, "map_gloss", transformWarning, options);
        if (const MaterialValue* specular = material->getValue(Specular))
            writeColor(out, "Ks", *specular);
        if (const MaterialValue* gloss = material->getValue(Glossiness))
            out << "gloss " << (*gloss)[0] << "\n";
    } else {
        textures.writeSlotTexture(ExportMetallic, "map_Pm", transformWarning, options);
        textures.writeSlotTexture(ExportRoughness, "map_Pr", transformWarning, options);
        if (const MaterialValue* metallic = material->getValue(Metallic))
            out << "Pm " << (*metallic)[0] << "\n";
        if (const MaterialValue* roughness = material->getValue(Roughness))
            out << "Pr " << (*roughness)[0] << "\n";
    }
    textures.writeSlotTexture(ExportOcclusion, "occlusion", transformWarning, options);
    textures.writeSlotTexture(ExportDisplacement, "disp", transformWarning, options);

    for (const auto& [key, instance] : material->namedTextures)
        if (instance && instance->texture)
            textures.writeNamedTexture(key, instance->texture, options);
}

} // namespace

bool writeMtl(Asset& asset, const std::map<std::int32_t, std::string>& names, const std::string& mtlPath,
              const std::string& textureFolder, const settings::SObjExport& settings,
              image::TextureCopyPolicy copyPolicy, bool preserveTextureFilenames)
{
    std::ofstream out(mtlPath, std::ios::binary | std::ios::trunc);
    if (!out) {
        errorStream(1) << "Cannot open file \"" << mtlPath << "\" for writing." << std::endl;
        return false;
    }

    std::vector<std::shared_ptr<qvnmat::GLTFMaterial>> list = workingMaterials(asset);
    convertTransmissions(asset, list);
    packOpacityTextures(asset);

    const settings::STextureCompression& compression = settings.mtl.textureCompression;
    const image::TextureExportOptions options(copyPolicy, preserveTextureFilenames, compression.jpeg, &compression.webp,
                                              &compression.ktx);
    WrittenTextures written;
    bool transformWarning = false;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const auto found = names.find(static_cast<std::int32_t>(i));
        const std::string name = found != names.end() ? found->second : "material_" + std::to_string(i);
        writeMaterial(out, copyOf(list[i]), i, name, textureFolder, settings, written, options,
                      preserveTextureFilenames, transformWarning);
    }
    out.flush();
    if (!out) {
        errorStream(1) << "Could not write file \"" << mtlPath << "\"." << std::endl;
        return false;
    }
    if (transformWarning)
        warningStream(2) << "The input asset contains texture transformations. These will be ignored and may "
                            "result in incorrect UV mapping."
                         << std::endl;
    return true;
}

} // namespace qvnx
