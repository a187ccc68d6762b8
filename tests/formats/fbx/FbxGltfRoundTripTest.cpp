// glTF -> FBX -> glTF through the program's own readers, export driver and writers: the alpha
// modes and cutoffs, every texture of the source's materials and their texture transforms
// come back.

#include "formats/ExportDriver.h"
#include "formats/FileFormat.h"
#include "formats/FormatRegistry.h"
#include "formats/fbx/FbxIoService.h"
#include "formats/gltf/GltfIoService.h"
#include "material/SlotMaterial.h"
#include "tests/formats/fbx/FbxExportTestSupport.h"
#include "tests/formats/gltf/GltfTestSupport.h"
#include "tests/formats/gltfwrite/GltfValidator.h"

#include <cmath>
#include <map>

namespace fbx_export_test {
namespace {

using gltf_test::json;

constexpr int kSide = 8;

// An 8 x 8 picture of smooth ramps in every channel, so that no slot takes it for a flat
// texture and lossy encodings stay close to it; alpha ramps from transparent to opaque.
std::vector<std::uint8_t> picture(int channels, int seed)
{
    std::vector<std::uint8_t> samples;
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
            for (int c = 0; c < channels; ++c)
                samples.push_back(c == 3 ? static_cast<std::uint8_t>(x * 36)
                                         : static_cast<std::uint8_t>(x * 16 + y * 6 + c * 25 + seed * 5));
    return samples;
}

void writePng(const std::string& path, int channels, int seed)
{
    const LodePNGColorType type = channels == 4 ? LCT_RGBA : LCT_RGB;
    ASSERT_EQ(lodepng::encode(path, picture(channels, seed), kSide, kSide, type, 8), 0u) << path;
}

json transform(double u, double v, double rotation, double su, double sv)
{
    return {{"KHR_texture_transform", {{"offset", {u, v}}, {"rotation", rotation}, {"scale", {su, sv}}}}};
}

json textureReference(int texture, const json& extensions = nullptr)
{
    json reference = {{"index", texture}};
    if (!extensions.is_null())
        reference["extensions"] = extensions;
    return reference;
}

// Three quads with their own materials: "masked" (cutoff 0.3) with base colour, metallic-
// roughness, occlusion, normal and emissive textures, three of them transformed; "blended"
// with a base colour of its own; "plain" opaque without textures.
void writeFixture(const std::string& folder)
{
    gltf_test::DocumentBuilder builder;
    const int position = builder.positions({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0});
    const int normal =
        builder.data(std::vector<float>{0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1}, gltf_test::kFloat, "VEC3", 3);
    const int uv = builder.data(std::vector<float>{0, 1, 1, 1, 1, 0, 0, 0}, gltf_test::kFloat, "VEC2", 2);
    const int indices = builder.indices16({0, 1, 2, 0, 2, 3});
    const char* names[] = {"albedo", "metalRough", "occlusion", "normal", "emissive", "glass"};
    const int channels[] = {4, 3, 3, 3, 3, 4};
    for (int i = 0; i < 6; ++i) {
        writePng(folder + "/" + names[i] + ".png", channels[i], i);
        builder.doc["images"].push_back({{"uri", std::string(names[i]) + ".png"}});
        builder.doc["textures"].push_back({{"source", i}});
    }
    builder.doc["extensionsUsed"] = {"KHR_texture_transform"};
    json masked = {{"name", "masked"},
                   {"alphaMode", "MASK"},
                   {"alphaCutoff", 0.3},
                   {"emissiveFactor", {1, 1, 1}},
                   {"pbrMetallicRoughness",
                    {{"baseColorTexture", textureReference(0, transform(0.25, 0.5, 0.3, 2, 3))},
                     {"metallicRoughnessTexture", textureReference(1, transform(0, 0, 0.7, 1, 1))}}},
                   {"occlusionTexture", textureReference(2)},
                   {"normalTexture", textureReference(3, transform(0.1, 0.2, -0.5, 1.5, 1.5))},
                   {"emissiveTexture", textureReference(4)}};
    json blended = {{"name", "blended"},
                    {"alphaMode", "BLEND"},
                    {"pbrMetallicRoughness", {{"baseColorTexture", textureReference(5)}}}};
    json plain = {{"name", "plain"}, {"pbrMetallicRoughness", {{"baseColorFactor", {0.2, 0.4, 0.6, 1}}}}};
    builder.doc["materials"] = {masked, blended, plain};
    for (int m = 0; m < 3; ++m) {
        builder.meshNode(json::array({{{"attributes", {{"POSITION", position}, {"NORMAL", normal}, {"TEXCOORD_0", uv}}},
                                       {"indices", indices},
                                       {"material", m}}}),
                         std::string("quad") + std::to_string(m));
        builder.doc["nodes"].back()["translation"] = {2.0 * m, 0, 0};
    }
    qvntest::writeFile(folder + "/source.gltf", builder.text());
}

class FbxGltfRoundTrip : public FbxExportFixture {
protected:
    FbxGltfRoundTrip() { qvnx::initFileFormats(); }

