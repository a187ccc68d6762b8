#include "asset/AssetArchive.h"

#include "asset/AssetArchiveRecords.h"
#include "core/Files.h"

#include <algorithm>
#include <set>
#include <string>

namespace qvnx {
namespace {

// Under the path restriction, every stored image file must lie inside the base folder; a
// source that does not is dropped, one that does is pinned to its canonical path.
void restrictImageSources(Asset& asset, const std::string& base)
{
    std::set<const qvnmat::TextureImage*> visited;
    auto visit = [&](const std::shared_ptr<qvnmat::TextureInstance>& instance) {
        if (!instance || !instance->texture || !instance->texture->image)
            return;
        qvnmat::TextureImage& image = *instance->texture->image;
        if (!visited.insert(&image).second || image.getSource().kind != qvnmat::TextureImage::ImageSource::File)
            return;
        qvnmat::TextureImage::ImageSource source = image.getSource();
        std::string canonical;
        if (isPathInsideBase(base, source.path, canonical)) {
            // The stored format stays: only the path is pinned.
            source.path = canonical;
            image.setSource(std::move(source));
        } else {
            image.setSourceBytes(nullptr, std::string(), source.channelMask);
        }
    };
    for (const auto& group : asset.materialGroups) {
        if (!group)
            continue;
        for (const auto& material : group->materials) {
            const auto slots = std::dynamic_pointer_cast<qvnmat::SlotMaterial>(material);
            if (!slots)
                continue;
            for (const auto& entry : slots->textures)
                visit(entry.second);
            for (const auto& entry : slots->namedTextures)
                visit(entry.second);
        }
    }
}

// A per-triangle list is absent or holds perTriangle values for each triangle.
bool fitsTriangles(std::size_t size, std::size_t triangles, std::size_t perTriangle)
{
    return size == 0 || size == triangles * perTriangle;
}

// The index sets of a loaded mesh name elements of the arrays they index, and its
// per-triangle lists follow the triangle count: the later steps walk them unchecked.
bool meshIsConsistent(const Mesh& mesh)
{
    if (mesh.positionIndices.size() % 3 != 0 || !mesh.validate(true).ok())
        return false;
    const std::size_t triangles = mesh.positionIndices.size() / 3;
    return fitsTriangles(mesh.triangleMaterials.size(), triangles, 1) &&
           fitsTriangles(mesh.faceNormals.size(), triangles, 3) &&
           fitsTriangles(mesh.triangleAreas.size(), triangles, 1) &&
           fitsTriangles(mesh.polygonIds.size(), triangles, 1);
}

// Whether the loaded asset can be handed on: every mesh present and consistent.
bool loadedAssetIsConsistent(const Asset& asset)
{
    return std::all_of(asset.meshes.begin(), asset.meshes.end(),
                       [](const std::shared_ptr<Mesh>& mesh) { return mesh && meshIsConsistent(*mesh); });
}

} // namespace

qvn::Result readAssetArchive(std::istream& in, Asset& destination, const std::optional<std::string>& restrictBase)
{
    Asset loaded;
    try {
        qvnmat::CacheInputArchive ar(in);
        qvnmat::registerMaterialKinds(ar);
        ar >> loaded;
    } catch (...) {
        return qvn::Result(qvn::Result::kFailure, kCacheCorruptedMessage);
    }
    if (!loaded.valid)
        return qvn::Result(qvn::Result::kInvalidInput, kCacheOutOfDateMessage);
    if (!loadedAssetIsConsistent(loaded))
        return qvn::Result(qvn::Result::kFailure, kCacheCorruptedMessage);
    if (restrictBase)
        restrictImageSources(loaded, *restrictBase);
    destination = loaded;
    return {};
}

} // namespace qvnx
