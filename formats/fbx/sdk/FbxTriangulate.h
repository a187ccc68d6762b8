#pragma once

// Triangulation of every mesh of a scene: each geometry is replaced by its triangulated form
// carrying every layer element in one pass (per-corner and per-polygon entries follow their
// triangles; per-control-point and all-same ones stay). Convex faces become fans, concave ones
// are ear-clipped; a polygon with fewer than three distinct corners is dropped, and so is a
// chain of edges that runs on as one polygon in a mesh of two-corner polygons.

#include <string>
#include <utility>
#include <vector>

namespace qvnfbx {

class Mesh;
class Scene;

struct TriangulationReport {
    int meshes = 0;
    int droppedPolygons = 0;
    // Per mesh that lost polygons: its name and how many it lost.
    std::vector<std::pair<std::string, int>> droppedByMesh;
};

// The triangulated copy of a mesh.
Mesh triangulateMesh(const Mesh& mesh, int* droppedPolygons = nullptr);

// Replaces every mesh of the scene; true when every mesh was triangulated.
bool triangulateScene(Scene& scene, TriangulationReport* report = nullptr);

} // namespace qvnfbx
