// Reading Wavefront OBJ files with their MTL material libraries: finding and parsing the
// material files, passing the parser's messages on, and turning the parsed shapes into meshes
// and scene nodes, material groups and textures.

#define TINYOBJLOADER_USE_DOUBLE
#include <tiny_obj_loader.h>

#include "formats/ObjDetails.h"
#include "formats/ObjFormat.h"

#include "asset/Asset.h"
#include "core/Files.h"
#include "core/Limits.h"
#include "core/Log.h"
#include "image/texturefiles/TextureImportContext.h"
#include "material/GLTFMaterial.h"
#include "material/MaterialFactory.h"
#include "material/SlotMaterial.h"
#include "settings/RootSettings.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

static_assert(sizeof(tinyobj::real_t) == 8, "the OBJ parser must read numbers in double precision");

namespace qvnx {

// ---- renumbering ----

void ObjRenumberTable::reset()
{
    if (++generation_ == 0) {
        // After 2^32 resets the stamps could repeat: start over from a clean table.
        std::fill(stamps_.begin(), stamps_.end(), 0);
        generation_ = 1;
    }
}

void compactAttribute(qvn::UIntVector& indices, qvn::DoubleVector& target, std::size_t n,
                      const std::vector<double>& source, ObjRenumberTable& table)
{
    table.reset();
    target.clear();
    target.reserve(n * indices.size());
    std::vector<double>& out = target.vector();
    for (std::uint32_t& index : indices.vector()) {
        std::int64_t number = table.get(index);
        if (number < 0) {
            number = static_cast<std::int64_t>(out.size() / n);
            table.set(index, number);
            const double* element = source.data() + static_cast<std::size_t>(index) * n;
            out.insert(out.end(), element, element + n);
        }
        index = static_cast<std::uint32_t>(number);
    }
}

// ---- messages ----

std::string objLoaderWarningText(const std::string& messages)
{
    if (messages.empty())
        return {};
    // The parser words this warning with or without a "WARN: " prefix, depending on its
    // version; both forms are the same warning.
    static constexpr const char* kPrefixed = "WARN: Both `d` and `Tr` parameters defined";
    static constexpr const char* kBare = "Both `d` and `Tr` parameters defined";
    std::string text = "OBJ loader detected issue:\n";
    bool dissolveWarned = false;
    std::size_t start = 0;
    while (start < messages.size()) {
        const std::size_t end = messages.find('\n', start);
        if (end == std::string::npos)
            break; // an unterminated last line is dropped
        const std::string_view line(messages.data() + start, end + 1 - start);
        start = end + 1;
        if (line.starts_with(kPrefixed) || line.starts_with(kBare)) {
            if (!dissolveWarned)
                text += "WARN: Both 'd' and 'Tr' parameters defined in the material file, using 'd' for "
                        "transparency.\n";
            dissolveWarned = true;
            continue;
        }
        text += line;
    }
    return text;
}

// ---- material files ----

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Splits the text into lines as the parser does: at "\n", "\r\n" or a lone "\r".
template <class F>
void forEachLine(const std::string& text, F&& f)
{
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        std::size_t j = i;
        while (j < n && text[j] != '\n' && text[j] != '\r')
            ++j;
        f(std::string_view(text.data() + i, j - i));
        if (j < n && text[j] == '\r' && j + 1 < n && text[j + 1] == '\n')
            ++j;
        i = j + 1;
    }
}

// Whether the statement starts with the keyword followed by a blank.
bool isStatement(std::string_view token, std::string_view keyword)
{
    return token.size() > keyword.size() && token.starts_with(keyword) && isBlank(token[keyword.size()]);
}

} // namespace

