#pragma once

#include "core/Result.h"

#include <cstdint>

namespace qvnx {
class Asset;
}

namespace qvnx::ops {

// The geometry arrays of an asset's meshes moved out of memory into an unnamed temporary
// file while nothing reads them, and read back byte for byte when something does. The
// arrays are the positions (a buffer that several meshes share goes once), the index
// buffers, normals, tangent frames, colours, quality, per-triangle materials, face normals,
// triangle areas, polygon ids and every UV set; skinning and morph-target data stay. The
// meshes themselves (records, names, materials) stay in memory and must not change while
// their arrays are out.
class ParkedMeshData {
public:
    ParkedMeshData() = default;
    ParkedMeshData(const ParkedMeshData&) = delete;
    ParkedMeshData& operator=(const ParkedMeshData&) = delete;
    ~ParkedMeshData();

    // Writes the arrays into a new unnamed file in the temporary folder (readable by this
    // user only) and frees them. False, with every array as it was, when the file cannot be
    // made or written in full (a full disk, say).
    bool park(Asset& asset);
    bool parked() const { return file_ >= 0; }
    // Reads the arrays back into the meshes they came from and closes the file. Fails when
    // the file cannot be read in full; the arrays not read back are then empty.
    qvn::Result restore(Asset& asset);
    // Closes the file without reading it back: the meshes keep their arrays empty.
    void discard();

private:
    int file_ = -1;
    std::uint64_t bytes_ = 0;
};

} // namespace qvnx::ops
