#include "app/AssetInfo.h"

#include "asset/Adjacency.h"
#include "asset/Asset.h"
#include "material/MaterialGroup.h"
#include "material/SlotMaterial.h"
#include "material/Texture.h"
#include "material/TextureImage.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace qvnx {

namespace {

struct MeshFigures {
    std::uint64_t vertices = 0;
    std::uint64_t triangles = 0;
    std::uint64_t quadEntries = 0;
    bool hasUVs = false;
    bool hasColors = false;
    bool hasNormals = false;
    bool hasTangents = false;
    bool hasBitangents = false;
};

MeshFigures gatherMeshFigures(const Asset& asset)
{
    MeshFigures figures;
    for (const auto& mesh : asset.meshes) {
        if (!mesh)
            continue;
        figures.vertices += mesh->countWeldedVertices();
        if (mesh->primitiveKind == 0) {
            figures.triangles += mesh->positionIndices.size() / 3;
        } else if (mesh->primitiveKind == 1) {
            qvn::UIntVector singles;
            qvn::UIntVector pairs;
            qvn::pairTrianglesIntoQuads(mesh->positionIndices, *mesh->positions, mesh->polygonIds, singles, pairs);
            figures.triangles += singles.size();
            figures.quadEntries += pairs.size();
        }
        for (const auto& uvs : mesh->uvSets)
            figures.hasUVs = figures.hasUVs || !uvs.empty();
        figures.hasColors = figures.hasColors || !mesh->colors.empty();
        figures.hasNormals = figures.hasNormals || !mesh->normals.empty();
        figures.hasTangents = figures.hasTangents || !mesh->tangents.empty();
        figures.hasBitangents = figures.hasBitangents || !mesh->bitangents.empty();
    }
    return figures;
}

void writeNumber(double value, std::ostream& out)
{
    if (std::isfinite(value))
        out << value;
    else
        out << "null";
}

// A JSON string: quotation mark, backslash and control characters escaped.
void writeJsonString(const std::string& text, std::ostream& out)
{
    out << '"';
    for (const char c : text) {
        switch (c) {
        case '"': out << "\\\""; break;
        case '\\': out << "\\\\"; break;
        case '\b': out << "\\b"; break;
        case '\f': out << "\\f"; break;
        case '\n': out << "\\n"; break;
        case '\r': out << "\\r"; break;
        case '\t': out << "\\t"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof(escaped), "\\u%04x",
                              static_cast<unsigned>(static_cast<unsigned char>(c)));
                out << escaped;
            } else {
                out << c;
            }
        }
    }
    out << '"';
}

void writeList(const char* key, const std::vector<std::string>& entries, std::ostream& out)
{
    out << "  \"" << key << "\": ";
    if (entries.empty()) {
        out << "[],\n";
        return;
    }
    out << "[\n";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        out << "    ";
        writeJsonString(entries[i], out);
        out << (i + 1 < entries.size() ? ",\n" : "\n");
    }
    out << "  ],\n";
}

template <class T>
void writeKey(const std::string& key, const T& value, std::ostream& out)
{
    out << "  \"" << key << "\": " << value << ",\n";
}

void writeFlag(const std::string& key, bool value, std::ostream& out) { writeKey(key, value ? "true" : "false", out); }

void writeDouble(const std::string& key, double value, std::ostream& out, const char* comma = ",")
{
    out << "  \"" << key << "\": ";
    writeNumber(value, out);
    out << comma << "\n";
}

void writePointLine(const char* keyAndSpacing, const double point[3], std::ostream& out)
{
    out << "  " << keyAndSpacing;
    writePoint(point, out);
    out << ",\n";
}

} // namespace

void accumulateTextureStats(TextureSlotStats& stats, const std::shared_ptr<qvnmat::MaterialGroup>& group,
                            qvnmat::AttributeSlot slot)
{
    if (!group)
        return;
    for (const auto& material : group->materials) {
        const auto slotMaterial = std::dynamic_pointer_cast<qvnmat::SlotMaterial>(material);
        if (!slotMaterial)
            continue;
        const auto instance = slotMaterial->getTextureInstance(slot);
        if (!instance || !instance->texture || !instance->texture->image)
            continue;
        qvnmat::TextureImage& image = *instance->texture->image;
        if (!stats.images[slot].insert(&image).second)
            continue;
        stats.counts[slot] += 1;
        const std::uint64_t width = image.getWidth();
        const std::uint64_t height = image.getHeight();
        stats.texels += width * height;
        const std::int32_t uvSet = instance->getEffectiveTexCoord();
        if (uvSet == 0 || uvSet == 1) {
            std::uint64_t& largest = stats.maxResolution[{uvSet, slot}];
            largest = std::max(largest, std::max(width, height));
        }
    }
}

void writePoint(const double point[3], std::ostream& out)
{
    out << "[";
    writeNumber(point[0], out);
    out << ", ";
    writeNumber(point[1], out);
    out << ", ";
    writeNumber(point[2], out);
    out << "]";
}