std::vector<ObjMaterialPresence> scanMaterialPresence(const std::string& text)
{
    std::vector<ObjMaterialPresence> blocks;
    ObjMaterialPresence current;
    std::string currentName;
    forEachLine(text, [&](std::string_view line) {
        // The parser's trimming: trailing blanks, then leading blanks; empty and comment lines
        // carry nothing.
        while (!line.empty() && isBlank(line.back()))
            line.remove_suffix(1);
        while (!line.empty() && isBlank(line.front()))
            line.remove_prefix(1);
        if (line.empty() || line.front() == '#')
            return;
        if (isStatement(line, "newmtl")) {
            // The parser keeps a finished block only when it has a name.
            if (!currentName.empty())
                blocks.push_back(current);
            current = ObjMaterialPresence{};
            currentName = std::string(line.substr(7));
            return;
        }
        struct Keyword {
            const char* word;
            bool ObjMaterialPresence::*flag;
        };
        static constexpr Keyword kKeywords[] = {
            {"Ka", &ObjMaterialPresence::ka},       {"Kd", &ObjMaterialPresence::kd},
            {"Ks", &ObjMaterialPresence::ks},       {"Kt", &ObjMaterialPresence::tf},
            {"Tf", &ObjMaterialPresence::tf},       {"Ni", &ObjMaterialPresence::ni},
            {"Ke", &ObjMaterialPresence::ke},       {"Ns", &ObjMaterialPresence::ns},
            {"illum", &ObjMaterialPresence::illum}, {"d", &ObjMaterialPresence::d},
            {"Tr", &ObjMaterialPresence::tr},       {"Pr", &ObjMaterialPresence::pr},
            {"Pm", &ObjMaterialPresence::pm},       {"Ps", &ObjMaterialPresence::ps},
            {"Pc", &ObjMaterialPresence::pc},       {"Pcr", &ObjMaterialPresence::pcr},
            {"aniso", &ObjMaterialPresence::aniso}, {"anisor", &ObjMaterialPresence::anisor},
        };
        for (const Keyword& keyword : kKeywords) {
            if (isStatement(line, keyword.word)) {
                current.*keyword.flag = true;
                return;
            }
        }
    });
    // The last block is always kept, named or not.
    blocks.push_back(current);
    return blocks;
}

namespace {

// The material-library reader of one OBJ parse. It opens the library itself (after the
// containment test when restrictToSubfolders is on), reads it once, records which
// statements each block gave, and hands the same text to the parser.
class CustomMaterialFileReader : public tinyobj::MaterialFileReader {
public:
    CustomMaterialFileReader(const std::string& baseFolder, bool restrict)
        : tinyobj::MaterialFileReader(baseFolder), baseFolder_(baseFolder), restrict_(restrict)
    {
    }

    bool operator()(const std::string& name, std::vector<tinyobj::material_t>* materials,
                    std::map<std::string, int>* materialMap, std::string* warn, std::string* err) override
    {
        std::string path = baseFolder_ + name;
        if (restrict_) {
            std::string checked;
            if (!isPathInsideBase(baseFolder_.empty() ? std::string(".") : baseFolder_, name, checked))
                return false;
            path = checked;
        }
        std::string text;
        if (!readText(path, text)) {
            if (warn)
                *warn += "Material file [ " + name + " ] not found in a path : " + baseFolder_ + "\n";
            return false;
        }
        const std::size_t first = materials->size();
        std::vector<ObjMaterialPresence> blocks = scanMaterialPresence(text);
        std::istringstream stream(text);
        std::string mtlWarnings;
        tinyobj::LoadMtl(materialMap, materials, &stream, &mtlWarnings, err);
        if (warn)
            *warn += mtlWarnings;
        presence_.resize(first);
        presence_.insert(presence_.end(), blocks.begin(), blocks.end());
        presence_.resize(materials->size());
        return true;
    }

