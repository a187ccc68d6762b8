#pragma once

// Fixtures of the material writer tests: materials built slot by slot, a texture context that
// names glTF texture indices per material and kind, and the written material read back as
// JSON.

#include "core/Services.h"
#include "core/SettingsAccess.h"
#include "formats/gltf/GltfWriteJsonValues.h"
#include "formats/gltf/GltfWriteMaterialShared.h"
#include "formats/gltf/GltfWriteMaterials.h"
#include "formats/gltf/GltfWriteTextures.h"
#include "material/GLTFMaterial.h"
#include "tests/app/LogCapture.h"
#include "tests/support/FakeSettingsAccess.h"
#include "tests/support/StringParameterOverride.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace gltfwrite_test {

using nlohmann::json;

// A material under construction; every setter returns the builder.
struct MaterialBuilder {
    std::shared_ptr<qvnmat::GLTFMaterial> material = std::make_shared<qvnmat::GLTFMaterial>();

    MaterialBuilder& value(qvnmat::AttributeSlot slot, double v)
    {
        material->setValue(slot, qvnmat::MaterialValue::all(v));
        return *this;
    }
    MaterialBuilder& color(qvnmat::AttributeSlot slot, double r, double g, double b, double a = 1.0)
    {
        material->setValue(slot, qvnmat::MaterialValue(r, g, b, a));
        return *this;
    }
    // A texture instance without image: the writer only reads its UV set and transform.
    MaterialBuilder& texture(qvnmat::AttributeSlot slot, std::int32_t uvSet = 0,
                             const qvnmat::TextureTransform& transform = {})
    {
        material->setTexture(slot, std::make_shared<qvnmat::Texture>(), uvSet, transform);
        return *this;
    }
};

using MaterialSetup = std::function<void(MaterialBuilder&)>;
// Material index 0's texture map entries: ExportTextureType -> glTF texture index.
using TextureIndices = std::map<std::int32_t, std::int32_t>;

// Log capture and the default base colour "1 1 1"; writes materials into a fresh root.
class MaterialWriteTest : public ::testing::Test {
protected:
    // The object that writeMaterial appends for the material as material 0.
    json write(const MaterialSetup& setup, const TextureIndices& indices = {}, bool forceUnlit = false,
               bool pbrExtensions = true)
    {
        MaterialBuilder builder;
        setup(builder);
        context.textureMap[0] = indices;
        picojson::object root;
        root["materials"] = picojson::value(picojson::array());
        qvnx::gltf::writeMaterial(root, builder.material, 0, context, forceUnlit, pbrExtensions, flags);
        const json materials = json::parse(root["materials"].serialize());
        EXPECT_EQ(materials.size(), 1u);
        return materials.at(0);
    }

    qvntest::LogCapture log;
    std::shared_ptr<qvntest::FakeSettingsAccess> settings = std::make_shared<qvntest::FakeSettingsAccess>();
    qvn::Service<qvnx::ISettingsAccess>::Guard settingsGuard{settings};
    qvntest::StringParameterOverride defaultBaseColor{qvnx::parameters::kStringDefaultBaseColor, "1 1 1"};
    qvnx::gltf::TextureExportContext context;
    qvnx::gltf::MaterialExtensionFlags flags;
};

} // namespace gltfwrite_test
