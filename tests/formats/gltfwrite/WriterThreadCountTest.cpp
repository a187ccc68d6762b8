// The written files do not depend on the thread count: a multi-mesh asset large enough for
// the writers' parallel passes, written as GLB, glTF and OBJ on one thread and on eight, and
// the bound scanners' choice between equal extremes (the sign of zero) on any thread count.

#include "core/ProcessFacts.h"
#include "formats/ExportDriver.h"
#include "formats/FileFormat.h"
#include "formats/FormatRegistry.h"
#include "formats/gltf/GltfIoService.h"
#include "formats/gltf/GltfWriteBuffers.h"
#include "image/ImageServices.h"
#include "tests/formats/gltfwrite/GltfWriteTestSupport.h"

#include <omp.h>

#include <bit>
#include <cmath>
#include <map>

namespace gltfwrite_test {
namespace {

// Runs the body on the given thread count and restores the count the process had.
template <class Body>
void withThreads(int threads, Body body)
{
    const int previous = omp_get_max_threads();
    qvn::setThreadCount(threads);
    body();
    qvn::setThreadCount(previous);
}

// A wavy grid of side x side vertices around the origin (coordinates of exactly 0 and -0
// among them), with a UV set, colours whose alpha varies and two materials in bands.
std::shared_ptr<qvnx::Mesh> wavyGrid(std::uint32_t side, double offset)
{
    std::vector<double> positions;
    std::vector<double> uvs;
    std::vector<double> colours;
    const double half = (side - 1) / 2.0;
    for (std::uint32_t i = 0; i < side; ++i) {
        for (std::uint32_t j = 0; j < side; ++j) {
            const double x = (i - half) * 0.01;
            const double y = (j - half) * 0.01;
            const double z = (i + j) % 7 == 0 ? -0.0 : 0.05 * std::sin(x * 9.0) * std::cos(y * 7.0) + offset;
            positions.insert(positions.end(), {x == 0.0 ? -0.0 : x, y, z});
            uvs.insert(uvs.end(), {i / (side - 1.0), j / (side - 1.0)});
            colours.insert(colours.end(), {0.25, i % 2 ? 0.5 : 0.75, 0.125, (i * side + j) % 3 == 0 ? 0.5 : 1.0});
        }
    }
    std::vector<std::uint32_t> indices;
    std::vector<std::uint32_t> materials;
    for (std::uint32_t i = 0; i + 1 < side; ++i) {
        for (std::uint32_t j = 0; j + 1 < side; ++j) {
            const std::uint32_t a = i * side + j, b = a + side, c = b + 1, d = a + 1;
            indices.insert(indices.end(), {a, b, c, a, c, d});
            const std::uint32_t band = (i / 16) % 2;
            materials.insert(materials.end(), {band, band});
        }
    }
    auto mesh = makeMesh(positions, indices);
    addUvSet(*mesh, uvs);
    mesh->colors.vector() = colours;
    mesh->triangleMaterials.vector() = materials;
    return mesh;
}

class WriterThreadCount : public GltfWriteTest {
protected:
    WriterThreadCount()
    {
        qvnx::image::installImageServices();
        qvnx::initFileFormats();
    }

    // Every file of one export, by name, with its bytes.
    std::map<std::string, std::vector<std::uint8_t>> exportOnce(const qvnx::Asset& asset, const std::string& extension,
                                                                int threads)
    {
        const std::filesystem::path out = path(extension + "_" + std::to_string(threads));
        qvnx::IFileFormat* format = qvnx::findFormatByFileName("model." + extension);
        EXPECT_TRUE(format);
        std::map<std::string, std::vector<std::uint8_t>> files;
        if (!format)
            return files;
        qvnx::settings::SExport entry;
        if (extension == "glb")
            entry = gltfFamilyEntry(1);
        else if (extension == "gltf")
            entry = gltfFamilyEntry(0);
        else
            entry.format.emplaceAlternative(qvnx::settings::SObj{});
        withThreads(threads, [&] {
            qvn::Metrics report = qvn::Metrics::create();
            const qvn::Result written =
                qvnx::exportAsset(*format, asset, out.string(), "model", extension, entry, report);
            EXPECT_TRUE(written.ok()) << written.messageText() << log.err.str();
        });
        for (const auto& file : std::filesystem::directory_iterator(out))
            files[file.path().filename().string()] = readBytes(file.path());
        return files;
    }

