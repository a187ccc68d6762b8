#pragma once

// Fixtures of the writer tests: a cube asset with one glTF material, FBX export entries, the
// export into a scratch folder and lookups in the written document.

#include "asset/Asset.h"
#include "asset/Mesh.h"
#include "formats/fbx/FbxExport.h"
#include "formats/fbx/sdk/FbxDocument.h"
#include "image/GammaTable.h"
#include "material/GLTFMaterial.h"
#include "material/MaterialGroup.h"
#include "material/Texture.h"
#include "material/TextureImage.h"
#include "settings/ExportEntrySettings.h"
#include "tests/formats/fbx/FbxImportTestSupport.h"
#include "tests/support/FakeSettingsAccess.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace fbx_export_test {

using fbx_import_test::LogCapture;

// A cube of side `size` centred on the origin: 8 positions, 12 triangles, one normal per
// corner.
inline std::shared_ptr<qvnx::Mesh> cubeMesh(double size = 1.0, std::int32_t materialIndex = 0)
{
    auto mesh = std::make_shared<qvnx::Mesh>();
    mesh->name = "CubeMesh";
    mesh->materialIndex = materialIndex;
    const double h = size / 2;
    mesh->positions = std::make_shared<qvn::DoubleVector>();
    for (int i = 0; i < 8; ++i) {
        mesh->positions->pushBack(i & 1 ? h : -h);
        mesh->positions->pushBack(i & 2 ? h : -h);
        mesh->positions->pushBack(i & 4 ? h : -h);
    }
    const std::uint32_t faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                       {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    const double normals[6][3] = {{0, 0, -1}, {0, 0, 1}, {0, -1, 0}, {0, 1, 0}, {-1, 0, 0}, {1, 0, 0}};
    for (int f = 0; f < 6; ++f) {
        for (int k = 0; k < 3; ++k)
            mesh->normals.pushBack(normals[f][k]);
        for (const int corner : {0, 1, 2, 0, 2, 3}) {
            mesh->positionIndices.pushBack(faces[f][corner]);
            mesh->normalIndices.pushBack(static_cast<std::uint32_t>(f));
        }
    }
    return mesh;
}

// An asset with one cube under a child node "Cube" of the root and one glTF material.
inline void makeCubeAsset(qvnx::Asset& asset, const std::string& materialName = "Mat", double size = 1.0)
{
    asset.meshes.push_back(cubeMesh(size));
    asset.rootNode.name = "Root";
    asset.rootNode.children.emplace_back();
    asset.rootNode.children.back().name = "Cube";
    asset.rootNode.children.back().mesh = 0;
    auto material = std::make_shared<qvnmat::GLTFMaterial>();
    material->setName(materialName);
    asset.materialGroups = {std::make_shared<qvnmat::MaterialGroup>(std::shared_ptr<qvnmat::IMaterial>(material))};
}

// One UV point for every corner, so that the reader attaches the textures.
inline void addUvs(qvnx::Mesh& mesh)
{
    const std::size_t set = mesh.addUvSet();
    mesh.uvSets[set].pushBack(0.5);
    mesh.uvSets[set].pushBack(0.5);
    for (std::size_t i = 0; i < mesh.positionIndices.size(); ++i)
        mesh.uvIndexSets[set].pushBack(0);
}

inline std::shared_ptr<qvnmat::GLTFMaterial> materialOf(qvnx::Asset& asset, std::size_t index = 0)
{
    return qvnmat::getGLTFMaterial(asset.materialGroups.at(index));
}

// A decoded 8-bit texture whose texels differ (so that it is never taken for a flat one): each
// channel ramps over the image, alpha (with four channels) from opaque to half transparent.
inline std::shared_ptr<qvnmat::Texture> rampTexture(std::uint64_t width, std::uint64_t height, qvnmat::PixelType type,
                                                    const std::string& name = "")
{
    auto image = std::make_shared<qvnmat::TextureImage>(width, height, type, qvnmat::TextureImage::kTypeMask);
    image->setName(name);
    qvnmat::Image& pixels = image->getImage();
    const int channels = qvnmat::channelCountOf(type);
    std::uint8_t* data = pixels.data.get();
    for (std::uint64_t i = 0; i < width * height; ++i) {
        for (int c = 0; c < channels; ++c)
            data[i * channels + c] =
                c == 3 ? static_cast<std::uint8_t>(255 - (i % 128)) : static_cast<std::uint8_t>((i * (c + 1)) % 256);
    }
    return qvnmat::makeTextureFromImage(image);
}

// An export entry of format fbx, binary or ASCII.
inline qvnx::settings::SExport fbxEntry(bool binary)
{
    qvnx::settings::SExport entry;
    entry.format.emplaceAlternative(qvnx::settings::SFbx{});
    entry.format.getIf<qvnx::settings::SFbx>()->fbx.preferBinaryFormat.value = binary;
    return entry;
}

inline qvnx::settings::SFbxExport& fbxSettings(qvnx::settings::SExport& entry)
{
    return entry.format.getIf<qvnx::settings::SFbx>()->fbx;
}

class FbxExportFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        qvnx::image::installImageServices();
        qvnx::image::buildGammaDecodeTable(); // the program builds it at start-up; resizing needs it
    }

    std::string path(const std::string& name) const { return (folder.path() / name).string(); }
    std::string outputFolder() const { return folder.path().string(); }

    // Writes the asset as name; the writer's result.
    bool write(qvnx::Asset& asset, const qvnx::settings::SExport& entry, const std::string& name = "out.fbx")
    {
        return qvnx::writeFbx(asset, path(name), outputFolder(), entry);
    }

    qvnfbx::Document read(const std::string& name = "out.fbx") const
    {
        qvnfbx::Document document;
        const qvn::Result result = qvnfbx::readDocumentFile(path(name), document);
        EXPECT_TRUE(result.ok()) << name << ": " << result.messageText();
        return document;
    }

    // The files the export left in the output folder, by name.
    std::vector<std::string> filesInOutput() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Texture naming reads its prefix and script from the parameter store: none of either.
    qvn::Service<qvnx::ISettingsAccess>::Guard settings{std::make_shared<qvntest::FakeSettingsAccess>()};
    qvntest::ScratchFolder folder{"qvn-fbx-export"};
    LogCapture log;
};

