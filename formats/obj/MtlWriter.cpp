// Writing the MTL material library of an OBJ export: one block per material group with the
// colour and physically based statements of its glTF material, and every texture written
// once into the texture folder through the shared texture writer, the files written
// concurrently and the text and log as a sequential run gives them.

#include "formats/obj/ObjDetails.h"

#include "asset/Asset.h"
#include "core/Log.h"
#include "core/OutputFile.h"
#include "core/SafeFileName.h"
#include "formats/DefaultBaseColor.h"
#include "image/ImageSizes.h"
#include "image/ktx2/TextureTaskPlan.h"
#include "image/texturefiles/ConcurrentTextures.h"
#include "image/texturefiles/TextureWriter.h"
#include "material/AlphaEdits.h"
#include "material/GLTFMaterial.h"
#include "material/MaterialFactory.h"
#include "material/MaterialGroup.h"
#include "material/TextureNaming.h"
#include "settings/FormatExportSettings.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>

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
    return image::toImageEncoding(format, alpha ? image::ImageEncoding::kPng : image::ImageEncoding::kJpeg);
}

// A texture file to write: the image, its target and whether it is written from its own
// pixels rather than through the texture writer's copy rules.
struct PreparedTexture {
    std::shared_ptr<qvnmat::TextureImage> image;
    image::TextureTarget target;
    bool fromPixels = false;
};

// Writes the prepared texture into the folder; the written file's name, or none.
std::optional<std::string> writePrepared(const std::string& folder, const PreparedTexture& prepared,
                                         const image::TextureExportOptions& options)
{
    image::TextureWriteReport report;
    const bool ok = prepared.fromPixels
                        ? image::writeImageFile(folder, prepared.image->getImage(), prepared.target, options, &report)
                        : image::writeTextureFile(folder, prepared.image, prepared.target, options, &report);
    if (!ok)
        return std::nullopt;
    return report.fileName;
}

bool sameBytes(const std::filesystem::path& a, const std::filesystem::path& b)
{
    std::ifstream first(a, std::ios::binary);
    std::ifstream second(b, std::ios::binary);
    if (!first || !second)
        return false;
    std::vector<char> left(1 << 16);
    std::vector<char> right(left.size());
    for (;;) {
        first.read(left.data(), static_cast<std::streamsize>(left.size()));
        second.read(right.data(), static_cast<std::streamsize>(right.size()));
        if (first.gcount() != second.gcount() ||
            !std::equal(left.begin(), left.begin() + first.gcount(), right.begin()))
            return false;
        if (first.gcount() == 0 || !first || !second)
            return first.eof() && second.eof();
    }
}

// Two texture objects over equal pictures (a file that stores one picture twice, under two
// image entries) give two files of the same bytes: the later file is removed and its
// statements name the earlier one, so that every picture is written once.
void shareEqualFiles(const std::string& folder, std::vector<std::optional<std::string>>& fileNames)
{
    std::map<std::uintmax_t, std::vector<std::size_t>> bySize;
    for (std::size_t i = 0; i < fileNames.size(); ++i) {
        if (!fileNames[i])
            continue;
        const std::filesystem::path path = std::filesystem::path(folder) / *fileNames[i];
        std::error_code error;
        const std::uintmax_t size = std::filesystem::file_size(path, error);
        if (error)
            continue;
        std::vector<std::size_t>& earlier = bySize[size];
        const auto same = std::find_if(earlier.begin(), earlier.end(), [&](std::size_t j) {
            return *fileNames[j] != *fileNames[i] && sameBytes(std::filesystem::path(folder) / *fileNames[j], path);
        });
        if (same == earlier.end()) {
            earlier.push_back(i);
            continue;
        }
        std::filesystem::remove(path, error);
        fileNames[i] = fileNames[*same];
    }
}

// One piece of the MTL text in its order: plain text, a fallback text that stands only when
// an earlier texture piece wrote no statement, or a texture statement. A texture statement
// either waits for a file write of the concurrent round (job) or names a texture that an
// earlier piece was to write (retry prepares and writes it again, in order, when that write
// failed, as a sequential run would).
struct MtlPiece {
    std::string text;
    std::optional<std::size_t> fallbackFor;
    bool isTexture = false;
    std::string key;
    std::shared_ptr<qvnmat::Texture> texture;
    std::optional<std::size_t> job;
    std::function<std::optional<PreparedTexture>()> retry;
    qvn::LogRecording log; // what preparing the statement wrote to the log
};

