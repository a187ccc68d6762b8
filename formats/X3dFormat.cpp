/*
 * Writes a mesh as an XML document plus raw float files. writeX3d scales and flattens the asset,
 * writes the document head and then hands its open stream to writeX3dBinaryGeometry, which appends
 * the geometry element attribute by attribute and lets writeCornerFile make the side file each
 * attribute names. The side files hold no indices: every corner is written out in full, so one
 * vertexCount fits them all. A failure on the way returns false at once and leaves on disk what
 * was written until then.
 */
#include "formats/X3dFormat.h"

#include "asset/Asset.h"
#include "asset/Measurements.h"
#include "asset/SceneFlattening.h"
#include "core/Files.h"
#include "core/Log.h"
#include "core/SettingsAccess.h"
#include "formats/DroppedMeshes.h"
#include "formats/MegabyteTargetWarning.h"
#include "formats/ply/PlyCtmTextures.h"
#include "material/MaterialGroup.h"
#include "material/SlotMaterial.h"

#include <array>
#include <bit>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <memory>
#include <ostream>
#include <vector>

namespace qvnx {

namespace {

constexpr const char* kDtdAddress = "http://www.web3d.org/specifications/x3d-3.0.dtd";
constexpr const char* kSchemaInstanceAddress = "http://www.w3.org/2001/XMLSchema-instance";
constexpr const char* kSchemaAddress = "http://www.web3d.org/specifications/x3d-3.0.xsd";

// A side file of raw little-endian 32-bit floats, written through a large buffer.
class FloatFile {
public:
    explicit FloatFile(const std::string& path) : out_(path, std::ios::binary | std::ios::trunc) {}

    void add(double value)
    {
        const float f = static_cast<float>(value);
        std::array<char, 4> bytes;
        std::memcpy(bytes.data(), &f, 4);
        if constexpr (std::endian::native == std::endian::big)
            std::swap(bytes[0], bytes[3]), std::swap(bytes[1], bytes[2]);
        buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
        // The buffer goes out at 1048576 bytes, that is after 262144 values; a smaller rest stays
        // in memory until finish, and no destructor writes it.
        if (buffer_.size() >= kFlushBytes)
            flush();
    }

    // Everything written and the file closed without error.
    bool finish()
    {
        // The rest is written and the file closed before the state is tested, because closing can
        // itself fail; a failure of an earlier write still shows here, since the stream keeps its
        // fail bit.
        flush();
        out_.close();
        return !out_.fail();
    }

private:
    static constexpr std::size_t kFlushBytes = std::size_t{1} << 20;

    void flush()
    {
        // Once the stream has failed, the bytes are dropped but the buffer is still emptied, so it
        // cannot grow without bound; finish reports the failure.
        if (!buffer_.empty() && out_)
            out_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
        buffer_.clear();
    }