    // The presence flags of every parsed material, by material index.
    std::vector<ObjMaterialPresence> takePresence(std::size_t materialCount)
    {
        presence_.resize(materialCount);
        return std::move(presence_);
    }

private:
    // The whole file, refused beyond the input file limit.
    static bool readText(const std::string& path, std::string& text)
    {
        std::ifstream file(path, std::ios::binary);
        if (!file)
            return false;
        file.seekg(0, std::ios::end);
        const std::streamoff size = file.tellg();
        if (size < 0 || static_cast<std::uint64_t>(size) > qvn::limits::kMaxInputFileBytes)
            return false;
        file.seekg(0, std::ios::beg);
        text.resize(static_cast<std::size_t>(size));
        file.read(text.data(), size);
        return static_cast<std::streamoff>(file.gcount()) == size;
    }

    std::string baseFolder_;
    bool restrict_;
    std::vector<ObjMaterialPresence> presence_;
};

// What the parser made of one OBJ file and its material libraries.
struct ObjParse {
    tinyobj::attrib_t attributes;
    std::vector<tinyobj::shape_t> shapes;
    std::vector<tinyobj::material_t> materials;
    // One entry per material.
    std::vector<ObjMaterialPresence> presence;
    // The parser's warnings, then its errors.
    std::string messages;
};

bool loadObjFile(ObjParse& parse, const std::string& path, const std::string& baseFolder)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        parse.messages = "Cannot open file [" + path + "]\n";
        return false;
    }
    CustomMaterialFileReader reader(baseFolder, settings::systemSettings().restrictToSubfolders.value);
    std::string warnings;
    std::string errors;
    const bool ok = tinyobj::LoadObj(&parse.attributes, &parse.shapes, &parse.materials, &warnings, &errors, &file,
                                     &reader, /*triangulate*/ true, /*default_vcols_fallback*/ false);
    parse.presence = reader.takePresence(parse.materials.size());
    parse.messages = warnings + errors;
    return ok;
}

// ---- shapes to meshes ----

// The colours as four values per vertex, or empty when the file's colours do not cover
// every vertex.
std::vector<double> rgbaColors(const tinyobj::attrib_t& attributes)
{
    const std::size_t vertices = attributes.vertices.size() / 3;
    const std::vector<double>& colors = attributes.colors;
    if (vertices == 0 || colors.empty())
        return {};
    if (colors.size() / 4 == vertices) {
        infoStream(4) << "Loading RGBA colors." << std::endl;
        return std::vector<double>(colors.begin(), colors.begin() + 4 * vertices);
    }
    if (colors.size() / 3 == vertices) {
        infoStream(4) << "Loading RGB colors." << std::endl;
        std::vector<double> rgba;
        rgba.reserve(4 * vertices);
        for (std::size_t i = 0; i < vertices; ++i) {
            rgba.insert(rgba.end(), colors.begin() + 3 * i, colors.begin() + 3 * i + 3);
            rgba.push_back(1.0);
        }
        return rgba;
    }
    return {};
}

// Shapes are often unnamed, so the message also counts them (from 1, in file order).
bool badIndex(const tinyobj::shape_t& shape, std::size_t number, const char* what)
{
    errorStream(1) << "OBJ shape '" << shape.name << "' has a face that refers to a " << what
                   << " beyond the file's list (shape " << number << " of the file)." << std::endl;
    return false;
}

void loadObjVertexColors(Mesh& mesh, const std::vector<double>& rgba, ObjRenumberTable& table)
{
    if (rgba.empty())
        return;
    qvn::UIntVector indices;
    indices.assign(mesh.positionIndices);
    compactAttribute(indices, mesh.colors, 4, rgba, table);
}

