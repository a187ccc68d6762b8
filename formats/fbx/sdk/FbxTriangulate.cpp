#include "formats/fbx/sdk/FbxTriangulate.h"

#include "core/PolygonTriangulation.h"
#include "formats/fbx/sdk/FbxScene.h"

#include <algorithm>
#include <array>
#include <memory>

namespace qvnfbx {

namespace {

// For each corner of the result, the corner of the source it copies; for each triangle, the
// source polygon.
struct CornerOrigins {
    std::vector<int> corners;
    std::vector<int> polygons;
};

bool hasThreeDistinctCorners(const Mesh& mesh, int start, int size)
{
    int distinct = 0;
    for (int i = 0; i < size && distinct < 3; ++i) {
        const int point = mesh.polygonVertices[static_cast<std::size_t>(start + i)];
        bool seen = false;
        for (int j = 0; j < i; ++j)
            seen = seen || mesh.polygonVertices[static_cast<std::size_t>(start + j)] == point;
        if (!seen)
            ++distinct;
    }
    return distinct >= 3;
}

// Some writers list a mesh's loose edges as two-corner polygons and lose the end marks of part
// of them, so that a chain of edges runs on as one polygon: a, b, b, c, c, d … Their edges keep
// the order the writer holds them in, and an edge may name its corners either way round (a
// closed circle ends b, c, a, c when its last edge is stored as a, c). In a mesh that carries
// two-corner polygons such a run, whose pairs are edges that each share a corner with the
// next, is edges too, with no area, and is no face to fill.
bool isRunOfEdges(const Mesh& mesh, int start, int size)
{
    if (size < 4 || size % 2 != 0)
        return false;
    const auto corner = [&](int i) { return mesh.polygonVertices[static_cast<std::size_t>(start + i)]; };
    for (int i = 0; i < size; i += 2) {
        const int from = corner(i), to = corner(i + 1);
        if (from == to)
            return false;
        if (i + 2 < size) {
            const int nextFrom = corner(i + 2), nextTo = corner(i + 3);
            if (to != nextFrom && to != nextTo && from != nextFrom && from != nextTo)
                return false;
        }
    }
    return true;
}

bool hasTwoCornerPolygons(const Mesh& mesh)
{
    for (int polygon = 0; polygon < mesh.polygonCount(); ++polygon)
        if (mesh.polygonSize(polygon) == 2)
            return true;
    return false;
}

Vector4 pointOf(const Mesh& mesh, int index)
{
    if (index < 0 || index >= static_cast<int>(mesh.controlPoints.size()))
        return {};
    return mesh.controlPoints[static_cast<std::size_t>(index)];
}

template <typename Element>
void remapElement(const Element& in, Element& out, const CornerOrigins& origins)
{
    static_cast<LayerElementBase&>(out) = static_cast<const LayerElementBase&>(in);
    if constexpr (!std::is_same_v<Element, LayerElementBase>)
        out.direct = in.direct;
    const std::vector<int>* slots = nullptr;
    if (in.mapping == MappingMode::ByPolygonVertex)
        slots = &origins.corners;
    else if (in.mapping == MappingMode::ByPolygon)
        slots = &origins.polygons;
    if (!slots)
        return;
    const bool indexed = in.reference != ReferenceMode::Direct;
    if (indexed) {
        out.indices.values.clear();
        out.indices.values.reserve(slots->size());
        for (int slot : *slots)
            out.indices.values.push_back(in.indices.at(slot).value_or(-1));
    } else if constexpr (!std::is_same_v<Element, LayerElementBase>) {
        out.direct.values.clear();
        out.direct.values.reserve(slots->size());
        for (int slot : *slots)
            out.direct.values.push_back(in.direct.at(slot).value_or(typename decltype(in.direct.values)::value_type{}));
    } else {
        // A material element is always an index array.
        out.indices.values.clear();
        for (int slot : *slots)
            out.indices.values.push_back(in.indices.at(slot).value_or(-1));
    }
}

} // namespace

Mesh triangulateMesh(const Mesh& mesh, int* droppedPolygons)
{
    Mesh result;
    result.id = mesh.id;
    result.name = mesh.name;
    result.controlPoints = mesh.controlPoints;
    result.skins = mesh.skins;
    result.blendShapeCount = mesh.blendShapeCount;

    CornerOrigins origins;
    std::vector<std::array<double, 3>> corners;
    std::vector<std::array<std::uint32_t, 3>> triangles;
    int dropped = 0;
    const bool carriesEdges = hasTwoCornerPolygons(mesh);
    result.polygonVertices.reserve(static_cast<std::size_t>(mesh.polygonVertexCount()) * 3 / 2);
    for (int polygon = 0; polygon < mesh.polygonCount(); ++polygon) {
        const int start = mesh.polygonStarts[static_cast<std::size_t>(polygon)];
        const int size = mesh.polygonSize(polygon);
        if (size < 3 || !hasThreeDistinctCorners(mesh, start, size)) {
            ++dropped;
            continue;
        }
        if (carriesEdges && isRunOfEdges(mesh, start, size)) {
            dropped += size / 2; // the two-corner polygons that ran together
            continue;
        }
        triangles.clear();
        if (size == 3) {
            triangles.push_back({0, 1, 2});
        } else {
            corners.clear();
            for (int i = 0; i < size; ++i) {
                const Vector4 p = pointOf(mesh, mesh.polygonVertices[static_cast<std::size_t>(start + i)]);
                corners.push_back({p.x, p.y, p.z});
            }
            qvn::triangulatePolygon(corners, triangles);
        }
        for (const auto& triangle : triangles) {
            result.beginPolygon();
            for (std::uint32_t corner : triangle) {
                const int source = start + static_cast<int>(corner);
                result.addPolygonVertex(mesh.polygonVertices[static_cast<std::size_t>(source)]);
                origins.corners.push_back(source);
            }
            origins.polygons.push_back(polygon);
        }
    }

    for (std::size_t i = 0; i < mesh.layers.size(); ++i) {
        const Layer& in = mesh.layers[i];
        const int layer = static_cast<int>(i);
        result.layer(layer);
        for (const NormalElement* element : in.normals)
            remapElement(*element, result.addNormals(layer), origins);
        for (const NormalElement* element : in.tangents)
            remapElement(*element, result.addTangents(layer), origins);
        for (const NormalElement* element : in.binormals)
            remapElement(*element, result.addBinormals(layer), origins);
        for (const UvElement* element : in.uvs)
            remapElement(*element, result.addUvs(element->name, layer), origins);
        for (const MaterialElement* element : in.materials)
            remapElement(*element, result.addMaterials(layer), origins);
    }
    if (droppedPolygons)
        *droppedPolygons = dropped;
    return result;
}

namespace {

// A per-corner or per-polygon array that has exactly one entry per slot.
bool coversSlots(const LayerElementBase& element, std::size_t directCount, int corners, int polygons)
{
    const int slots = element.mapping == MappingMode::ByPolygonVertex ? corners
                      : element.mapping == MappingMode::ByPolygon     ? polygons
                                                                      : -1;
    if (slots < 0)
        return true;
    const std::size_t count = element.reference != ReferenceMode::Direct ? element.indices.values.size() : directCount;
    return count == static_cast<std::size_t>(slots);
}

// A mesh of triangles with three distinct corners each, whose per-corner and per-polygon
// arrays have one entry per slot, is its own triangulated form.
bool isTriangulated(const Mesh& mesh)
{
    for (int polygon = 0; polygon < mesh.polygonCount(); ++polygon)
        if (mesh.polygonSize(polygon) != 3 ||
            !hasThreeDistinctCorners(mesh, mesh.polygonStarts[static_cast<std::size_t>(polygon)], 3))
            return false;
    const int corners = mesh.polygonVertexCount(), polygons = mesh.polygonCount();
    for (const Layer& layer : mesh.layers) {
        for (const auto* elements : {&layer.normals, &layer.tangents, &layer.binormals})
            for (const NormalElement* e : *elements)
                if (!coversSlots(*e, e->direct.values.size(), corners, polygons))
                    return false;
        for (const UvElement* e : layer.uvs)
            if (!coversSlots(*e, e->direct.values.size(), corners, polygons))
                return false;
        for (const MaterialElement* e : layer.materials)
            if (!coversSlots(*e, e->indices.values.size(), corners, polygons))
                return false;
    }
    return true;
}

} // namespace

bool triangulateScene(Scene& scene, TriangulationReport* report)
{
    std::vector<Mesh*> meshes;
    for (const auto& mesh : scene.meshes())
        meshes.push_back(mesh.get());
    TriangulationReport totals;
    for (Mesh* mesh : meshes) {
        if (isTriangulated(*mesh)) {
            ++totals.meshes;
            continue;
        }
        int dropped = 0;
        auto triangulated = std::make_unique<Mesh>(triangulateMesh(*mesh, &dropped));
        totals.droppedPolygons += dropped;
        if (dropped > 0)
            totals.droppedByMesh.emplace_back(mesh->name, dropped);
        ++totals.meshes;
        scene.replaceMesh(mesh, std::move(triangulated));
    }
    if (report)
        *report = totals;
    return true;
}

} // namespace qvnfbx
