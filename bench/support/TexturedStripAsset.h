#pragma once

// The generated asset of the glTF texture benchmarks: RGBA textures of smooth gradients with
// some noise (they compress like a photograph rather than like a flat colour), one base
// colour texture per material on a strip of one triangle per texture.

#include "asset/Asset.h"
#include "bench/support/InstancedMesh.h"
#include "material/GLTFMaterial.h"
#include "material/MaterialGroup.h"
#include "material/Texture.h"
#include "material/TextureImage.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace qvnbench {

// Opaque alpha, or an alpha that varies along x (so the "auto" texture format picks PNG).
enum class GradientAlpha { Opaque, Varying };

// A side × side gradient texture; index shifts the red ramp and the alpha. noise is the state
// of the linear congruential generator behind the noise, carried on from call to call.
inline std::shared_ptr<qvnmat::TextureImage> makeGradientImage(std::uint64_t side, int index, std::uint32_t& noise,
                                                               GradientAlpha alpha)
{
    auto image = std::make_shared<qvnmat::TextureImage>(side, side, qvnmat::RGBA8, qvnmat::TextureImage::kTypeMask);
    std::uint8_t* pixel = image->getImage().data.get();
    for (std::uint64_t y = 0; y < side; ++y)
        for (std::uint64_t x = 0; x < side; ++x, pixel += 4) {
            noise = noise * 1664525u + 1013904223u;
            pixel[0] = static_cast<std::uint8_t>((x / 4 + index * 16) & 0xff);
            pixel[1] = static_cast<std::uint8_t>((y / 4) & 0xff);
            pixel[2] = static_cast<std::uint8_t>(((x + y) / 8 + (noise >> 28)) & 0xff);
            pixel[3] = alpha == GradientAlpha::Opaque ? 255 : static_cast<std::uint8_t>(128 + ((x + index) & 0x7f));
        }
    return image;
}

// A strip of images.size() triangles in the z = 0 plane with UVs equal to x and y; triangle t
// uses material t, whose base colour texture shows images[t].
inline std::unique_ptr<qvnx::Asset>
buildTexturedStripAsset(const std::vector<std::shared_ptr<qvnmat::TextureImage>>& images)
{
    auto asset = std::make_unique<qvnx::Asset>();
    auto mesh = std::make_shared<qvnx::Mesh>();
    const std::size_t uvSet = mesh->addUvSet();
    const auto triangles = static_cast<std::uint32_t>(images.size());
    for (std::uint32_t v = 0; v < triangles + 2; ++v) {
        mesh->positions->vector().insert(mesh->positions->vector().end(), {double(v / 2), double(v % 2), 0.0});
        mesh->getUvSet(uvSet)->vector().insert(mesh->getUvSet(uvSet)->vector().end(), {double(v / 2), double(v % 2)});
    }
    for (std::uint32_t t = 0; t < triangles; ++t) {
        mesh->positionIndices.vector().insert(mesh->positionIndices.vector().end(), {t, t + 1, t + 2});
        mesh->triangleMaterials.vector().push_back(t);
    }
    mesh->getUvIndexSet(uvSet)->vector() = mesh->positionIndices.vector();
    addInstancedMesh(*asset, mesh);
    asset->materialGroups.clear();
    for (const std::shared_ptr<qvnmat::TextureImage>& image : images) {
        auto material = std::make_shared<qvnmat::GLTFMaterial>();
        material->setTexture(qvnmat::BaseColor, qvnmat::makeTextureFromImage(image));
        asset->materialGroups.push_back(std::make_shared<qvnmat::MaterialGroup>(material));
    }
    return asset;
}

} // namespace qvnbench