bool convertObjShapes(const ObjParse& parse, Asset& asset, bool& needsDefaultMaterial)
{
    const tinyobj::attrib_t& attributes = parse.attributes;
    const std::size_t vertexCount = attributes.vertices.size() / 3;
    const std::size_t normalCount = attributes.normals.size() / 3;
    const std::size_t uvCount = attributes.texcoords.size() / 2;
    const bool hasNormals = normalCount > 0;
    const bool hasUvs = uvCount > 0;
    const std::int32_t materialCount = static_cast<std::int32_t>(parse.materials.size());

    asset.clearMeshAttributes(true, 1, true);
    asset.meshes.clear();
    needsDefaultMaterial = false;

    ObjRenumberTable table(std::max({vertexCount, normalCount, uvCount}));
    const std::vector<double> rgba = rgbaColors(attributes);
    std::size_t incompleteNormals = 0;

    for (const tinyobj::shape_t& shape : parse.shapes) {
        const std::vector<tinyobj::index_t>& corners = shape.mesh.indices;
        const std::vector<int>& ids = shape.mesh.material_ids;
        if (corners.size() % 3 != 0) {
            errorStream(1) << "OBJ shape '" << shape.name << "' has a face that is not a triangle." << std::endl;
            return false;
        }
        const std::size_t triangles = corners.size() / 3;

        auto mesh = std::make_shared<Mesh>();
        const std::int32_t meshIndex = static_cast<std::int32_t>(asset.meshes.size());
        asset.meshes.push_back(mesh);
        if (hasUvs)
            mesh->addUvSet();

        Node node;
        node.name = shape.name;
        node.mesh = meshIndex;
        asset.rootNode.children.push_back(std::move(node));

        const int firstId = ids.empty() ? -1 : ids.front();
        const bool mixed = std::any_of(ids.begin(), ids.end(), [&](int id) { return id != firstId; });
        mesh->materialIndex = firstId;

        qvn::UIntVector* uvIndices = hasUvs ? mesh->getUvIndexSet(0) : nullptr;
        mesh->positionIndices.reserve(corners.size());
        mesh->normalIndices.reserve(corners.size());
        if (uvIndices)
            uvIndices->reserve(corners.size());
        if (mixed)
            mesh->triangleMaterials.reserve(triangles);
        bool normalMissing = false;
        for (std::size_t c = 0; c < corners.size(); ++c) {
            const tinyobj::index_t& corner = corners[c];
            if (corner.vertex_index < 0 || static_cast<std::size_t>(corner.vertex_index) >= vertexCount)
                return badIndex(shape, asset.meshes.size(), "vertex");
            mesh->positionIndices.pushBack(static_cast<std::uint32_t>(corner.vertex_index));
            if (corner.normal_index == -1) {
                normalMissing = true;
            } else if (corner.normal_index < 0 || static_cast<std::size_t>(corner.normal_index) >= normalCount) {
                return badIndex(shape, asset.meshes.size(), "normal");
            } else {
                mesh->normalIndices.pushBack(static_cast<std::uint32_t>(corner.normal_index));
            }
            if (uvIndices) {
                // A corner without a texture coordinate uses the file's first one.
                const int uv = corner.texcoord_index == -1 ? 0 : corner.texcoord_index;
                if (uv < 0 || static_cast<std::size_t>(uv) >= uvCount)
                    return badIndex(shape, asset.meshes.size(), "texture coordinate");
                uvIndices->pushBack(static_cast<std::uint32_t>(uv));
            }
            if (mixed && c % 3 == 0) {
                const std::size_t t = c / 3;
                const int id = t < ids.size() ? ids[t] : -1;
                mesh->triangleMaterials.pushBack(static_cast<std::uint32_t>(std::max(id, 0)));
            }
        }

        if (normalMissing) {
            mesh->normalIndices.clear();
            if (hasNormals)
                ++incompleteNormals;
        }
        // Colours follow the positions, so they are taken before the positions are renumbered.
        loadObjVertexColors(*mesh, rgba, table);
        compactAttribute(mesh->positionIndices, mesh->ownPositions(), 3, attributes.vertices, table);
        if (!normalMissing && hasNormals)
            compactAttribute(mesh->normalIndices, mesh->normals, 3, attributes.normals, table);
        if (uvIndices)
            compactAttribute(*uvIndices, *mesh->getUvSet(0), 2, attributes.texcoords, table);
        mesh->removeUnusedVertices();
        if (mesh->materialIndex < 0 && mesh->triangleMaterials.empty()) {
            // The default material's group comes after the parsed materials.
            mesh->materialIndex = materialCount;
            needsDefaultMaterial = true;
        }
        if (normalMissing)
            mesh->computeFaceNormals();
    }
    if (incompleteNormals > 0)
        warningStream(2) << incompleteNormals
                         << " meshes had incomplete normals, normals have been re-computed for them." << std::endl;
    return true;
}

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

