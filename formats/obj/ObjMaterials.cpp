// The materials of an OBJ file's libraries as glTF materials: colours, scalars and the
// textures their statements name, each texture name resolved beside its library first.

#include "formats/obj/ObjReading.h"

#include "asset/Asset.h"
#include "core/Files.h"
#include "core/Log.h"
#include "image/texturefiles/TextureImportContext.h"
#include "material/GLTFMaterial.h"
#include "material/MaterialFactory.h"
#include "material/SlotMaterial.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>

namespace qvnx {

namespace {

// ---- materials ----

// Whether the text names a texture file: its last "." is followed by exactly three or four
// characters.
bool looksLikeTextureFile(const std::string& text)
{
    const std::size_t dot = text.find_last_of('.');
    if (dot == std::string::npos)
        return false;
    const std::size_t tail = text.size() - dot - 1;
    return tail == 3 || tail == 4;
}

// The glossiness of a "gloss" statement: a number at the start of the text (leading blanks
// skipped, anything after it ignored).
std::optional<double> parseGlossiness(const std::string& text)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(begin, &end);
    if (end == begin || errno == ERANGE)
        return std::nullopt;
    return value;
}

// The glossiness in [0, 1] (1 perfectly smooth) that a "gloss" value stands for. A value in
// [0, 1] is a glossiness already; a larger one is a specular exponent on the scale of "Ns"
// (0 to 1000), as exporters write it, mapped to the roughness of the microfacet model whose
// highlight matches a Blinn-Phong lobe of that exponent, (2 / (n + 2))^(1/4), and from there
// to glossiness = 1 - roughness. A negative value is 0.
double glossinessFromMtl(double value)
{
    if (!(value > 0.0))
        return 0.0;
    if (value <= 1.0)
        return value;
    return 1.0 - std::pow(2.0 / (value + 2.0), 0.25);
}

// The texture of a statement, loaded relative to the base folder; empty when the statement
// names none or the image cannot be had.
std::shared_ptr<qvnmat::Texture> loadTexture(const std::string& name, image::TextureImportContext& context,
                                             const std::string& material, bool dropOpaqueAlpha = false)
{
    if (name.empty())
        return nullptr;
    return image::registerImportedTexture(name, context, dropOpaqueAlpha, material);
}

// A texture on a single-value slot: a one-channel image directly, otherwise its red channel.
void setScalarTexture(qvnmat::SlotMaterial& material, qvnmat::AttributeSlot slot,
                      const std::shared_ptr<qvnmat::Texture>& texture, image::TextureImportContext& context)
{
    if (!texture)
        return;
    if (texture->image && texture->image->getChannelCount() == 1)
        material.setTexture(slot, texture);
    else
        material.setTextureChannel(texture, 0, slot, true, &context);
}

void applyObjMaterialTextures(qvnmat::SlotMaterial& material, const tinyobj::material_t& source,
                              const ObjMaterialPresence& presence, image::TextureImportContext& context,
                              bool specularGlossiness)
{
    using namespace qvnmat;
    const AttributeSlot colorSlot = specularGlossiness ? Diffuse : BaseColor;
    if (auto texture = loadTexture(source.diffuse_texname, context, source.name, true))
        material.setTexture(colorSlot, texture);
    const std::string& normalName = !source.normal_texname.empty() ? source.normal_texname : source.bump_texname;
    if (auto texture = loadTexture(normalName, context, source.name))
        material.setTexture(TSNormal, texture);
    if (auto texture = loadTexture(source.emissive_texname, context, source.name)) {
        material.setTexture(Emissive, texture);
        if (!presence.ke) {
            const MaterialValue* emissive = material.getValue(Emissive);
            material.setValue(Emissive, MaterialValue(1.0, 1.0, 1.0, emissive ? (*emissive)[3] : 0.0));
        }
    }
    if (!specularGlossiness) {
        if (!source.roughness_texname.empty() && source.roughness_texname == source.metallic_texname) {
            if (auto texture = loadTexture(source.roughness_texname, context, source.name))
                material.setPackedTexture(MetallicRoughness, texture, &context);
        } else {
            setScalarTexture(material, Roughness, loadTexture(source.roughness_texname, context, source.name), context);
            setScalarTexture(material, Metallic, loadTexture(source.metallic_texname, context, source.name), context);
        }
    } else if (auto texture = loadTexture(source.specular_texname, context, source.name)) {
        material.setTexture(Specular, texture);
    }
}

void applyObjExtraTextures(qvnmat::SlotMaterial& material, const tinyobj::material_t& source,
                           image::TextureImportContext& context, bool specularGlossiness)
{
    using namespace qvnmat;
    const std::pair<const char*, const std::string*> named[] = {
        {"map_Ns", &source.specular_highlight_texname},
        {"disp", &source.displacement_texname},
        {"map_d", &source.alpha_texname},
        {"refl", &source.reflection_texname},
        {"map_Ps", &source.sheen_texname},
        {"map_Ka", &source.ambient_texname},
    };
    for (const auto& [key, name] : named)
        if (auto texture = loadTexture(*name, context, source.name))
            material.setNamedTexture(key, texture);

    for (const auto& [key, value] : source.unknown_parameter) {
        if (!looksLikeTextureFile(value))
            continue;
        const std::shared_ptr<Texture> texture = loadTexture(value, context, source.name);
        if (!texture)
            continue;
        if (key == "occlusion" || key == "map_ao")
            material.setTexture(Occlusion, texture);
        else if (specularGlossiness && key == "map_gloss")
            material.setTextureChannel(texture, 0, Glossiness, true, &context);
        else if (specularGlossiness && key == "map_Kn")
            material.setTexture(TSNormal, texture);
        else
            material.setNamedTexture(key, texture);
    }
}

void convertObjMaterial(qvnmat::SlotMaterial& material, const tinyobj::material_t& source,
                        const ObjMaterialPresence& presence, image::TextureImportContext& context)
{
    using namespace qvnmat;
    const auto& extra = source.unknown_parameter;
    const bool specularGlossiness =
        (extra.count("map_gloss") > 0 || extra.count("gloss") > 0) &&
        !(presence.pm || presence.pr || !source.metallic_texname.empty() || !source.roughness_texname.empty());
    const AttributeSlot colorSlot = specularGlossiness ? Diffuse : BaseColor;

    // d and Tr are both opacity (1 opaque); the parser stores Tr as 1 - Tr.
    const double opacity = presence.d ? source.dissolve : presence.tr ? 1.0 - source.dissolve : 1.0;
    if (presence.kd)
        material.setValue(colorSlot, MaterialValue(source.diffuse[0], source.diffuse[1], source.diffuse[2], opacity));
    else if (opacity != 1.0)
        material.setValue(BaseColor, MaterialValue(1.0, 1.0, 1.0, opacity));
    if (presence.ke)
        material.setValue(Emissive, MaterialValue(source.emission[0], source.emission[1], source.emission[2], 0.0));

    if (specularGlossiness) {
        if (presence.ks)
            material.setValue(Specular, MaterialValue(source.specular[0], source.specular[1], source.specular[2], 0.0));
        if (const auto gloss = extra.find("gloss"); gloss != extra.end()) {
            if (const std::optional<double> value = parseGlossiness(gloss->second))
                material.setValue(Glossiness, MaterialValue(glossinessFromMtl(*value), 0.0, 0.0, 0.0));
            else
                warningStream(2) << "Could not parse glossiness value '" << gloss->second << "'" << std::endl;
        }
    } else {
        // An MTL material without a metalness value or map is a dielectric: the glTF default of
        // metallic 1 would turn it into polished metal.
        if (presence.pm)
            material.setValue(Metallic, MaterialValue(source.metallic, 0.0, 0.0, 0.0));
        else if (source.metallic_texname.empty())
            material.setValue(Metallic, MaterialValue(0.0, 0.0, 0.0, 0.0));
        if (presence.pr)
            material.setValue(Roughness, MaterialValue(source.roughness, 0.0, 0.0, 0.0));
    }

    applyObjMaterialTextures(material, source, presence, context, specularGlossiness);
    applyObjExtraTextures(material, source, context, specularGlossiness);

    if (const std::shared_ptr<Texture> color = material.getTexture(colorSlot)) {
        const MaterialValue* value = material.getValue(colorSlot);
        const bool imageHasAlpha = color->image && color->image->hasAlpha(true);
        if (value && !imageHasAlpha && (*value)[3] != 1.0)
            material.setValue(colorSlot, MaterialValue(1.0, 1.0, 1.0, (*value)[3]));
        else
            material.removeValue(colorSlot);
    }
    if (material.removeFlatNormalMaps())
        warningStream(2) << "Ignoring unsupported bump texture in material '" << source.name << "'." << std::endl;
}

// The texture name of an MTL statement as the texture context takes it (relative to the OBJ
// file's folder, or absolute): an absolute name as it stands; a relative one beside the
// library that names it when it is there, else in the OBJ file's folder; each with the
// backslash fall-back for names written on Windows.
std::string resolveObjTextureName(const std::string& name, const std::string& libraryFolder,
                                  const std::string& baseFolder)
{
    if (name.empty())
        return name;
    if (std::filesystem::path(name).has_root_directory())
        return resolveBackslashPath(std::string(), name);
    if (!libraryFolder.empty()) {
        const bool absolute = std::filesystem::path(libraryFolder).has_root_directory();
        const std::string folder = (absolute ? std::string() : baseFolder) + libraryFolder;
        const std::string beside = resolveBackslashPath(folder, name);
        std::error_code failure;
        if (std::filesystem::exists(folder + beside, failure))
            return libraryFolder + beside;
    }
    return resolveBackslashPath(baseFolder, name);
}

// A copy of the material with every texture name resolved by resolveObjTextureName.
tinyobj::material_t withResolvedTextureNames(const tinyobj::material_t& source, const std::string& libraryFolder,
                                             const std::string& baseFolder)
{
    tinyobj::material_t resolved = source;
    std::string* names[] = {&resolved.diffuse_texname,      &resolved.normal_texname,
                            &resolved.bump_texname,         &resolved.emissive_texname,
                            &resolved.roughness_texname,    &resolved.metallic_texname,
                            &resolved.specular_texname,     &resolved.specular_highlight_texname,
                            &resolved.displacement_texname, &resolved.alpha_texname,
                            &resolved.reflection_texname,   &resolved.sheen_texname,
                            &resolved.ambient_texname};
    for (std::string* name : names)
        *name = resolveObjTextureName(*name, libraryFolder, baseFolder);
    for (auto& [key, value] : resolved.unknown_parameter)
        if (looksLikeTextureFile(value))
            value = resolveObjTextureName(value, libraryFolder, baseFolder);
    return resolved;
}

} // namespace

