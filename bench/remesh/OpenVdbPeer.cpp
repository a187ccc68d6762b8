/*
 * Converts a triangle mesh to an OpenVDB level set and back to quads, timing the two halves
 * separately. The constructor copies the flat input arrays into OpenVDB's vector types once, so
 * that work stays out of the times run() takes. Each run() replaces the results held in Data, and
 * the accessors read them from there; before the first run they give zeros and empty arrays.
 */
#include "bench/remesh/OpenVdbPeer.h"
#include "bench/support/Seconds.h"

#include <openvdb/openvdb.h>
#include <openvdb/tools/MeshToVolume.h>
#include <openvdb/tools/VolumeToMesh.h>

#include <chrono>

namespace remeshbench {

struct OpenVdbRoundTrip::Data {
    openvdb::math::Transform::Ptr transform;
    std::vector<openvdb::Vec3s> points;
    std::vector<openvdb::Vec3I> triangles;
    std::vector<openvdb::Vec3s> outPoints;
    std::vector<openvdb::Vec4I> quads;
    double toVolume = 0.0;
    double toMesh = 0.0;
    openvdb::FloatGrid::Ptr grid;
};

OpenVdbRoundTrip::OpenVdbRoundTrip(const std::vector<float>& points, const std::vector<std::uint32_t>& triangles,
                                   double voxel)
    : data_(std::make_unique<Data>())
{
    // OpenVDB accepts repeated initialization, so every object can call it.
    openvdb::initialize();
    data_->transform = openvdb::math::Transform::createLinearTransform(voxel);
    data_->points.reserve(points.size() / 3);
    // The bound drops an incomplete trailing point: 7 floats give two points.
    for (std::size_t v = 0; v + 2 < points.size(); v += 3)
        data_->points.emplace_back(points[v], points[v + 1], points[v + 2]);
    data_->triangles.reserve(triangles.size() / 3);
    for (std::size_t t = 0; t + 2 < triangles.size(); t += 3)
        data_->triangles.emplace_back(triangles[t], triangles[t + 1], triangles[t + 2]);
}

// Defined here because unique_ptr can delete Data only where the type is complete.
OpenVdbRoundTrip::~OpenVdbRoundTrip() = default;

void OpenVdbRoundTrip::run()
{
    Data& d = *data_;
    // Outside the timed span, so freeing the old grid does not count towards toVolume.
    d.grid.reset(); // the last run's level set goes before the next one is built
    auto start = std::chrono::steady_clock::now();
    d.grid = openvdb::tools::meshToLevelSet<openvdb::FloatGrid>(*d.transform, d.points, d.triangles, 3.0f);
    d.toVolume = qvnbench::secondsSince(start);
    start = std::chrono::steady_clock::now();
    d.outPoints.clear();
    d.quads.clear();
    // This overload takes no adaptivity, so the surface comes out as quads alone.
    openvdb::tools::volumeToMesh(*d.grid, d.outPoints, d.quads, 0.0);
    d.toMesh = qvnbench::secondsSince(start);
}

double OpenVdbRoundTrip::toVolumeSeconds() const { return data_->toVolume; }
double OpenVdbRoundTrip::toMeshSeconds() const { return data_->toMesh; }
std::size_t OpenVdbRoundTrip::activeVoxels() const
{
    // The grid is null until the first run.
    return data_->grid ? std::size_t(data_->grid->activeVoxelCount()) : 0;
}
std::size_t OpenVdbRoundTrip::quadCount() const { return data_->quads.size(); }

std::vector<double> OpenVdbRoundTrip::outputPositions() const
{
    std::vector<double> positions;
    positions.reserve(3 * data_->outPoints.size());
    for (const openvdb::Vec3s& p : data_->outPoints)
        positions.insert(positions.end(), {double(p.x()), double(p.y()), double(p.z())});
    return positions;
}

std::vector<std::uint32_t> OpenVdbRoundTrip::outputTriangles() const
{
    std::vector<std::uint32_t> triangles;
    triangles.reserve(6 * data_->quads.size());
    // Quad 4 5 6 7 becomes 4 5 6 and 4 6 7: both keep its winding and cross the diagonal in
    // opposite directions, as isClosed requires.
    for (const openvdb::Vec4I& q : data_->quads)
        triangles.insert(triangles.end(), {q[0], q[1], q[2], q[0], q[2], q[3]});
    return triangles;
}

} // namespace remeshbench