// The objects of a record type ("Model", "Material" …), in document order.
inline std::vector<const qvnfbx::Object*> objectsOf(const qvnfbx::Document& document, std::string_view type)
{
    std::vector<const qvnfbx::Object*> out;
    for (const qvnfbx::Object& object : document.objects())
        if (object.element.name == type)
            out.push_back(&object);
    return out;
}

inline const qvnfbx::Object* objectNamed(const qvnfbx::Document& document, std::string_view type, std::string_view name)
{
    for (const qvnfbx::Object* object : objectsOf(document, type))
        if (object->name == name)
            return object;
    return nullptr;
}

// The objects connected to a property of an object (or to the object, for "").
inline std::vector<const qvnfbx::Object*> sourcesOf(const qvnfbx::Document& document, std::int64_t id,
                                                    std::string_view property)
{
    std::vector<const qvnfbx::Object*> out;
    for (const qvnfbx::Connection* connection : document.connectionsTo(id, property))
        if (const qvnfbx::Object* object = document.findObject(connection->child))
            out.push_back(object);
    return out;
}

// Values of a property as doubles (bools and integers included); empty when it is missing.
inline std::vector<double> numbersOf(const qvnfbx::Object& object, std::string_view name)
{
    std::vector<double> out;
    const qvnfbx::Property* property = object.properties.findOwn(name);
    if (!property)
        return out;
    for (const qvnfbx::Value& value : property->values) {
        std::visit(
            [&](const auto& v) {
                if constexpr (std::is_arithmetic_v<std::decay_t<decltype(v)>>)
                    out.push_back(static_cast<double>(v));
            },
            value);
    }
    return out;
}

} // namespace fbx_export_test
