#pragma once

// The process-wide ray-casting scene table. Callers create a handle, size it, write
// vertices and triangles straight into the ray-tracing library's buffers, commit it, query
// it and release it. Scenes hold single-precision triangles in world space; bounds are
// kept in double precision.
//
// These operations live in qvn::raytrace because qvn holds the core forwarders of the
// same names (core/RayCastScenes.h), which reach this table through qvn::IRayCastScenes
// once installRayCastServices() ran. Call them qualified (raytrace::addEmbreeVertices):
// with a qvn argument an unqualified call also finds the forwarder and is ambiguous.
//
// Handles are never reused and the table only grows: a released entry keeps its place.
// Threads: the table is changed only on the main thread between parallel loops; workers
// only read committed records.

#include "asset/RenderInputs.h"
#include "core/HandleVectors.h"
#include "core/Result.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

// The library's opaque handle types (declared here so that its headers stay out of ours).
struct RTCDeviceTy;
struct RTCSceneTy;
struct RTCGeometryTy;
struct RTCFilterFunctionNArguments;
struct RTCRayHit;

namespace qvn::raytrace {

inline constexpr std::uint32_t kInvalidIndex = 0xFFFFFFFFu;
inline constexpr double kEmptyBoundsMin = 1.7976931348623157e308;
inline constexpr double kEmptyBoundsMax = -1.7976931348623157e308;

// One table record. A record without scene (never initialised, released, or whose
// initialisation failed) has no buffers either; the add operations ignore it and the
// queries refuse it.
struct EmbreeData {
    RTCDeviceTy* device = nullptr;
    RTCSceneTy* scene = nullptr;
    RTCGeometryTy* geometry = nullptr;
    // x, y, z and an unused fourth float per vertex (16-byte stride).
    float* vertices = nullptr;
    // Three vertex indices per triangle (12-byte stride).
    std::uint32_t* triangles = nullptr;
    std::uint32_t vertexCapacity = 0;
    std::uint32_t triangleCapacity = 0;
    std::uint64_t vertexCount = 0;
    std::uint64_t triangleCount = 0;
    // Added to every index of the mesh being written.
    std::uint32_t indexBase = 0;
    std::array<double, 3> boundsMin{kEmptyBoundsMin, kEmptyBoundsMin, kEmptyBoundsMin};
    std::array<double, 3> boundsMax{kEmptyBoundsMax, kEmptyBoundsMax, kEmptyBoundsMax};
    bool committed = false;
};

// Vertex v of a record's vertex buffer (the caller checks v against the capacity).
inline std::array<float, 3> sceneVertex(const EmbreeData& record, std::uint32_t v)
{
    const float* p = record.vertices + 4 * std::size_t(v);
    return {p[0], p[1], p[2]};
}

// The record of a handle, or null when the handle is not in the table.
std::shared_ptr<EmbreeData> embreeSceneRecord(std::uint32_t handle);
// The record when the handle is in the table and committed, else null.
std::shared_ptr<EmbreeData> committedEmbreeScene(std::uint32_t handle);
// Entries in the table (handles are below it).
std::size_t embreeSceneCount();

// Appends a fresh record and returns its handle (the table size before the append).
std::uint32_t createEmbreeScene();
// (Re)builds the record's scene with empty buffers for the given capacities; the device is
// created on first use. When the library cannot make the device, scene, geometry or
// buffers, writes "Ray-casting scene could not be created: <library message>" and leaves
// the record without scene and buffers.
void initEmbreeScene(std::uint32_t handle, std::uint32_t vertexCapacity, std::uint32_t triangleCapacity);
// Enlarges both buffers keeping their contents. The geometry attached by an earlier commit
// stays attached: a grown and recommitted scene holds the earlier triangles twice, with
// the same primitive ids. Point queries only use ids and distances, so both copies answer
// alike; a ray collecting every crossing would see both.
void growEmbreeScene(std::uint32_t handle, std::uint32_t extraVertices, std::uint32_t extraTriangles);
// indexBase := vertexCount, before the vertices of each further mesh.
void beginEmbreeMesh(std::uint32_t handle);

// The add operations write nothing and write one error line when the data would not fit
// the capacities or the range lies outside its source buffer.
// Appends size / 3 vertices converted to float.
void addEmbreeVertices(std::uint32_t handle, const DoubleVector& positions);
// Appends (last - first) / 3 vertices starting at element first.
void addEmbreeVertexRange(std::uint32_t handle, const DoubleVector& positions, std::size_t first, std::size_t last);
// Appends size / 3 vertices whose coordinates are float bit patterns, copied bit for bit.
void addEmbreeVertexWords(std::uint32_t handle, const UIntVector& words);
// Appends size / 3 triangles, each index plus indexBase.
void addEmbreeTriangles(std::uint32_t handle, const UIntVector& indices);
// Appends the (last - first) / 3 triangles from element first, each index plus indexBase
// minus firstVertex.
void addEmbreeTriangleRange(std::uint32_t handle, const UIntVector& indices, std::size_t first, std::size_t last,
                            std::uint32_t firstVertex);

// Commits geometry and scene and records the bounds. Each commit attaches the current
// geometry, so a geometry is committed once (see growEmbreeScene). When the library reports an error,
// writes "Ray-casting scene could not be built: <library message>" and leaves the record
// uncommitted. A record without scene stays uncommitted silently.
void commitEmbreeScene(std::uint32_t handle);
// boundsMin then boundsMax; the empty box for a handle not in the table.
void getEmbreeSceneBounds(std::uint32_t handle, std::array<double, 6>& bounds);
// Frees the record's scene and geometry; the entry, its counters and capacities stay.
void releaseEmbreeScene(std::uint32_t handle);

// Sizes, fills and commits a scene of one mesh.
void buildEmbreeSceneFromArrays(std::span<const std::uint32_t> indices, std::span<const double> positions,
                                std::uint32_t handle);

// Per scene triangle: its instance and its index within the instance's mesh.
struct TriangleOrigin {
    std::uint32_t instance = 0;
    std::uint32_t triangle = 0;
};
using TriangleMap = std::vector<TriangleOrigin>;

// One world-space scene of every instance of a render input. The first bad instance gives
// code 1 with "Instance uses invalid mesh index.", "Mesh is missing 3D positions." or
// "Mesh is missing position indices." and nothing is written. Mirroring instances
// (determinant below 0) are wound (a, c, b) so that their faces still point outward.
// When the scene cannot be created or built, code 4 with the library message. The map is
// replaced by one entry per scene triangle.
Result buildEmbreeSceneFromInstances(const qvnx::RecordVector352& meshes, const qvnx::RecordVector136& instances,
                                     std::uint32_t handle, TriangleMap& triangleMap);
// The validation pass alone.
Result validateRenderInstances(const qvnx::RecordVector352& meshes, const qvnx::RecordVector136& instances);

// One crossing recorded by collectHitsFilter.
struct HitRecord {
    float distance = 0.0f; // the ray's far value at the hit
    float u = 0.0f;
    float v = 0.0f;
    float normalX = 0.0f; // geometric normal, unnormalised
    float normalY = 0.0f;
    float normalZ = 0.0f;
    std::uint32_t primitive = kInvalidIndex;
};

inline constexpr std::uint32_t kMaxCollectedHits = 32;

// The crossings of one ray, in traversal order (not sorted).
struct HitList {
    std::uint32_t first = 0; // set by the caller, left alone by the filter
    std::uint32_t count = 0;
    std::array<HitRecord, kMaxCollectedHits> hits{};
};

// What collectHitsFilter reads right behind the library's intersection context: the
// context it runs in is the library's context followed by a HitCollector (as
// castCollectingHits lays it out).
struct HitCollector {
    std::int32_t mode = 0;
    HitList* hits = nullptr;
};

// A context filter that records hits instead of accepting them, so that traversal finds
// every crossing up to the ray's far value. Mode 3 records every hit, mode 2 back faces
// (direction . normal > 0), any other mode front faces. At most 32 are recorded.
void collectHitsFilter(const RTCFilterFunctionNArguments* args);

// A ray from origin along direction: near 0, far maxDistance (infinite for the largest
// double), time 0, every mask bit, the given id (the scene triangle it starts from, or
// kInvalidIndex), flags 0, and no hit yet.
void prepareRay(RTCRayHit& rayHit, const std::array<double, 3>& origin, const std::array<double, 3>& direction,
                double maxDistance, std::uint32_t rayId);

// Casts one ray from origin along direction up to maxDistance (infinite for the largest
// double) and records its crossings of the mode's facing into hits.
void castCollectingHits(const EmbreeData& scene, const std::array<double, 3>& origin,
                        const std::array<double, 3>& direction, std::int32_t mode, double maxDistance, HitList& hits);

} // namespace qvn::raytrace
