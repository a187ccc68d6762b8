#pragma once

// A mesh geometry: control points, polygons over them and layers of elements. The polygon
// vertex list holds plain control-point indices; the file marks each polygon's last index by
// storing its bitwise NOT, which reading and writing translate.

#include "formats/fbx/sdk/FbxLayerElement.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qvnfbx {

class Skin;

class Mesh {
public:
    std::int64_t id = 0;
    std::string name;
    std::vector<Vector4> controlPoints;
    std::vector<int> polygonVertices;
    // Start of each polygon in polygonVertices; the polygon ends at the next start.
    std::vector<int> polygonStarts;
    std::vector<Layer> layers;
    std::vector<Skin*> skins;
    int blendShapeCount = 0;

    int polygonCount() const { return static_cast<int>(polygonStarts.size()); }
    int polygonSize(int polygon) const;
    int polygonVertexCount() const { return static_cast<int>(polygonVertices.size()); }
    // The control point of a corner; -1 when the polygon or corner does not exist or the
    // index lies outside the control points.
    int cornerControlPoint(int polygon, int corner) const;

    int skinCount() const { return static_cast<int>(skins.size()); }
    Skin* skin(int i) const { return i >= 0 && i < skinCount() ? skins[static_cast<std::size_t>(i)] : nullptr; }

    // UV set names over all layers, in layer order, each once.
    std::vector<std::string> uvSetNames() const;
    // The UV element of that name on any layer, or null.
    const UvElement* uvElement(const std::string& name) const;
    const NormalElement* normalElement() const;
    const MaterialElement* materialElement() const;

    // Adds an element to layer i (created when missing); the mesh owns it.
    NormalElement& addNormals(int layer = 0);
    NormalElement& addTangents(int layer = 0);
    NormalElement& addBinormals(int layer = 0);
    UvElement& addUvs(std::string name, int layer = 0);
    MaterialElement& addMaterials(int layer = 0);

    Layer& layer(int i);

    // Polygon building: begin, add corners, end.
    void beginPolygon() { polygonStarts.push_back(static_cast<int>(polygonVertices.size())); }
    void addPolygonVertex(int controlPoint) { polygonVertices.push_back(controlPoint); }
    void endPolygon() {}

    // The owned elements (for copying and replacing a mesh).
    std::vector<std::unique_ptr<NormalElement>> ownedVectors;
    std::vector<std::unique_ptr<UvElement>> ownedUvs;
    std::vector<std::unique_ptr<MaterialElement>> ownedMaterials;
};

} // namespace qvnfbx
