/*
 * Moves the array contents of an asset's meshes to an unlinked temporary file and back. Parking
 * and restoring walk the arrays through one template, so the order of that walk is the file's
 * format: each array is an eight-byte element count followed by its raw elements, with no tag to
 * say which array it is. The open descriptor is the only handle to the data and also the sign that
 * something is parked. Restoring closes the file whether it succeeds or not, so each parking can
 * be read back once.
 */
#include "pipeline/ParkedMeshData.h"

#include "asset/Asset.h"

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace qvnx::ops {

namespace {

// A new file in the temporary folder that no other process can open: an unnamed one where
// the file system has them, else one made exclusively with a random name (mode 0600) and
// unlinked at once. -1 when neither can be made.
int openUnnamedTemporaryFile()
{
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::temp_directory_path(error);
    if (error)
        return -1;
    // O_TMPFILE takes the folder, not a file name. Where it is not supported the call fails and
    // the named fallback below is tried.
    int file = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (file >= 0)
        return file;
    std::string pattern = (folder / "qvne-meshes-XXXXXX").string();
    // mkostemp replaces the six X characters in place, so the pattern then holds the real name
    // that unlink needs.
    file = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (file < 0)
        return -1;
    ::unlink(pattern.c_str());
    return file;
}

bool writeAll(int file, const void* data, std::size_t size)
{
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(file, bytes, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes += written;
        size -= std::size_t(written);
    }
    return true;
}

// Reads at an explicit offset and advances it for the caller. Writing left the file position at
// the end, so pread saves a seek back to the start.
bool readAll(int file, void* data, std::size_t size, std::uint64_t& offset)
{
    char* bytes = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t got = ::pread(file, bytes, size, off_t(offset));
        if (got < 0 && errno == EINTR)
            continue;
        // Zero means the end of the file came before size bytes were read, which is a failure
        // here.
        if (got <= 0)
            return false;
        bytes += got;
        size -= std::size_t(got);
        offset += std::uint64_t(got);
    }
    return true;
}

// Calls visit on every parked array of the asset, in one fixed order; a positions buffer
// that an earlier mesh shares is passed over.
template <class Visit>
void forEachParkedArray(Asset& asset, Visit&& visit)
{
    // Sharing is recognised by the address of the buffer, so each shared buffer is written and
    // read once.
    std::set<const void*> seenPositions;
    for (const std::shared_ptr<Mesh>& pointer : asset.meshes) {
        if (!pointer)
            continue;
        Mesh& mesh = *pointer;
        if (mesh.positions && seenPositions.insert(mesh.positions.get()).second)
            visit(mesh.positions->vector());
        visit(mesh.positionIndices.vector());
        visit(mesh.normals.vector());
        visit(mesh.normalIndices.vector());
        visit(mesh.colors.vector());
        visit(mesh.quality.vector());
        visit(mesh.tangents.vector());
        visit(mesh.bitangents.vector());
        visit(mesh.tangentIndices.vector());
        visit(mesh.triangleMaterials.vector());
        visit(mesh.faceNormals.vector());
        visit(mesh.triangleAreas.vector());
        visit(mesh.polygonIds.vector());
        for (qvn::DoubleVector& uvs : mesh.uvSets)
            visit(uvs.vector());
        for (qvn::UIntVector& indices : mesh.uvIndexSets)
            visit(indices.vector());
    }
}

} // namespace

ParkedMeshData::~ParkedMeshData() { discard(); }

void ParkedMeshData::discard()
{
    if (file_ >= 0)
        ::close(file_);
    file_ = -1;
    bytes_ = 0;
}

bool ParkedMeshData::park(Asset& asset)
{
    discard();
    const int file = openUnnamedTemporaryFile();
    if (file < 0)
        return false;
    // Everything is written before anything is freed, so that a failed write leaves the
    // meshes whole.
    bool written = true;
    std::uint64_t bytes = 0;
    forEachParkedArray(asset, [&](auto& values) {
        if (!written)
            return;
        // Three doubles take 8 + 24 = 32 bytes. An empty array still writes its count of 0, which
        // keeps the arrays after it in step.
        const std::uint64_t count = values.size();
        const std::size_t size = values.size() * sizeof(values[0]);
        written = writeAll(file, &count, sizeof count) && writeAll(file, values.data(), size);
        bytes += sizeof count + size;
    });
    if (!written) {
        ::close(file);
        return false;
    }
    // Swapping with an empty temporary releases the capacity, which clear() would keep.
    forEachParkedArray(asset, [](auto& values) { std::remove_reference_t<decltype(values)>().swap(values); });
    file_ = file;
    bytes_ = bytes;
    return true;
}

qvn::Result ParkedMeshData::restore(Asset& asset)
{
    if (file_ < 0)
        return {};
    bool read = true;
    std::uint64_t offset = 0;
    forEachParkedArray(asset, [&](auto& values) {
        if (!read)
            return;
        std::uint64_t count = 0;
        // The count is checked against the bytes left before resize uses it: with 32 bytes stored
        // and 8 read, 24 / 8 admits at most three doubles.
        read = readAll(file_, &count, sizeof count, offset) && count <= (bytes_ - offset) / sizeof(values[0]);
        if (!read)
            return;
        values.resize(count);
        read = readAll(file_, values.data(), count * sizeof(values[0]), offset);
        if (!read)
            values.clear();
    });
    // An offset short of the total means the walk met fewer arrays than were written. This is
    // settled before discard() resets bytes_ to 0.
    const bool whole = read && offset == bytes_;
    discard();
    if (!whole)
        return qvn::Result::failure("The source meshes set aside in a temporary file could not be read back.");
    return {};
}

} // namespace qvnx::ops