    qvnx::Asset import(const std::string& file)
    {
        qvnx::Asset asset;
        qvnx::IFileFormat* format = qvnx::findFormatByFileName(file);
        EXPECT_NE(format, nullptr) << file;
        if (!format)
            return asset;
        qvn::Metrics metrics = qvn::Metrics::create();
        const qvn::Result read = format->importFile(file, asset, metrics);
        EXPECT_TRUE(read.ok()) << file << ": " << read.messageText() << log.all();
        return asset;
    }

    // Writes the asset as folder/model.extension through the export driver.
    void exportAs(const qvnx::Asset& asset, const std::string& folder, const std::string& extension,
                  const qvnx::settings::SExport& entry)
    {
        qvnx::IFileFormat* format = qvnx::findFormatByFileName("model." + extension);
        ASSERT_NE(format, nullptr) << extension;
        qvn::Metrics metrics = qvn::Metrics::create();
        const qvn::Result written = qvnx::exportAsset(*format, asset, folder, "model", extension, entry, metrics);
        ASSERT_TRUE(written.ok()) << extension << ": " << written.messageText() << log.all();
    }

    qvn::Service<qvnx::IGltfIo>::Guard gltfIo{qvnx::gltf::makeGltfIo()};
    qvn::Service<qvnx::IFbxIo>::Guard fbxIo{qvnx::makeFbxIo()};
};

std::map<std::string, std::shared_ptr<qvnmat::SlotMaterial>> materialsByName(const qvnx::Asset& asset)
{
    std::map<std::string, std::shared_ptr<qvnmat::SlotMaterial>> out;
    for (const auto& group : asset.materialGroups)
        if (const auto material = qvnmat::activeSlotMaterial(group))
            out[material->getName()] = material;
    return out;
}

void expectSameTransform(const qvnmat::TextureTransform& got, const qvnmat::TextureTransform& want)
{
    EXPECT_NEAR(got.offset[0], want.offset[0], 1e-6);
    EXPECT_NEAR(got.offset[1], want.offset[1], 1e-6);
    EXPECT_NEAR(got.rotation, want.rotation, 1e-6);
    EXPECT_NEAR(got.scale[0], want.scale[0], 1e-6);
    EXPECT_NEAR(got.scale[1], want.scale[1], 1e-6);
}

// Both encodings: the glTF written from the FBX file is valid and has the source's alpha modes
// and cutoff, a texture on every slot the source textured (with the source's transform), a
// base colour close to the source's, the same texels inside the mask, and no texture on the
// untextured material.
TEST_F(FbxGltfRoundTrip, MaterialsSurviveGltfToFbxToGltf)
{
    const std::string source = outputFolder() + "/source";
    std::filesystem::create_directories(source);
    writeFixture(source);
    const qvnx::Asset original = import(source + "/source.gltf");
    const auto before = materialsByName(original);
    ASSERT_EQ(before.count("masked"), 1u) << log.all();
    const qvnmat::AttributeSlot textured[] = {qvnmat::BaseColor, qvnmat::Metallic, qvnmat::Roughness,
                                              qvnmat::Occlusion, qvnmat::TSNormal, qvnmat::Emissive};
    for (const qvnmat::AttributeSlot slot : textured)
        ASSERT_NE(before.at("masked")->getTextureInstance(slot), nullptr) << slot;

    for (const bool binary : {true, false}) {
        SCOPED_TRACE(binary ? "binary" : "ascii");
        const std::string fbxFolder = outputFolder() + (binary ? "/fbx-binary" : "/fbx-ascii");
        exportAs(original, fbxFolder, "fbx", fbxEntry(binary));
        const qvnx::Asset fromFbx = import(fbxFolder + "/model.fbx");
        const std::string gltfFolder = fbxFolder + "-gltf";
        qvnx::settings::SExport gltfEntry;
        gltfEntry.format.emplaceAlternative(qvnx::settings::SGltf{});
        exportAs(fromFbx, gltfFolder, "gltf", gltfEntry);
        const qvnx::Asset back = import(gltfFolder + "/model.gltf");
        const auto after = materialsByName(back);

        for (const char* name : {"masked", "blended", "plain"}) {
            SCOPED_TRACE(name);
            ASSERT_EQ(after.count(name), 1u) << log.all();
            const auto& want = before.at(name);
            const auto& got = after.at(name);
            EXPECT_EQ(got->alphaMode, want->alphaMode);
            if (want->alphaMode == qvnmat::MASK) {
                EXPECT_NEAR(got->alphaCutoff, want->alphaCutoff, 1e-6);
            }
            for (const qvnmat::AttributeSlot slot : textured) {
                const auto wantInstance = want->getTextureInstance(slot);
                const auto gotInstance = got->getTextureInstance(slot);
                EXPECT_EQ(gotInstance != nullptr, wantInstance != nullptr) << "slot " << slot;
                if (gotInstance && wantInstance) {
                    expectSameTransform(gotInstance->transform, wantInstance->transform);
                }
            }
        }

        // The glTF written from the FBX file is valid.
        const gltfwrite_test::ValidationOutcome outcome = gltfwrite_test::validateGltfFile(gltfFolder + "/model.gltf");
        ASSERT_TRUE(outcome.ran) << outcome.messages;
        EXPECT_EQ(outcome.errors, 0) << outcome.messages;

        // The base colour comes back close to the source's texels (the writer's automatic
        // format makes it a JPEG file, as it has no alpha channel of its own). The alpha of the
        // masked material comes back as its mask: the same texels reach the cutoff.
        const double cutoff = before.at("masked")->alphaCutoff;
        for (const qvnmat::AttributeSlot slot : {qvnmat::BaseColor, qvnmat::Opacity}) {
            SCOPED_TRACE(slot);
            const auto wantTexture = before.at("masked")->getTexture(slot);
            const auto gotTexture = after.at("masked")->getTexture(slot);
            ASSERT_TRUE(wantTexture && wantTexture->image && gotTexture && gotTexture->image);
            const qvnmat::Image& want = wantTexture->image->getImage();
            const qvnmat::Image& got = gotTexture->image->getImage();
            ASSERT_EQ(got.width, want.width);
            ASSERT_EQ(got.height, want.height);
            double worst = 0, total = 0;
            int clear = 0;
            for (std::uint64_t i = 0; i < want.width * want.height; ++i) {
                const std::array<double, 4> a = want.getPixel(i);
                const std::array<double, 4> b = got.getPixel(i);
                if (slot == qvnmat::Opacity) {
                    EXPECT_EQ(b[0] >= cutoff, a[0] >= cutoff) << "texel " << i;
                    clear += a[0] < cutoff;
                    continue;
                }
                for (std::size_t c = 0; c < 4; ++c) {
                    worst = std::max(worst, std::abs(a[c] - b[c]));
                    total += std::abs(a[c] - b[c]);
                }
            }
            if (slot == qvnmat::Opacity) {
                EXPECT_GT(clear, 0);
                continue;
            }
            EXPECT_LT(worst, 12.0 / 255);
            EXPECT_LT(total / static_cast<double>(4 * want.width * want.height), 3.0 / 255);
        }
    }
}

} // namespace
} // namespace fbx_export_test
