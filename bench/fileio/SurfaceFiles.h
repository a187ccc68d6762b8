#pragma once

// The input files of the file-I/O benchmark: one closed surface (a torus of side x side
// vertices, 2 x side x side triangles, positions only) written as OBJ, GLB, binary PLY and
// binary STL, so that every reader gets the same geometry.

#include <cstdint>
#include <filesystem>
#include <string>

namespace qvnbench {

// The side that gives about this many triangles (at least 3).
std::uint32_t torusSideFor(std::uint64_t triangles);

struct SurfaceFiles {
    std::filesystem::path obj, glb, ply, stl;
    std::uint64_t triangles = 0;
};

// Writes surface.obj, surface.glb, surface.ply and surface.stl into the folder; throws
// std::runtime_error when a file cannot be written.
SurfaceFiles writeSurfaceFiles(const std::filesystem::path& folder, std::uint32_t side);

} // namespace qvnbench