// The MTL text planned as pieces and the texture files it waits for.
class MtlPlan {
public:
    std::ostream& text() { return text_; }

    std::size_t addTexturePiece(MtlPiece piece)
    {
        flushText();
        piece.isTexture = true;
        pieces_.push_back(std::move(piece));
        return pieces_.size() - 1;
    }

    void addFallback(std::size_t texturePiece, std::string fallback)
    {
        flushText();
        MtlPiece piece;
        piece.text = std::move(fallback);
        piece.fallbackFor = texturePiece;
        pieces_.push_back(std::move(piece));
    }

    std::size_t addJob(PreparedTexture prepared)
    {
        jobs_.push_back(std::move(prepared));
        return jobs_.size() - 1;
    }

    bool planned(const std::shared_ptr<qvnmat::Texture>& texture) const { return planned_.count(texture) != 0; }
    void markPlanned(const std::shared_ptr<qvnmat::Texture>& texture) { planned_.insert(texture); }

    // Writes the texture files concurrently, then the text into out, in the order and with
    // the log output of a sequential run.
    void write(std::ostream& out, const std::string& folder, const image::TextureExportOptions& options)
    {
        flushText();
        std::vector<image::ImageEncoding> encodings;
        std::vector<image::TextureTaskKeys> keys;
        for (const PreparedTexture& job : jobs_) {
            encodings.push_back(job.target.encoding);
            keys.push_back({job.image.get(), safeFileNameComponent(job.target.name)});
        }
        std::vector<std::optional<std::string>> fileNames(jobs_.size());
        const image::TextureTaskOptions plan =
            image::planTextureTaskOptions(encodings, options, image::textureLoopThreads());
        const image::ConcurrentTextureWork work = image::runTextureTasksConcurrently(
            image::groupTextureTasks(keys), plan, [&](std::size_t i, const image::TextureExportOptions& own) {
                fileNames[i] = writePrepared(folder, jobs_[i], own);
                return fileNames[i].has_value();
            });
        shareEqualFiles(folder, fileNames);

        WrittenTextures written;
        std::vector<char> lineWritten(pieces_.size(), 0);
        for (std::size_t i = 0; i < pieces_.size(); ++i) {
            MtlPiece& piece = pieces_[i];
            if (!piece.isTexture) {
                if (!piece.fallbackFor || !lineWritten[*piece.fallbackFor])
                    out << piece.text;
                continue;
            }
            piece.log.replay();
            std::optional<std::string> fileName;
            if (piece.job) {
                work.replayLogOf(*piece.job);
                work.rethrowFailureOf(*piece.job);
                fileName = fileNames[*piece.job];
            } else if (const auto found = written.find(piece.texture); found != written.end()) {
                out << sanitizeObjName(piece.key) << " " << found->second << "\n";
                lineWritten[i] = 1;
                continue;
            } else if (piece.retry) {
                if (const std::optional<PreparedTexture> prepared = piece.retry())
                    fileName = writePrepared(folder, *prepared, options);
            }
            if (!fileName)
                continue;
            written[piece.texture] = *fileName;
            out << sanitizeObjName(piece.key) << " " << *fileName << "\n";
            lineWritten[i] = 1;
        }
    }

private:
    void flushText()
    {
        if (text_.tellp() <= 0)
            return;
        MtlPiece piece;
        piece.text = text_.str();
        pieces_.push_back(std::move(piece));
        text_.str({});
    }

    std::ostringstream text_;
    std::vector<MtlPiece> pieces_;
    std::vector<PreparedTexture> jobs_;
    std::set<std::shared_ptr<qvnmat::Texture>> planned_;
};

// The texture statements of one material.
class MtlTextureContext {
public:
    MtlTextureContext(MtlPlan& plan, std::shared_ptr<qvnmat::GLTFMaterial> material, std::uint64_t materialIndex,
                      const settings::SObjExport& settings, bool preserveTextureFilenames)
        : plan_(&plan), material_(std::move(material)), materialIndex_(materialIndex), settings_(&settings),
          preserveTextureFilenames_(preserveTextureFilenames)
    {
    }

