#pragma once

// Meshes, materials and images built in code for the tests of the compaction steps around
// the geometry reduction (flat textures, small features, invisible triangles, material
// replacement, attribute transfer), and the service scope they run in.

#include "MeshBuildersSupport.h"

#include "asset/Asset.h"
#include "image/GammaTable.h"
#include "image/ImageServices.h"
#include "material/GLTFMaterial.h"
#include "material/MaterialGroup.h"
#include "material/Texture.h"
#include "material/TextureImage.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace steps_test {

// The pipeline scope of the mesh builder tests, with the image operations ready too.
class StepsScope : public meshbuild_test::PipelineScope {
public:
    explicit StepsScope(int verbosity = 3) : meshbuild_test::PipelineScope(verbosity)
    {
        qvnx::image::installImageServices();
        qvnx::image::buildGammaDecodeTable(); // the program builds it at start-up
    }
};

// The faces of a box whose corner c lies at hi on the axes of c's set bits (x 1, y 2, z 4)
// and at lo on the others: each a quad a, b, c, d counter-clockwise seen from outside.
inline constexpr std::uint32_t kBoxFaces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                                  {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};

// An axis-aligned closed box from lo to hi: 8 shared corners, 12 triangles wound outward.
inline std::shared_ptr<qvnx::Mesh> boxMesh(const std::array<double, 3>& lo, const std::array<double, 3>& hi)
{
    auto mesh = std::make_shared<qvnx::Mesh>();
    for (int corner = 0; corner < 8; ++corner) {
        mesh->positions->pushBack((corner & 1) ? hi[0] : lo[0]);
        mesh->positions->pushBack((corner & 2) ? hi[1] : lo[1]);
        mesh->positions->pushBack((corner & 4) ? hi[2] : lo[2]);
    }
    for (const auto& q : kBoxFaces)
        for (const std::uint32_t index : {q[0], q[1], q[2], q[0], q[2], q[3]})
            mesh->positionIndices.pushBack(index);
    return mesh;
}

// Appends the positions and triangles of source to mesh, as a second piece of it.
inline void appendPiece(qvnx::Mesh& mesh, const qvnx::Mesh& source)
{
    const auto offset = std::uint32_t(mesh.positions->size() / 3);
    mesh.positions->append(*source.positions);
    for (const std::uint32_t index : source.positionIndices.vector())
        mesh.positionIndices.pushBack(index + offset);
}

inline std::shared_ptr<qvnx::Mesh> cubeMesh(double side) { return boxMesh({0, 0, 0}, {side, side, side}); }

// Appends the mesh and one node under the root that places it with a translation.
inline std::int32_t placeMesh(qvnx::Asset& asset, std::shared_ptr<qvnx::Mesh> mesh,
                              const std::array<double, 3>& translation = {0, 0, 0})
{
    asset.meshes.push_back(std::move(mesh));
    qvnx::Node node;
    node.mesh = std::int32_t(asset.meshes.size() - 1);
    node.matrix.block<3, 1>(0, 3) = Eigen::Vector3d(translation[0], translation[1], translation[2]);
    asset.rootNode.children.push_back(node);
    return node.mesh;
}

// A closed outer box (side 4) around an inner box (side 1), each placed once.
inline void addBoxInBox(qvnx::Asset& asset)
{
    placeMesh(asset, boxMesh({-2, -2, -2}, {2, 2, 2}));
    placeMesh(asset, boxMesh({-0.5, -0.5, -0.5}, {0.5, 0.5, 0.5}));
}

// A decoded 8-bit image of one colour per texel, the texels given row by row.
inline std::shared_ptr<qvnmat::TextureImage> imageOf(std::uint64_t width, std::uint64_t height, qvnmat::PixelType type,
                                                     const std::vector<std::uint8_t>& texels)
{
    auto image = std::make_shared<qvnmat::TextureImage>(width, height, type, qvnmat::TextureImage::kTypeMask);
    std::uint8_t* data = image->getImage().data.get();
    for (std::size_t i = 0; i < texels.size(); ++i)
        data[i] = texels[i];
    return image;
}

// A 2 x 2 RGB image of one colour, or with the last texel off by `step` in red.
inline std::shared_ptr<qvnmat::TextureImage> rgbImage(std::uint8_t r, std::uint8_t g, std::uint8_t b,
                                                      std::uint8_t step = 0)
{
    return imageOf(2, 2, qvnmat::RGB8, {r, g, b, r, g, b, r, g, b, std::uint8_t(r + step), g, b});
}

// Appends a group of one new glTF material and returns the material.
inline std::shared_ptr<qvnmat::GLTFMaterial> addGltfMaterial(qvnx::Asset& asset)
{
    auto material = std::make_shared<qvnmat::GLTFMaterial>();
    asset.materialGroups.push_back(std::make_shared<qvnmat::MaterialGroup>(material));
    return material;
}

} // namespace steps_test
