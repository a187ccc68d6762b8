#include "asset/AssetArchive.h"

#include "asset/AssetArchiveRecords.h"
#include "core/Log.h"
#include "material/SkippedTexture.h"
#include "material/TextureImage.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

namespace qvnx {
namespace {

namespace fs = std::filesystem;

// The canonical path of a file that exists and lies inside the folder; empty otherwise. A
// relative path is taken relative to the folder. Both paths are made canonical, so a link
// cannot lead out of the folder.
std::string canonicalInside(const std::string& base, const std::string& path)
{
    std::error_code failure;
    const fs::path canonicalBase = fs::canonical(base, failure);
    if (failure)
        return {};
    const fs::path referenced(path);
    const fs::path canonicalPath =
        fs::canonical(referenced.has_root_directory() ? referenced : fs::path(base) / referenced, failure);
    if (failure)
        return {};
    const auto [baseEnd, pathEnd] =
        std::mismatch(canonicalBase.begin(), canonicalBase.end(), canonicalPath.begin(), canonicalPath.end());
    return baseEnd == canonicalBase.end() ? canonicalPath.string() : std::string();
}

// Whether the texture of a loaded material can be used. Image files are taken only from
// the cache file's folder (the writer stores every other file inside the cache), pinned to
// their canonical path so that the image opens exactly the checked file. A file that is
// missing or lies elsewhere loses a texture that is not stored decoded: it is told, and the
// slot is left out. A decoded image only loses its reference to
// the file, which an export would copy; that is told too.
bool keepTexture(qvnmat::TextureImage& image, const std::string& base, const std::string& material,
                 std::set<const qvnmat::TextureImage*>& checked, std::set<const qvnmat::TextureImage*>& dropped)
{
    if (dropped.count(&image) != 0)
        return false;
    if (!checked.insert(&image).second)
        return true;
    qvnmat::TextureImage::ImageSource source = image.getSource();
    if (source.kind != qvnmat::TextureImage::ImageSource::File) {
        // Without a file, only stored pixels give the image.
        if (image.getState() == qvnmat::TextureImage::Decoded)
            return true;
        warningStream(2) << "Skipping a texture of material '" << material
                         << "': the cache file holds neither its pixels nor its file." << std::endl;
        dropped.insert(&image);
        return false;
    }
    const std::string canonical = canonicalInside(base, source.path);
    const bool decoded = image.getState() == qvnmat::TextureImage::Decoded;
    if (!canonical.empty()) {
        // The stored format and state stay: only the path is pinned.
        source.path = canonical;
        image.setSource(std::move(source));
        return true;
    }
    std::error_code failure;
    const fs::path referenced(source.path);
    const bool exists = fs::exists(referenced.has_root_directory() ? referenced : fs::path(base) / referenced, failure);
    if (decoded) {
        warningStream(2) << "The texture file '" << source.path << "' of material '" << material << "' "
                         << (exists ? "lies outside the cache file's folder" : "is missing")
                         << "; its image is read from the pixels the cache file holds." << std::endl;
        image.setSourceBytes(nullptr, std::string(), source.channelMask);
        return true;
    }
    if (exists)
        warningStream(2) << "Skipping texture file '" << source.path << "' of material '" << material
                         << "': the file lies outside the cache file's folder." << std::endl;
    else
        qvnmat::warnSkippedTexture(source.path, material, qvnmat::TextureFileProblem::Missing);
    dropped.insert(&image);
    return false;
}

void checkTextureFiles(Asset& asset, const std::string& base)
{
    std::set<const qvnmat::TextureImage*> checked;
    std::set<const qvnmat::TextureImage*> dropped;
    const auto unusable = [&](const std::shared_ptr<qvnmat::TextureInstance>& instance, const std::string& material) {
        return instance->texture && instance->texture->image &&
               !keepTexture(*instance->texture->image, base, material, checked, dropped);
    };
    for (const auto& group : asset.materialGroups)
        for (const auto& material : group->materials) {
            const auto slots = std::dynamic_pointer_cast<qvnmat::SlotMaterial>(material);
            if (!slots)
                continue;
            const std::string name = slots->getName();
            std::erase_if(slots->textures, [&](const auto& entry) { return unusable(entry.second, name); });
            std::erase_if(slots->namedTextures, [&](const auto& entry) { return unusable(entry.second, name); });
        }
}

// A per-triangle list is absent or holds perTriangle values for each triangle.
bool fitsTriangles(std::size_t size, std::size_t triangles, std::size_t perTriangle)
{
    return size == 0 || size == triangles * perTriangle;
}

// An index of a record into a list of count entries, or -1 for none.
bool isIndexOrNone(std::int64_t index, std::size_t count)
{
    return index >= -1 && index < static_cast<std::int64_t>(count);
}

// What is wrong with a loaded mesh, or empty: its index sets must name elements of the
// arrays they index, its per-triangle lists follow its triangle count and its materials
// exist, since the later steps walk them unchecked.
std::string meshProblem(const Mesh& mesh, std::size_t groups)
{
    if (mesh.primitiveKind != 0 && mesh.primitiveKind != 1)
        return "holds the unknown primitive kind " + std::to_string(mesh.primitiveKind);
    if (mesh.positions->size() % 3 != 0 || mesh.normals.size() % 3 != 0)
        return "holds a position or normal list that is not made of three-component vectors";
    if (mesh.positionIndices.size() % 3 != 0)
        return "holds " + std::to_string(mesh.positionIndices.size()) + " corner indices, no whole triangles";
    if (const qvn::Result valid = mesh.validate(true); !valid.ok())
        return valid.messageText();
    const std::size_t triangles = mesh.positionIndices.size() / 3;
    if (!fitsTriangles(mesh.triangleMaterials.size(), triangles, 1) ||
        !fitsTriangles(mesh.faceNormals.size(), triangles, 3) ||
        !fitsTriangles(mesh.triangleAreas.size(), triangles, 1) || !fitsTriangles(mesh.polygonIds.size(), triangles, 1))
        return "holds a per-triangle list that does not match its " + std::to_string(triangles) + " triangles";
    if (!isIndexOrNone(mesh.materialIndex, groups))
        return "refers to material group " + std::to_string(mesh.materialIndex) + " of " + std::to_string(groups);
    for (const std::uint32_t material : mesh.triangleMaterials)
        if (material >= groups && material != static_cast<std::uint32_t>(-1))
            return "refers to material group " + std::to_string(material) + " of " + std::to_string(groups);
    return {};
}

// What is wrong with a node of the tree or below it, or empty: its mesh, skin, light and
// camera exist.
std::string nodeProblem(const Node& node, const Asset& asset)
{
    const struct {
        const char* what;
        std::int64_t index;
        std::size_t count;
    } references[] = {
        {"mesh", node.mesh, asset.meshes.size()},
        {"skin", node.skin, asset.skins.size()},
        {"light", node.light, asset.lights.size()},
        {"camera", node.camera, asset.cameras.size()},
    };
    for (const auto& reference : references)
        if (!isIndexOrNone(reference.index, reference.count))
            return "node '" + node.name + "' refers to " + reference.what + " " + std::to_string(reference.index) +
                   " of " + std::to_string(reference.count);
    for (const Node& child : node.children)
        if (std::string found = nodeProblem(child, asset); !found.empty())
            return found;
    return {};
}

// What is wrong with the loaded asset, or empty: every record present, and every index
// between records naming an entry that exists.
std::string assetProblem(const Asset& asset)
{
    const std::size_t groups = asset.materialGroups.size();
    for (std::size_t g = 0; g < groups; ++g) {
        const auto& group = asset.materialGroups[g];
        if (!group || std::any_of(group->materials.begin(), group->materials.end(), [](const auto& m) { return !m; }))
            return "material group " + std::to_string(g) + " is missing a material";
        // -1 (no active material) is a state the model allows; any other index must name one.
        if (group->activeIndex != -1 && !group->hasValidActiveIndex())
            return "material group " + std::to_string(g) + " names material " + std::to_string(group->activeIndex) +
                   " of " + std::to_string(group->materials.size()) + " as its active one";
    }
    if (!isIndexOrNone(asset.defaultMaterialGroupIndex, groups))
        return "the default material group " + std::to_string(asset.defaultMaterialGroupIndex) + " is not one of " +
               std::to_string(groups);
    for (std::size_t m = 0; m < asset.meshes.size(); ++m) {
        if (!asset.meshes[m])
            return "mesh " + std::to_string(m) + " is missing";
        if (std::string problem = meshProblem(*asset.meshes[m], groups); !problem.empty())
            return "mesh " + std::to_string(m) + " " + problem;
    }
    for (std::size_t s = 0; s < asset.skins.size(); ++s)
        if (!asset.skins[s])
            return "skin " + std::to_string(s) + " is missing";
    if (std::string problem = nodeProblem(asset.rootNode, asset); !problem.empty())
        return problem;
    for (const Animation& animation : asset.animations)
        for (const Animation::Channel& channel : animation.channels)
            if (!isIndexOrNone(channel.sampler, animation.samplers.size()))
                return "animation '" + animation.name + "' refers to sampler " + std::to_string(channel.sampler) +
                       " of " + std::to_string(animation.samplers.size());
    return {};
}

} // namespace

qvn::Result readAssetArchive(std::istream& in, Asset& destination, const std::optional<std::string>& restrictBase)
{
    Asset loaded;
    std::uint64_t bytesAfter = 0;
    try {
        std::optional<qvnmat::CacheInputArchive> archive;
        try {
            archive.emplace(in);
        } catch (...) {
            // Not an archive of this platform: no cache this build wrote.
            return qvn::Result(qvn::Result::kFailure, kCacheCorruptedMessage);
        }
        qvnmat::registerMaterialKinds(*archive);
        *archive >> loaded;
        bytesAfter = archive->bytesLeft();
    } catch (...) {
        return qvn::Result(qvn::Result::kInvalidInput, kCacheCorruptedMessage);
    }
    if (!loaded.valid)
        return qvn::Result(qvn::Result::kInvalidInput, kCacheOutOfDateMessage);
    // The writer ends the file with the asset: bytes after it mean that a count or a record
    // kind was changed and the body was read out of step.
    if (bytesAfter != 0)
        return qvn::Result(qvn::Result::kInvalidInput,
                           std::string(kCacheCorruptedMessage) + " The file holds " + std::to_string(bytesAfter) +
                               (bytesAfter == 1 ? " byte" : " bytes") + " after its asset.");
    if (const std::string problem = assetProblem(loaded); !problem.empty())
        return qvn::Result(qvn::Result::kInvalidInput,
                           std::string(kCacheCorruptedMessage) + " The asset's " + problem + ".");
    if (restrictBase)
        checkTextureFiles(loaded, *restrictBase);
    destination = loaded;
    return {};
}

} // namespace qvnx