void convertObjMaterials(const ObjParse& parse, Asset& asset, const std::string& baseFolder, bool needsDefaultMaterial)
{
    image::TextureImportContext context(baseFolder);
    asset.materialGroups.clear();
    for (std::size_t i = 0; i < parse.materials.size(); ++i) {
        const std::string& libraryFolder = i < parse.materialFolders.size() ? parse.materialFolders[i] : std::string();
        const tinyobj::material_t source = withResolvedTextureNames(parse.materials[i], libraryFolder, baseFolder);
        std::shared_ptr<qvnmat::MaterialGroup> group = qvnmat::createNamedMaterial(qvnmat::GLTFKind);
        asset.addMaterialGroup(group);
        const std::shared_ptr<qvnmat::GLTFMaterial> material = qvnmat::getGLTFMaterial(group);
        material->setName(source.name);
        const ObjMaterialPresence presence = i < parse.presence.size() ? parse.presence[i] : ObjMaterialPresence{};
        convertObjMaterial(*material, source, presence, context);
    }
    for (const std::shared_ptr<qvnmat::MaterialGroup>& group : asset.materialGroups) {
        for (const std::shared_ptr<qvnmat::IMaterial>& material : group->getMaterials())
            if (auto slots = std::dynamic_pointer_cast<qvnmat::SlotMaterial>(material))
                slots->splitOpacityFromBaseColor(&context, true);
    }
    if (needsDefaultMaterial)
        asset.addMaterialGroup(qvnmat::createNamedMaterial(qvnmat::GLTFKind));
}

} // namespace qvnx