void collectAssetInfo(const Asset& asset, std::ostream& out)
{
    const MeshFigures figures = gatherMeshFigures(asset);
    TextureSlotStats stats;
    for (const auto& group : asset.materialGroups)
        for (const auto& entry : kInfoTextureSlots)
            accumulateTextureStats(stats, group, entry.slot);
    BoundingBox box;
    asset.computeBoundingBox(box);

    const double bbMin[3] = {box.minX, box.minY, box.minZ};
    const double bbMax[3] = {box.maxX, box.maxY, box.maxZ};
    const double bbCenter[3] = {(box.minX + box.maxX) * 0.5, (box.minY + box.maxY) * 0.5, (box.minZ + box.maxZ) * 0.5};
    const double bbSize[3] = {box.maxX - box.minX, box.maxY - box.minY, box.maxZ - box.minZ};

    out << "{\n";
    writePointLine("\"bbMin\":    ", bbMin, out);
    writePointLine("\"bbMax\":    ", bbMax, out);
    writePointLine("\"bbCenter\": ", bbCenter, out);
    writePointLine("\"bbSize\":   ", bbSize, out);
    out << "  \"area3D\":   ";
    writeNumber(asset.computeArea3D(), out);
    out << ",\n";
    writeKey("numVertices", figures.vertices, out);
    if (const std::uint64_t singleIndexed = asset.countSingleIndexedVertices(); singleIndexed != 0)
        writeKey("numVerticesSingleIndexed", singleIndexed, out);
    writeKey("numTriangles", figures.triangles, out);
    writeKey("numQuads", figures.quadEntries / 2, out);
    writeKey("numMeshes", std::uint64_t(asset.meshes.size()), out);
    writeKey("numSubMeshes", asset.countSubMeshes(), out);
    writeKey("numDrawCalls", asset.countDrawCalls(), out);
    writeKey("numMaterials", std::uint64_t(asset.materialGroups.size()), out);
    writeKey("numNodes", asset.countNodes(), out);
    writeKey("numLights", std::uint64_t(asset.lights.size()), out);

    std::int32_t rigidAnimations = 0;
    for (const auto& animation : asset.animations)
        if (!animation.channels.empty())
            ++rigidAnimations;
    writeFlag("hasRigidAnimations", !asset.animations.empty(), out);
    writeKey("numRigidAnimations", rigidAnimations, out);
    writeFlag("hasSkinnedAnimations", asset.hasSkinnedAnimations, out);
    writeFlag("hasMorphTargets", asset.hasMorphTargets, out);

    std::vector<std::string> names;
    for (const auto& name : asset.animationNames)
        names.push_back(name.empty() ? "<no name>" : name);
    std::sort(names.begin(), names.end());
    writeList("animations", names, out);
    writeList("extensionsUsed", asset.extensionsUsed, out);
    writeList("extensionsUnsupported", asset.extensionsUnsupported, out);

    writeKey("numTexels", stats.texels, out);
    writeFlag("hasUVs", figures.hasUVs, out);
    writeFlag("hasVertexColors", figures.hasColors, out);
    writeFlag("hasVertexNormals", figures.hasNormals, out);
    writeFlag("hasVertexTangents", figures.hasTangents, out);
    writeFlag("hasVertexBitangents", figures.hasBitangents, out);

    std::uint64_t alphaModes[3] = {0, 0, 0};
    for (const auto& group : asset.materialGroups)
        if (const auto material = qvnmat::activeSlotMaterial(group))
            if (material->alphaMode >= 0 && material->alphaMode <= 2)
                ++alphaModes[material->alphaMode];
    writeKey("numOpaqueMaterials", alphaModes[qvnmat::OPAQUE], out);
    writeKey("numAlphaBlendMaterials", alphaModes[qvnmat::BLEND], out);
    writeKey("numAlphaMaskMaterials", alphaModes[qvnmat::MASK], out);

    const auto countOf = [&stats](qvnmat::AttributeSlot slot) {
        const auto found = stats.counts.find(slot);
        return found == stats.counts.end() ? std::int32_t(0) : found->second;
    };
    for (const auto& entry : kInfoTextureSlots)
        writeFlag(std::string("has") + entry.printName + "Map", countOf(entry.slot) > 0, out);
    for (const auto& entry : kInfoTextureSlots)
        writeKey(std::string("num") + entry.printName + "Maps", countOf(entry.slot), out);
    for (const auto& entry : kInfoTextureSlots)
        for (std::int32_t uvSet = 0; uvSet <= 1; ++uvSet) {
            const auto found = stats.maxResolution.find({uvSet, entry.slot});
            if (found != stats.maxResolution.end())
                writeKey(std::string("maxRes") + entry.printName + "MapUV" + std::to_string(uvSet), found->second, out);
        }

    if (figures.hasUVs) {
        double average = 0.0;
        double maximum = 0.0;
        if (asset.computeUvAngleDistortion(average, maximum).ok()) {
            writeDouble("avgAngleDistortion", average, out);
            writeDouble("maxAngleDistortion", maximum, out);
        }
    }
    writeDouble("displacementReferenceMin", asset.displacementReferenceMin, out);
    writeDouble("displacementReferenceMax", asset.displacementReferenceMax, out, "");
    out << "}\n";
}

} // namespace qvnx