    // Plans the texture of the kind and its statement line; none (no line) when the material
    // has none on the exported UV set or it cannot be written, else the statement's piece.
    std::optional<std::size_t> planSlotTexture(ExportTextureType kind, const char* key, bool& transformWarning)
    {
        const std::shared_ptr<qvnmat::TextureInstance> instance = material_->getExportTexture(kind);
        if (!instance || !instance->texture || instance->getEffectiveTexCoord() != settings_->preferredUVChannel.value)
            return std::nullopt;
        if (instance->hasTransform())
            transformWarning = true;
        const MtlTextureContext self = *this;
        return planTexture(key, instance->texture,
                           [self, kind, instance] { return self.prepareSlot(kind, *instance); });
    }

    // Plans a texture that belongs to no slot under its own statement.
    void planNamedTexture(const std::string& key, const std::shared_ptr<qvnmat::Texture>& source)
    {
        const MtlTextureContext self = *this;
        planTexture(key, source, [self, source] { return self.prepareNamed(source); });
    }

private:
    // A texture already planned gets a statement that waits for that write; any other is
    // prepared now (what that writes to the log kept for its place) and written in the
    // concurrent round.
    template <class Prepare>
    std::optional<std::size_t> planTexture(const std::string& key, const std::shared_ptr<qvnmat::Texture>& texture,
                                           Prepare prepare)
    {
        MtlPiece piece;
        piece.key = key;
        piece.texture = texture;
        if (plan_->planned(texture)) {
            piece.retry = prepare;
            return plan_->addTexturePiece(std::move(piece));
        }
        std::optional<PreparedTexture> prepared;
        {
            const qvn::ScopedLogRecording recording(piece.log);
            prepared = prepare();
        }
        if (!prepared) {
            piece.log.replay();
            return std::nullopt;
        }
        piece.job = plan_->addJob(std::move(*prepared));
        plan_->markPlanned(texture);
        return plan_->addTexturePiece(std::move(piece));
    }

    std::optional<PreparedTexture> prepareSlot(ExportTextureType kind, const qvnmat::TextureInstance& instance) const
    {
        const KindSettings kindSetting =
            kindSettings(settings_->mtl.maxTextureResolution, settings_->mtl.textureFormat, kind);
        if (kindSetting.maxResolution <= 0)
            return std::nullopt;

        std::shared_ptr<qvnmat::Texture> texture = instance.texture;
        if (kind == qvnmat::ExportNormal) {
            AttributeSlot slot = qvnmat::TSNormal;
            if (material_->findNormalTexture(slot))
                if (auto scaled = material_->getNormalTextureScaled(slot, 1.0, false))
                    texture = scaled;
        }
        texture = image::limitTextureResolution(texture, static_cast<std::uint64_t>(kindSetting.maxResolution));
        if (!texture || !texture->image)
            return std::nullopt;

        PreparedTexture prepared;
        prepared.image = texture->image;
        prepared.target.encoding = encodingFor(kindSetting.format, texture->image);
        prepared.target.textureType = kind;
        prepared.target.name = baseName(instance.texture.get(), kind);
        const bool scalarKind =
            kind == qvnmat::ExportMetallic || kind == qvnmat::ExportRoughness || kind == qvnmat::ExportOcclusion;
        // A scalar taken from one channel of a larger image is written from its own pixels,
        // never as a copy of the whole source file.
        prepared.fromPixels = scalarKind && texture->image->getChannelMask() != 1;
        return prepared;
    }

    std::optional<PreparedTexture> prepareNamed(const std::shared_ptr<qvnmat::Texture>& source) const
    {
        const int maxResolution = settings_->mtl.maxTextureResolution.default_.value;
        if (maxResolution <= 0)
            return std::nullopt;
        const std::shared_ptr<qvnmat::Texture> texture =
            image::limitTextureResolution(source, static_cast<std::uint64_t>(maxResolution));
        if (!texture || !texture->image)
            return std::nullopt;
        PreparedTexture prepared;
        prepared.image = texture->image;
        prepared.target.encoding = encodingFor(settings_->mtl.textureFormat.default_.value, texture->image);
        prepared.target.textureType = qvnmat::ExportUnnamed;
        prepared.target.name = baseName(source.get(), qvnmat::ExportUnnamed);
        return prepared;
    }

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

