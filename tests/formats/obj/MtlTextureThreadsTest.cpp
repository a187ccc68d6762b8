// The textures of an MTL library written on several threads: the MTL text, the texture
// files and the log are the same at one and at eight threads, with JPEG, PNG and both KTX2
// encodings, a texture shared between materials and one that cannot be written.

#include "tests/formats/obj/ObjTestSupport.h"

#include "asset/Asset.h"
#include "formats/obj/ObjDetails.h"
#include "image/ktx2/BasisuRunner.h"
#include "material/GLTFMaterial.h"
#include "material/MaterialFactory.h"
#include "tests/formats/ScopedThreadCount.h"
#include "tests/support/SkipWithoutBasisu.h"

#include <gmock/gmock.h>

#include <sys/stat.h>

#include <fstream>
#include <map>

namespace obj_test {
namespace {

using ETextureFormat = qvnx::settings::ETextureFormat;
using qvnx::settings::SettingEnum;

// A decoded image whose texels vary with their place and the seed, so that every texture
// encodes to different bytes.
std::shared_ptr<qvnmat::Texture> patternTexture(qvnmat::PixelType type, int seed, std::uint64_t side = 16)
{
    auto texture = qvnmat::makeTexture(side, side, type);
    qvnmat::Image& image = texture->image->getImage();
    const std::uint64_t row = side * static_cast<std::uint64_t>(qvnmat::bytesPerPixelOf(type));
    std::uint8_t* data = image.data.get();
    for (std::uint64_t i = 0; i < side * row; ++i)
        data[i] = static_cast<std::uint8_t>((i * 7 + (i / row) * 13 + static_cast<std::uint64_t>(seed) * 31) & 0xff);
    return texture;
}

// What one export of the MTL library gave: its text, the files beside it by name and the
// log with the folder's path taken out.
struct MtlOutcome {
    bool ok = false;
    std::string mtl;
    std::map<std::string, std::vector<std::uint8_t>> files;
    std::string warnings;
    std::string errors;
};

class MtlTextureThreads : public MtlTest {
protected:
    // Writes <subfolder>/m.mtl with its textures at the thread count.
    MtlOutcome writeAt(int threads, const std::string& subfolder)
    {
        const formats_test::ScopedThreadCount count(threads);
        const fs::path out = file(subfolder);
        fs::create_directories(out);
        log.warn.str("");
        log.err.str("");
        MtlOutcome outcome;
        outcome.ok = qvnx::writeMtl(asset, qvnx::buildObjMaterialNames(asset), (out / "m.mtl").string(), out.string(),
                                    objOf(entry), qvnx::image::kCopyLossyWhenPossible, false);
        outcome.mtl = text(subfolder + "/m.mtl");
        for (const auto& item : fs::directory_iterator(out))
            if (item.path().filename() != "m.mtl")
                outcome.files[item.path().filename().string()] = readBytes(item.path());
        outcome.warnings = withoutFolder(log.warn.str(), out.string());
        outcome.errors = withoutFolder(log.err.str(), out.string());
        return outcome;
    }

    static std::string withoutFolder(std::string text, const std::string& folder)
    {
        for (std::size_t at = text.find(folder); at != std::string::npos; at = text.find(folder))
            text.replace(at, folder.size(), "<out>");
        return text;
    }