// The texture of a statement, loaded relative to the base folder; empty when the statement
// names none or the image cannot be had.
std::shared_ptr<qvnmat::Texture> loadTexture(const std::string& name, image::TextureImportContext& context,
                                             bool dropOpaqueAlpha = false)
{
    if (name.empty())
        return nullptr;
    return image::registerImportedTexture(name, context, dropOpaqueAlpha);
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
    if (auto texture = loadTexture(source.diffuse_texname, context, true))
        material.setTexture(colorSlot, texture);
    const std::string& normalName = !source.normal_texname.empty() ? source.normal_texname : source.bump_texname;
    if (auto texture = loadTexture(normalName, context))
        material.setTexture(TSNormal, texture);
    if (auto texture = loadTexture(source.emissive_texname, context)) {
        material.setTexture(Emissive, texture);
        if (!presence.ke) {
            const MaterialValue* emissive = material.getValue(Emissive);
            material.setValue(Emissive, MaterialValue(1.0, 1.0, 1.0, emissive ? (*emissive)[3] : 0.0));
        }
    }
    if (!specularGlossiness) {
        if (!source.roughness_texname.empty() && source.roughness_texname == source.metallic_texname) {
            if (auto texture = loadTexture(source.roughness_texname, context))
                material.setPackedTexture(MetallicRoughness, texture, &context);
        } else {
            setScalarTexture(material, Roughness, loadTexture(source.roughness_texname, context), context);
            setScalarTexture(material, Metallic, loadTexture(source.metallic_texname, context), context);
        }
    } else if (auto texture = loadTexture(source.specular_texname, context)) {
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
        if (auto texture = loadTexture(*name, context))
            material.setNamedTexture(key, texture);

    for (const auto& [key, value] : source.unknown_parameter) {
        if (!looksLikeTextureFile(value))
            continue;
        const std::shared_ptr<Texture> texture = loadTexture(value, context);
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
                material.setValue(Glossiness, MaterialValue(*value, 0.0, 0.0, 0.0));
            else
                errorStream(1) << "Could not parse glossiness value '" << gloss->second << "'" << std::endl;
        }
    } else {
        if (presence.pm)
            material.setValue(Metallic, MaterialValue(source.metallic, 0.0, 0.0, 0.0));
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

void convertObjMaterials(const ObjParse& parse, Asset& asset, const std::string& baseFolder, bool needsDefaultMaterial)
{
    image::TextureImportContext context(baseFolder);
    asset.materialGroups.clear();
    for (std::size_t i = 0; i < parse.materials.size(); ++i) {
        const tinyobj::material_t& source = parse.materials[i];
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

bool convertObjToAsset(const ObjParse& parse, Asset& asset, const std::string& baseFolder)
{
    bool needsDefaultMaterial = false;
    if (!convertObjShapes(parse, asset, needsDefaultMaterial))
        return false;
    convertObjMaterials(parse, asset, baseFolder, needsDefaultMaterial);
    return true;
}

} // namespace

bool importObj(const std::string& path, Asset& asset)
{
    // Material libraries and textures are named relative to the OBJ file's folder.
    const std::size_t slash = path.find_last_of('/');
    const std::string baseFolder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);

    ObjParse parse;
    if (!loadObjFile(parse, path, baseFolder)) {
        errorStream(1) << "Cannot load OBJ: " << parse.messages << std::endl;
        return false;
    }
    if (!parse.messages.empty())
        warningStream(2) << objLoaderWarningText(parse.messages) << std::endl;
    return convertObjToAsset(parse, asset, baseFolder);
}

} // namespace qvnx
