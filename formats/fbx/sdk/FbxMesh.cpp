/*
 * Translates mapping and reference modes to and from their file texts, answers bounds-checked
 * polygon queries, and finds and adds layer elements. Polygons are ranges in one shared corner
 * list, delimited by polygonStarts. Elements are owned by the mesh's owned lists, while the layers
 * hold plain pointers to them, so the two have to be changed together.
 */
#include "formats/fbx/sdk/FbxMesh.h"

#include <algorithm>

namespace qvnfbx {

// Three spellings lead to ByControlPoint, and mappingModeText writes "ByVertice" for it, so a
// document may come back with a different spelling but the same mode. Unknown text gives None.
MappingMode mappingModeOf(std::string_view text)
{
    if (text == "ByVertice" || text == "ByVertex" || text == "ByControlPoint")
        return MappingMode::ByControlPoint;
    if (text == "ByPolygonVertex")
        return MappingMode::ByPolygonVertex;
    if (text == "ByPolygon")
        return MappingMode::ByPolygon;
    if (text == "AllSame")
        return MappingMode::AllSame;
    return MappingMode::None;
}

const char* mappingModeText(MappingMode mode)
{
    switch (mode) {
    case MappingMode::ByControlPoint: return "ByVertice";
    case MappingMode::ByPolygonVertex: return "ByPolygonVertex";
    case MappingMode::ByPolygon: return "ByPolygon";
    case MappingMode::AllSame: return "AllSame";
    case MappingMode::None: break;
    }
    return "NoMappingInformation";
}

ReferenceMode referenceModeOf(std::string_view text)
{
    if (text == "Direct")
        return ReferenceMode::Direct;
    if (text == "IndexToDirect")
        return ReferenceMode::IndexToDirect;
    // Unknown text ends up here as well as "Index".
    return ReferenceMode::Index;
}

const char* referenceModeText(ReferenceMode mode)
{
    switch (mode) {
    case ReferenceMode::Direct: return "Direct";
    case ReferenceMode::Index: return "Index";
    case ReferenceMode::IndexToDirect: break;
    }
    return "IndexToDirect";
}

int Mesh::polygonSize(int polygon) const
{
    if (polygon < 0 || polygon >= polygonCount())
        return 0;
    const std::size_t p = static_cast<std::size_t>(polygon);
    // The last polygon has no next start and ends with the corner list: starts {0, 4} over 7
    // corners give sizes 4 and 3. Starts that run backwards give 0, not a negative size.
    const int end = p + 1 < polygonStarts.size() ? polygonStarts[p + 1] : polygonVertexCount();
    return std::max(0, end - polygonStarts[p]);
}

int Mesh::cornerControlPoint(int polygon, int corner) const
{
    // This also rejects a bad polygon number, whose size is 0, before polygonStarts is indexed.
    if (corner < 0 || corner >= polygonSize(polygon))
        return -1;
    const int at = polygonStarts[static_cast<std::size_t>(polygon)] + corner;
    if (at < 0 || at >= polygonVertexCount())
        return -1;
    const int point = polygonVertices[static_cast<std::size_t>(at)];
    return point >= 0 && point < static_cast<int>(controlPoints.size()) ? point : -1;
}

std::vector<std::string> Mesh::uvSetNames() const
{
    std::vector<std::string> names;
    for (const Layer& layer : layers)
        for (const UvElement* uv : layer.uvs)
            if (std::find(names.begin(), names.end(), uv->name) == names.end())
                names.push_back(uv->name);
    return names;
}

const UvElement* Mesh::uvElement(const std::string& name) const
{
    // When several layers hold a set of this name, the first in layer order wins.
    for (const Layer& layer : layers)
        for (const UvElement* uv : layer.uvs)
            if (uv->name == name)
                return uv;
    return nullptr;
}

const NormalElement* Mesh::normalElement() const
{
    // Looks at the first element of layer 0 only; normals on higher layers are not found.
    return layers.empty() || layers[0].normals.empty() ? nullptr : layers[0].normals[0];
}

const MaterialElement* Mesh::materialElement() const
{
    return layers.empty() || layers[0].materials.empty() ? nullptr : layers[0].materials[0];
}

Layer& Mesh::layer(int i)
{
    // A negative index is taken as layer 0. Growing the list may move the layers, so a Layer
    // reference from an earlier call must not be kept across one that adds layers.
    const std::size_t at = static_cast<std::size_t>(std::max(0, i));
    if (layers.size() <= at)
        layers.resize(at + 1);
    return layers[at];
}

NormalElement& Mesh::addNormals(int i)
{
    // Normals, tangents and binormals share this owning list. Each element has its own allocation,
    // so the returned reference survives growth of the lists, but removing an entry here would
    // leave a dangling pointer in its layer.
    ownedVectors.push_back(std::make_unique<NormalElement>());
    layer(i).normals.push_back(ownedVectors.back().get());
    return *ownedVectors.back();
}

NormalElement& Mesh::addTangents(int i)
{
    ownedVectors.push_back(std::make_unique<NormalElement>());
    layer(i).tangents.push_back(ownedVectors.back().get());
    return *ownedVectors.back();
}

NormalElement& Mesh::addBinormals(int i)
{
    ownedVectors.push_back(std::make_unique<NormalElement>());
    layer(i).binormals.push_back(ownedVectors.back().get());
    return *ownedVectors.back();
}

// The name is not checked for duplicates; of two sets with one name, uvElement reaches only the
// earlier in layer order.
UvElement& Mesh::addUvs(std::string name, int i)
{
    ownedUvs.push_back(std::make_unique<UvElement>());
    ownedUvs.back()->name = std::move(name);
    layer(i).uvs.push_back(ownedUvs.back().get());
    return *ownedUvs.back();
}

MaterialElement& Mesh::addMaterials(int i)
{
    ownedMaterials.push_back(std::make_unique<MaterialElement>());
    layer(i).materials.push_back(ownedMaterials.back().get());
    return *ownedMaterials.back();
}

} // namespace qvnfbx