    std::ofstream out_;
    std::vector<char> buffer_;
};

// Writes one side file: for every corner of the T triangles the referenced tuple of width
// values. False after an error line when an index lies outside the values, or when the file
// cannot be written.
bool writeCornerFile(const std::string& path, const qvn::DoubleVector& values, const qvn::UIntVector& indices,
                     std::size_t corners, std::size_t width, const char* what)
{
    // Tested before the file is created. Surplus indices are no error; they are not read.
    if (indices.size() < corners) {
        errorStream(1) << "Writing X3D file failed, the " << what << " indices do not cover every corner." << std::endl;
        return false;
    }
    // An incomplete tuple at the end does not count: 10 values of width 3 give 3 tuples, so 2 is
    // the highest valid index.
    const std::size_t tuples = values.size() / width;
    FloatFile file(path);
    for (std::size_t c = 0; c < corners; ++c) {
        const std::uint32_t index = indices[c];
        if (index >= tuples) {
            errorStream(1) << "Writing X3D file failed, " << what << " index " << index << " lies beyond the " << tuples
                           << " " << what << " values." << std::endl;
            return false;
        }
        // Index 5 with width 3 reads values 15, 16 and 17. The product is formed in std::size_t,
        // not in the 32 bits of the index.
        for (std::size_t k = 0; k < width; ++k)
            file.add(values[width * index + k]);
    }
    if (!file.finish()) {
        errorStream(1) << "Cannot write file \"" << path << "\"." << std::endl;
        return false;
    }
    return true;
}

} // namespace

bool writeX3dBinaryGeometry(std::ostream& out, const std::string& folder, Asset& asset)
{
    if (!ensureDirectory(folder))
        return false;
    Mesh& mesh = *asset.meshes.front();
    // Indices that do not fill a last triangle are left out: 8 indices give 2 triangles and 6
    // corners.
    const std::size_t triangles = mesh.positionIndices.size() / 3;
    const std::size_t corners = 3 * triangles;
    out << "        <binaryGeometry solid='false' DEF='BG_0' vertexCount='" << corners << "' primType='\"TRIANGLES\"' ";

    BoundingBox box;
    computePositionsBoundingBox(*mesh.positions, box);
    // Centre of the box, followed by its extents: x from -1 to 3 gives position 1 and size 4. The
    // box is computed from the positions alone, so a position that no triangle uses counts too.
    out << "position='" << (box.minX + box.maxX) / 2 << " " << (box.minY + box.maxY) / 2 << " "
        << (box.minZ + box.maxZ) / 2 << "' ";
    out << "size='" << box.maxX - box.minX << " " << box.maxY - box.minY << " " << box.maxZ - box.minZ << "' ";

    // The names in the XML are fixed and relative to the document, while the files go to folder.
    // Both agree only if folder is the "binGeo" beside the document, as writeX3d passes it.
    out << "coord='binGeo/positions.bin' ";
    if (!writeCornerFile(folder + "/positions.bin", *mesh.positions, mesh.positionIndices, corners, 3, "position"))
        return false;
    out << "coordType='Float32' ";

    // Has to come before the normals and their indices are read below.
    mesh.ensureNormals();
    out << "normal='binGeo/normals.bin' ";
    if (!writeCornerFile(folder + "/normals.bin", mesh.normals, mesh.normalIndices, corners, 3, "normal"))
        return false;
    out << "normalType='Float32' ";

    // Only UV set 0 is written, two floats per corner; without a set the element has no texcoord
    // attribute.
    if (mesh.getNumUvSets() > 0) {
        out << "texcoord='binGeo/texcoords.bin' texCoordType='Float32' ";
        if (!writeCornerFile(folder + "/texcoords.bin", *mesh.getUvSet(0), *mesh.getUvIndexSet(0), corners, 2, "UV"))
            return false;
    }
    out << "></binaryGeometry>\n";
    return true;
}

bool writeX3d(Asset& asset, const std::string& path)
{
    warnMegabyteTargetExport(asset.compactedToMegabytes);
    const double scaling = settingsAccess().modelScalingFactor();
    // The document has no transform element, so the scaling must be on the root before the
    // flattening.
    if (scaling != 1.0)
        asset.scaleRoot(scaling);
    // Checked before flattenPosedScene starts to change the scene, so an asset that is too large
    // is refused early.
    if (const qvn::Result flattened = checkFullFlatteningSize(asset); !flattened.ok()) {
        errorStream(1) << "Writing X3D file failed. " << flattened.messageText() << std::endl;
        return false;
    }
    flattenPosedScene(asset);
    if (asset.meshes.empty() || !asset.meshes.front()) {
        errorStream(1) << "Writing X3D file failed, missing mesh data." << std::endl;
        return false;
    }
    warnDroppedMeshes(asset);

    std::ofstream out(path, std::ios::out | std::ios::trunc);
    if (!out)
        return false;
    // The format stays set on the stream, so the box numbers in writeX3dBinaryGeometry also get 16
    // decimals.
    out << std::fixed << std::setprecision(16);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<!DOCTYPE X3D PUBLIC \"ISO//Web3D//DTD X3D 3.0//EN\" \"" << kDtdAddress << "\">\n"
        << "<X3D xmlns:xsd='" << kSchemaInstanceAddress << "' profile='Full' version='3.0' "
        << "xsd:noNamespaceSchemaLocation='" << kSchemaAddress << "'>\n"
        << "<Scene>\n"
        << "  <Shape>\n"
        << "    <Appearance>\n";
    // The textures are only looked at for the warning, which comes once even if both have a
    // transform; the Material element is written empty, whatever the type of the active material.
    if (!asset.materialGroups.empty() && asset.materialGroups.front()) {
        const auto material =
            std::dynamic_pointer_cast<qvnmat::SlotMaterial>(asset.materialGroups.front()->getActiveMaterial());
        if (material) {
            const auto normal = material->getNormalTexture();
            const auto baseColor = material->getTextureInstance(qvnmat::BaseColor);
            if ((normal && normal->texture && normal->hasTransform()) ||
                (baseColor && baseColor->texture && baseColor->hasTransform()))
                warnIgnoredTextureTransform();
        }
        out << "         <Material></Material>\n";
    }
    out << "        </Appearance>\n";

    std::string folder = textureFolderOf(path) + "binGeo";
    if (!writeX3dBinaryGeometry(out, folder, asset))
        return false;
    out << "    </Shape>\n"
        << "</Scene>\n"
        << "</X3D>";
    out.close();
    if (!out) {
        errorStream(1) << "Cannot write file \"" << path << "\"." << std::endl;
        return false;
    }
    return true;
}

} // namespace qvnx
