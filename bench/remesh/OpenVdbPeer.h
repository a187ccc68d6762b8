#pragma once

// The peer of the remesher benchmarks: OpenVDB's conversion of a triangle mesh to a
// narrow-band level set and back to quads. It is compiled once, in its own unit, for all of
// them: OpenVDB's headers cost more to compile than the benchmarks themselves.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace remeshbench {

class OpenVdbRoundTrip {
public:
    // The input as float positions (x, y, z per point) and triangles (three point indices
    // each), converted once; `voxel` is the level set's voxel side.
    OpenVdbRoundTrip(const std::vector<float>& points, const std::vector<std::uint32_t>& triangles, double voxel);
    ~OpenVdbRoundTrip();
    OpenVdbRoundTrip(const OpenVdbRoundTrip&) = delete;
    OpenVdbRoundTrip& operator=(const OpenVdbRoundTrip&) = delete;

    // One conversion to a level set of half width 3 voxels and back to quads at iso value 0.
    void run();

    // Of the last run: the seconds of each half, the level set's active voxels and the quads.
    double toVolumeSeconds() const;
    double toMeshSeconds() const;
    std::size_t activeVoxels() const;
    std::size_t quadCount() const;
    // The last run's points (x, y, z each) and its quads split into two triangles each.
    std::vector<double> outputPositions() const;
    std::vector<std::uint32_t> outputTriangles() const;

private:
    struct Data;
    std::unique_ptr<Data> data_;
};

} // namespace remeshbench