    static std::vector<std::uint8_t> readBytes(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // A program in place of basisu that fails after a while, so that the KTX2 textures
    // finish (and log their PNG fallback) after the quick textures behind them.
    std::string slowFailingBasisu() const
    {
        const std::string program = file("slow-basisu").string();
        std::ofstream(program) << "#!/bin/sh\n/bin/sleep 0.3\nexit 1\n";
        chmod(program.c_str(), 0700);
        return program;
    }

    qvnx::settings::SExport entry = objEntry();
};

TEST_F(MtlTextureThreads, MtlTextAndTextureFilesAreTheSameAtOneAndEightThreads)
{
    QVN_SKIP_WITHOUT_BASISU();
    auto& formats = objOf(entry).mtl.textureFormat;
    formats.normal = SettingEnum<ETextureFormat>(ETextureFormat::kPng);
    formats.emissive = SettingEnum<ETextureFormat>(ETextureFormat::kKtxBasisEtc1s);
    formats.roughness = SettingEnum<ETextureFormat>(ETextureFormat::kKtxBasisUastc);
    formats.occlusion = SettingEnum<ETextureFormat>(ETextureFormat::kPng8);

    const auto shared = patternTexture(qvnmat::RGB8, 1);
    qvnmat::GLTFMaterial& a = addMaterial("A");
    a.setTexture(qvnmat::BaseColor, shared); // JPEG ("auto", no alpha)
    a.setTexture(qvnmat::TSNormal, patternTexture(qvnmat::RGB8, 2));
    a.setTexture(qvnmat::Emissive, patternTexture(qvnmat::RGB8, 3, 32));
    a.setTexture(qvnmat::Occlusion, patternTexture(qvnmat::R8, 4));
    qvnmat::GLTFMaterial& b = addMaterial("B");
    b.setTexture(qvnmat::BaseColor, patternTexture(qvnmat::RGBA8, 5)); // PNG ("auto", alpha)
    b.setTexture(qvnmat::Roughness, patternTexture(qvnmat::R8, 6, 32));
    b.setTexture(qvnmat::Emissive, shared);
    addMaterial("C").setNamedTexture("map_d", patternTexture(qvnmat::R8, 7, 8));

    const MtlOutcome one = writeAt(1, "one");
    ASSERT_TRUE(one.ok) << one.errors;
    EXPECT_EQ(one.errors, "");
    EXPECT_THAT(linesStartingWith(one.mtl, "map_Kd "), ::testing::SizeIs(2));
    // One file per texture (the shared one once), the KTX2 ones
    // encoded as asked rather than falling back to PNG.
    EXPECT_EQ(one.files.size(), 7u);
    std::size_t ktx2 = 0;
    for (const auto& [name, bytes] : one.files) {
        EXPECT_FALSE(bytes.empty()) << name;
        ktx2 += name.size() > 5 && name.substr(name.size() - 5) == ".ktx2" ? 1 : 0;
    }
    EXPECT_EQ(ktx2, 2u);
    for (const std::string& line : linesOf(one.mtl)) {
        const std::size_t space = line.find(' ');
        if (line.rfind("map_", 0) == 0 || line.rfind("norm ", 0) == 0 || line.rfind("occlusion ", 0) == 0) {
            EXPECT_EQ(one.files.count(line.substr(space + 1)), 1u) << line;
        }
    }

    const MtlOutcome eight = writeAt(8, "eight");
    ASSERT_TRUE(eight.ok) << eight.errors;
    EXPECT_EQ(eight.mtl, one.mtl);
    EXPECT_TRUE(eight.files == one.files);
    EXPECT_EQ(eight.warnings, one.warnings);
    EXPECT_EQ(eight.errors, one.errors);
}

TEST_F(MtlTextureThreads, AFailedTextureIsTriedAgainWhereItIsUsedAgain)
{
    // A texture whose image has no pixels cannot be written: each use tries it in turn, and
    // a colour slot left without a statement gets the default colour.
    const auto broken = std::make_shared<qvnmat::Texture>(std::make_shared<qvnmat::TextureImage>());
    addMaterial("A").setTexture(qvnmat::BaseColor, broken);
    addMaterial("B").setTexture(qvnmat::BaseColor, patternTexture(qvnmat::RGB8, 1));
    addMaterial("C").setTexture(qvnmat::BaseColor, broken);
    for (const int threads : {1, 8}) {
        SCOPED_TRACE(threads);
        const MtlOutcome outcome = writeAt(threads, "t" + std::to_string(threads));
        EXPECT_TRUE(outcome.ok);
        ASSERT_EQ(outcome.files.size(), 1u);
        EXPECT_EQ(outcome.mtl,
                  "newmtl A\nKd 1 1 1\nnewmtl B\nmap_Kd " + outcome.files.begin()->first + "\nnewmtl C\nKd 1 1 1\n");
    }
}

TEST_F(MtlTextureThreads, LogComesOutInTextureOrder)
{
    const qvnx::image::ScopedBasisuConfig slow({slowFailingBasisu(), std::nullopt});
    auto& formats = objOf(entry).mtl.textureFormat;
    formats.baseColor = SettingEnum<ETextureFormat>(ETextureFormat::kKtxBasisEtc1s);
    formats.emissive = SettingEnum<ETextureFormat>(ETextureFormat::kWebp);
    formats.normal = SettingEnum<ETextureFormat>(ETextureFormat::kKtxBasisUastc);
    for (int i = 0; i < 3; ++i) {
        qvnmat::GLTFMaterial& material = addMaterial("M" + std::to_string(i));
        material.setTexture(qvnmat::BaseColor, patternTexture(qvnmat::RGB8, 3 * i));
        material.setTexture(qvnmat::Emissive, patternTexture(qvnmat::RGB8, 3 * i + 1));
        material.setTexture(qvnmat::TSNormal, patternTexture(qvnmat::RGB8, 3 * i + 2));
    }
    const MtlOutcome one = writeAt(1, "one");
    const MtlOutcome eight = writeAt(8, "eight");
    ASSERT_TRUE(one.ok);
    ASSERT_TRUE(eight.ok);
    // The failing KTX2 encodes warn (and fall back to PNG) in the order of the statements.
    std::size_t last = 0;
    for (const char* name : {"material0_normal.", "material0_basecolor.", "material1_normal.", "material1_basecolor.",
                             "material2_normal.", "material2_basecolor."}) {
        const std::size_t at = one.warnings.find(std::string("<out>/") + name);
        ASSERT_NE(at, std::string::npos) << name << "\n" << one.warnings;
        EXPECT_GE(at, last) << name;
        last = at;
    }
    EXPECT_EQ(eight.warnings, one.warnings);
    EXPECT_EQ(eight.errors, one.errors);
    EXPECT_EQ(eight.mtl, one.mtl);
    EXPECT_TRUE(eight.files == one.files);
}

} // namespace
} // namespace obj_test