    MtlPlan* plan_;
    std::shared_ptr<qvnmat::GLTFMaterial> material_;
    std::uint64_t materialIndex_;
    const settings::SObjExport* settings_;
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

std::string colorText(const char* key, const qvnmat::MaterialValue& value)
{
    std::ostringstream text;
    writeColor(text, key, value);
    return text.str();
}

void planMaterial(MtlPlan& plan, const std::shared_ptr<qvnmat::GLTFMaterial>& material, std::size_t index,
                  const std::string& name, const settings::SObjExport& settings, bool preserveTextureFilenames,
                  bool& transformWarning)
{
    using namespace qvnmat;
    MtlTextureContext textures(plan, material, index, settings, preserveTextureFilenames);
    std::ostream& out = plan.text();
    out << "newmtl " << name << "\n";
    textures.planSlotTexture(ExportNormal, "map_bump", transformWarning);
    textures.planSlotTexture(ExportNormal, "norm", transformWarning);

    const bool specularGlossiness = material->usesSpecularGlossiness();
    const std::optional<std::size_t> colorTexture =
        textures.planSlotTexture(specularGlossiness ? ExportDiffuse : ExportBaseColor, "map_Kd", transformWarning);
    if (const MaterialValue* color = material->getValue(specularGlossiness ? Diffuse : BaseColor)) {
        writeColor(out, "Kd", *color);
    } else {
        double fallback[4];
        parseDefaultBaseColor(fallback);
        const std::string text = colorText("Kd", MaterialValue(fallback[0], fallback[1], fallback[2], 1.0));
        if (colorTexture)
            plan.addFallback(*colorTexture, text);
        else
            out << text;
    }
    if (const MaterialValue* opacity = material->getValue(Opacity))
        out << "Tr " << (*opacity)[0] << "\n";

    textures.planSlotTexture(ExportEmissive, "map_Ke", transformWarning);
    if (const MaterialValue* emissive = material->getValue(Emissive))
        writeColor(out, "Ke", *emissive);

    if (specularGlossiness) {
        textures.planSlotTexture(ExportSpecular, "map_Ks", transformWarning);
        textures.planSlotTexture(ExportGlossiness, "map_gloss", transformWarning);
        if (const MaterialValue* specular = material->getValue(Specular))
            writeColor(out, "Ks", *specular);
        if (const MaterialValue* gloss = material->getValue(Glossiness))
            out << "gloss " << (*gloss)[0] << "\n";
    } else {
        textures.planSlotTexture(ExportMetallic, "map_Pm", transformWarning);
        textures.planSlotTexture(ExportRoughness, "map_Pr", transformWarning);
        if (const MaterialValue* metallic = material->getValue(Metallic))
            out << "Pm " << (*metallic)[0] << "\n";
        if (const MaterialValue* roughness = material->getValue(Roughness))
            out << "Pr " << (*roughness)[0] << "\n";
    }
    textures.planSlotTexture(ExportOcclusion, "occlusion", transformWarning);
    textures.planSlotTexture(ExportDisplacement, "disp", transformWarning);

    for (const auto& [key, instance] : material->namedTextures)
        if (instance && instance->texture)
            textures.planNamedTexture(key, instance->texture);
}

} // namespace

bool writeMtl(Asset& asset, const std::map<std::int32_t, std::string>& names, const std::string& mtlPath,
              const std::string& textureFolder, const settings::SObjExport& settings,
              image::TextureCopyPolicy copyPolicy, bool preserveTextureFilenames)
{
    qvn::OutputFile file(mtlPath);
    std::ofstream out;
    if (file.open())
        out.open(file.writePath(), std::ios::binary | std::ios::trunc);
    if (!out.is_open()) {
        errorStream(1) << "Cannot open file \"" << mtlPath << "\" for writing." << std::endl;
        return false;
    }

    std::vector<std::shared_ptr<qvnmat::GLTFMaterial>> list = workingMaterials(asset);
    convertTransmissions(asset, list);
    packOpacityTextures(asset);

    const settings::STextureCompression& compression = settings.mtl.textureCompression;
    const image::TextureExportOptions options(copyPolicy, preserveTextureFilenames, compression.jpeg, &compression.webp,
                                              &compression.ktx);
    MtlPlan plan;
    bool transformWarning = false;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const auto found = names.find(static_cast<std::int32_t>(i));
        const std::string name = found != names.end() ? found->second : "material_" + std::to_string(i);
        planMaterial(plan, copyOf(list[i]), i, name, settings, preserveTextureFilenames, transformWarning);
    }
    plan.write(out, textureFolder, options);
    out.close();
    if (!out || !file.commit()) {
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