    qvn::Service<qvnx::IGltfIo>::Guard gltfIo{qvnx::gltf::makeGltfIo()};
};

TEST_F(WriterThreadCount, GlbGltfAndObjAreByteIdenticalForOneAndEightThreads)
{
    // Above the vertex counts from which the writers' passes run on several threads, and a
    // small mesh beside them that stays below.
    qvnx::Asset asset;
    asset.meshes.push_back(wavyGrid(270, 0.0));
    asset.meshes.push_back(makeStrip(5));
    asset.meshes.push_back(wavyGrid(190, 1.0));
    asset.meshes[0]->name = "large";
    asset.meshes[2]->name = "medium";
    asset.materialGroups.clear();
    asset.addMaterialGroup(colouredGroup(0.5, 0.25, 0.0, "a"));
    asset.addMaterialGroup(colouredGroup(0.0, 0.25, 0.5, "b"));
    asset.meshes[1]->setMaterial(1);
    addMeshNode(asset.rootNode, 0, "large");
    addMeshNode(asset.rootNode, 1, "strip").translation = Eigen::Vector3d(3.0, 0.0, 0.0);
    addMeshNode(asset.rootNode, 2, "medium").translation = Eigen::Vector3d(0.0, 4.0, 0.0);

    for (const std::string extension : {"glb", "gltf", "obj"}) {
        SCOPED_TRACE(extension);
        const auto single = exportOnce(asset, extension, 1);
        const auto eight = exportOnce(asset, extension, 8);
        ASSERT_FALSE(single.empty());
        ASSERT_EQ(single.size(), eight.size());
        const std::string model = "model." + std::string(extension == "gltf" ? "data.bin" : extension);
        ASSERT_EQ(single.count(model), 1u);
        EXPECT_GT(single.at(model).size(), 1000000u) << "large enough for the parallel passes";
        for (const auto& [name, bytes] : single) {
            ASSERT_EQ(eight.count(name), 1u) << name;
            EXPECT_TRUE(bytes == eight.at(name)) << name << " differs between 1 and 8 threads";
        }
    }
}

float boundOf(const std::vector<double>& bounds) { return static_cast<float>(bounds.at(0)); }

TEST(WriterBounds, EqualExtremesKeepTheFirstValueOnAnyThreadCount)
{
    // One float component per element, enough elements for the scan to be split. Of equal
    // extremes the bound is the first in element order, so the sign of a zero bound and a
    // NaN (never a bound) must come out alike however the elements are divided.
    const float nan = std::nanf("");
    const std::size_t count = 100000;
    const struct {
        const char* name;
        float fill;
        std::size_t at;
        float value;
        bool minNegative;
        bool maxNegative;
    } cases[] = {
        {"+0 first, one -0 late", 0.0f, 70001, -0.0f, false, false},
        {"-0 first, +0 after it", -0.0f, 0, -0.0f, true, true},
        {"NaN among +0", 0.0f, 12500, nan, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint32_t> words(count, std::bit_cast<std::uint32_t>(c.fill));
        words[c.at] = std::bit_cast<std::uint32_t>(c.value);
        if (c.minNegative) // from the second element on, positive zeros
            std::fill(words.begin() + 1, words.end(), std::bit_cast<std::uint32_t>(0.0f));
        std::vector<std::uint8_t> bytes(4 * count);
        std::memcpy(bytes.data(), words.data(), bytes.size());
        for (const int threads : {1, 3, 8}) {
            SCOPED_TRACE(threads);
            withThreads(threads, [&] {
                std::vector<double> fromWords, fromWordsMax, fromBytes, fromBytesMax;
                qvnx::gltf::computeFloatBounds(words, 0, 1, count, 1, fromWords, fromWordsMax);
                qvnx::gltf::computeFloatBounds(bytes.data(), 0, 1, count, 1, fromBytes, fromBytesMax);
                EXPECT_EQ(std::signbit(boundOf(fromWords)), c.minNegative);
                EXPECT_EQ(std::signbit(boundOf(fromWordsMax)), c.maxNegative);
                EXPECT_EQ(boundOf(fromWords), 0.0f);
                EXPECT_EQ(boundOf(fromWordsMax), 0.0f);
                EXPECT_EQ(std::bit_cast<std::uint64_t>(fromBytes.at(0)), std::bit_cast<std::uint64_t>(fromWords.at(0)));
                EXPECT_EQ(std::bit_cast<std::uint64_t>(fromBytesMax.at(0)),
                          std::bit_cast<std::uint64_t>(fromWordsMax.at(0)));
            });
        }
    }
}

} // namespace
} // namespace gltfwrite_test
