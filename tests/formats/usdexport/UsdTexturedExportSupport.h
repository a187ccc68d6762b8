#pragma once

// Fixtures of the USD writer tests that run the library's own material networks: solid
// texture images built in code, triangles with one UV set, the image services the networks
// need, and the export (layer or package) read back with the USD importer.

#include "core/Services.h"
#include "formats/usd/UsdImport.h"
#include "image/GammaTable.h"
#include "image/ImageServices.h"
#include "material/GLTFMaterial.h"
#include "material/Texture.h"
#include "material/TextureImage.h"
#include "tests/app/CliRunner.h"
#include "tests/formats/usdexport/UsdExportTestSupport.h"
#include "tests/settings/DefaultProfile.h"
#include "tests/support/FakeSettingsAccess.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace usd_export_test {

// A side x side image whose texels all hold the bytes given (1, 3 or 4 channels), decoded.
inline std::shared_ptr<qvnmat::TextureImage> solidImage(const std::vector<std::uint8_t>& texel, std::uint64_t side = 4)
{
    const qvnmat::PixelType type = texel.size() == 1 ? qvnmat::R8 : texel.size() == 3 ? qvnmat::RGB8 : qvnmat::RGBA8;
    auto image = std::make_shared<qvnmat::TextureImage>(side, side, type, qvnmat::TextureImage::kTypeMask);
    std::uint8_t* bytes = image->getImage().data.get();
    for (std::uint64_t k = 0; k < side * side; ++k)
        for (std::size_t c = 0; c < texel.size(); ++c)
            bytes[k * texel.size() + c] = texel[c];
    return image;
}

inline std::shared_ptr<qvnmat::Texture> solidTexture(const std::vector<std::uint8_t>& texel, std::uint64_t side = 4)
{
    return qvnmat::makeTextureFromImage(solidImage(texel, side));
}

// One triangle in the XY plane on the material, with UV set 0 equal to x and y.
inline std::shared_ptr<qvnx::Mesh> uvTriangleMesh(std::int32_t materialIndex)
{
    std::shared_ptr<qvnx::Mesh> mesh = triangleMesh(materialIndex);
    const std::size_t uvSet = mesh->addUvSet();
    mesh->getUvSet(uvSet)->vector() = {0, 0, 1, 0, 0, 1};
    mesh->getUvIndexSet(uvSet)->vector() = {0, 1, 2};
    return mesh;
}

// An asset without the default material group a new asset holds, for addMaterial.
inline std::unique_ptr<qvnx::Asset> assetWithoutMaterials()
{
    auto asset = std::make_unique<qvnx::Asset>();
    asset->materialGroups.clear();
    return asset;
}

// Appends a glTF material group of the name; returns its material for further settings.
inline std::shared_ptr<qvnmat::GLTFMaterial> addMaterial(qvnx::Asset& asset, const std::string& name)
{
    auto material = std::make_shared<qvnmat::GLTFMaterial>();
    material->setName(name);
    asset.materialGroups.push_back(
        std::make_shared<qvnmat::MaterialGroup>(std::shared_ptr<qvnmat::IMaterial>(material)));
    return material;
}

// An asset with one UV-mapped triangle per given material, each on its own top-level node.
inline void addTrianglePerMaterial(qvnx::Asset& asset)
{
    for (std::size_t m = 0; m < asset.materialGroups.size(); ++m) {
        asset.meshes.push_back(uvTriangleMesh(static_cast<std::int32_t>(m)));
        addTopLevelNode(asset, "Tri" + std::to_string(m), static_cast<std::int32_t>(m));
    }
}

// The writer fixture with the library's own networks and what the program sets up for them:
// the image decoders, the gamma table, a settings access and the parameter store's default
// profile.
class UsdTexturedExportFixture : public UsdExportFixture {
protected:
    UsdTexturedExportFixture()
    {
        qvnx::image::installImageServices();
        qvnx::image::buildGammaDecodeTable();
        parametertest::ensureDefaultProfile();
    }

    // Writes a layer (format from the name's extension) or a package (".usdz") with the
    // library's networks; name is relative to the scratch folder, and a layer's texture files
    // go into the folder that holds it.
    bool exportWithNetworks(qvnx::Asset& asset, const std::string& name, const qvnx::settings::SExport& entry)
    {
        const std::filesystem::path file = scratch.path() / name;
        const std::string extension = file.extension().string();
        if (extension == ".usdz")
            return qvnx::writeUsdz(asset, file.string(), entry);
        return qvnx::writeUsd(asset, file.string(), file.parent_path().string(), extension != ".usda", entry, nullptr);
    }

    qvn::Service<qvnx::ISettingsAccess>::Guard settingsAccess{std::make_shared<qvntest::FakeSettingsAccess>()};

    // Imports a written file into a new asset; empty after a failed import.
    std::unique_ptr<qvnx::Asset> importBack(const std::string& name)
    {
        auto imported = std::make_unique<qvnx::Asset>();
        const bool package = std::filesystem::path(name).extension() == ".usdz";
        const bool read = package ? qvnx::importUsdz(path(name), *imported) : qvnx::importUsd(path(name), *imported);
        if (!read) {
            ADD_FAILURE() << name << ": " << log.errors.str();
            return nullptr;
        }
        return imported;
    }

    // The names of the files in a folder of the scratch folder (the scratch folder itself when
    // empty), sorted.
    std::vector<std::string> scratchFiles(const std::string& folder = {}) const
    {
        std::vector<std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(scratch.path() / folder))
            files.push_back(entry.path().filename().string());
        std::sort(files.begin(), files.end());
        return files;
    }

    // The entry names of a package in the scratch folder, in package order, as unzip lists them.
    std::vector<std::string> packageEntries(const std::string& name)
    {
        const std::string listing = path(name + ".entries");
        const std::string command = "unzip -Z1 " + path(name) + " > " + listing;
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return qvntest::linesOf(qvntest::readFile(listing));
    }
};

// The active material of the group of that name in an imported asset, or null.
inline std::shared_ptr<qvnmat::SlotMaterial> materialNamed(const qvnx::Asset& asset, const std::string& name)
{
    for (const std::shared_ptr<qvnmat::MaterialGroup>& group : asset.materialGroups) {
        std::shared_ptr<qvnmat::SlotMaterial> material = qvnmat::activeSlotMaterial(group);
        if (material && (group->name == name || material->getName() == name))
            return material;
    }
    return nullptr;
}

} // namespace usd_export_test
