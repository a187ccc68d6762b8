// Named, coloured material groups, the asset's default group among them, written through the
// export driver as GLB, glTF and OBJ and read back by our own readers.

#include "formats/ExportDriver.h"
#include "formats/FileFormat.h"
#include "formats/FormatRegistry.h"
#include "formats/gltf/GltfIoService.h"
#include "image/ImageServices.h"
#include "tests/formats/gltfwrite/GltfWriteTestSupport.h"

#include <map>

namespace gltfwrite_test {
namespace {

// Sets up the services and formats the test needs, then the test exports a two-mesh asset, imports
// the file again and compares material names and base colours. twoGroupAsset builds the source,
// and usedColours reduces both the source and the reread asset to one map from name to colour, so
// group order and index numbers don't affect the result. GoogleTest builds a new fixture for each
// test.
class DefaultGroupRoundTrip : public GltfWriteTest {
protected:
    DefaultGroupRoundTrip()
    {
        qvnx::image::installImageServices();
        qvnx::initFileFormats();
    }
    // Member initialisers run before the constructor body, so this guard exists by the time the
    // image services and file formats are set up, and it lives as long as the fixture.
    qvn::Service<qvnx::IGltfIo>::Guard gltfIo{qvnx::gltf::makeGltfIo()};
};

// Material name to base colour (red, green, blue) of every group a mesh uses.
std::map<std::string, std::array<double, 3>> usedColours(const qvnx::Asset& asset)
{
    // The map is keyed by name, so two groups of the same name would collapse into one entry
    // holding the colour seen last.
    std::map<std::string, std::array<double, 3>> colours;
    for (const auto& mesh : asset.meshes) {
        std::vector<std::int32_t> indices = mesh->getMaterialIndices();
        // A mesh without a material shows the default group.
        if (mesh->materialIndex < 0 && mesh->triangleMaterials.empty())
            indices = {asset.defaultMaterialGroupIndex};
        for (const std::int32_t index : indices) {
            // A negative index turns into a huge size_t here, so at() throws and the test fails
            // instead of reading outside the group list.
            const auto material = qvnmat::activeSlotMaterial(asset.materialGroups.at(static_cast<std::size_t>(index)));
            if (!material)
                continue;
            // A material with no stored base colour counts as white. Alpha is left out, so a
            // change in opacity alone would not be noticed.
            const qvnmat::MaterialValue* value = material->getValue(qvnmat::BaseColor);
            colours[material->getName()] =
                value ? std::array<double, 3>{(*value)[0], (*value)[1], (*value)[2]} : std::array<double, 3>{1, 1, 1};
        }
    }
    return colours;
}

// Two strips: the first takes the default group (named and coloured here, of the asset's
// material kind), either left without a material or given the default group's index; the
// second has a coloured group of its own.
qvnx::Asset twoGroupAsset(bool assignDefault, std::int32_t kind)
{
    qvnx::Asset asset;
    asset.meshes.push_back(makeStrip(2));
    asset.meshes.back()->name = "plain";
    asset.meshes.push_back(makeStrip(2));
    asset.meshes.back()->name = "green";
    addMeshNode(asset.rootNode, 0, "plain");
    addMeshNode(asset.rootNode, 1, "green").translation = Eigen::Vector3d(5.0, 0.0, 0.0);
    asset.materialKind = kind;
    // The result is used as an index straight away, so the call has to leave a group at that place
    // in materialGroups. The material kind is set before it.
    const std::int32_t fallback = asset.getDefaultMaterialGroupIndex();
    const auto material = qvnmat::activeSlotMaterial(asset.materialGroups[static_cast<std::size_t>(fallback)]);
    // The pointer leads to the asset's own material, so the name and colour set here show up when
    // usedColours reads the group.
    material->setName("fallback");
    qvnmat::MaterialValue colour;
    colour.components = {0.75, 0.25, 0.5, 1.0};
    material->setValue(qvnmat::BaseColor, colour);
    // Without this assignment nothing on the mesh names a material, and only the asset's default
    // index ties it to the fallback group.
    if (assignDefault)
        asset.meshes[0]->setMaterial(fallback);
    asset.meshes[1]->setMaterial(asset.addMaterialGroup(colouredGroup(0.0, 0.5, 0.0, "leaf")));
    return asset;
}

TEST_F(DefaultGroupRoundTrip, NamesAndColoursSurviveEveryFormat)
{
    using qvnx::settings::SExport;
    // A generic lambda, because each format has its own settings type. Face reordering is switched
    // off in every entry.
    const auto entryOf = [](auto wrapper) {
        SExport entry;
        entry.format.emplaceAlternative(std::move(wrapper));
        entry.optimizeFaceOrder.value = false;
        return entry;
    };
    const struct {
        const char* extension;
        SExport entry;
        bool assignDefault;
        std::int32_t kind;
    } cases[] = {
        {"glb", entryOf(qvnx::settings::SGlb{}), false, qvnmat::GLTFKind},
        {"gltf", entryOf(qvnx::settings::SGltf{}), false, qvnmat::GLTFKind},
        {"glb", entryOf(qvnx::settings::SGlb{}), false, qvnmat::USDPreviewSurfaceKind},
        {"glb", entryOf(qvnx::settings::SGlb{}), true, qvnmat::GLTFKind},
        {"gltf", entryOf(qvnx::settings::SGltf{}), true, qvnmat::USDPreviewSurfaceKind},
        {"obj", entryOf(qvnx::settings::SObj{}), false, qvnmat::GLTFKind},
        {"obj", entryOf(qvnx::settings::SObj{}), true, qvnmat::GLTFKind},
    };
    // Neither colour is white, so a colour dropped on the way, which usedColours reports as 1, 1,
    // 1, cannot pass for the right one.
    const std::map<std::string, std::array<double, 3>> expected = {{"fallback", {0.75, 0.25, 0.5}},
                                                                   {"leaf", {0.0, 0.5, 0.0}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.extension) + (c.assignDefault ? ", default index given" : ", no material") +
                     ", kind " + std::to_string(c.kind));
        const qvnx::Asset source = twoGroupAsset(c.assignDefault, c.kind);
        // Checks the fixture itself before any file is written, so a later mismatch comes from the
        // export or the import. Nothing has been rounded yet, hence exact equality.
        ASSERT_EQ(usedColours(source), expected);
        qvnx::IFileFormat* format = qvnx::findFormatByFileName(std::string("model.") + c.extension);
        ASSERT_TRUE(format);
        qvn::Metrics metrics = qvn::Metrics::create();
        // Extension, assignment and kind together differ in all seven cases, so no case can read
        // back a file that another one wrote.
        const std::string out = path(std::string("out_") + c.extension +
                                     (c.assignDefault ? "_assigned_" : "_unassigned_") + std::to_string(c.kind))
                                    .string();
        const qvn::Result written = qvnx::exportAsset(*format, source, out, "model", c.extension, c.entry, metrics);
        ASSERT_TRUE(written.ok()) << written.messageText() << log.err.str();

        qvnx::Asset again;
        qvn::Metrics readMetrics = qvn::Metrics::create();
        // The out path is a folder: the export was given "model" as the name, and the file is
        // looked for inside as model.glb, model.gltf or model.obj.
        const qvn::Result read = format->importFile(out + "/model." + c.extension, again, readMetrics);
        ASSERT_TRUE(read.ok()) << read.messageText() << log.err.str();
        const auto colours = usedColours(again);
        // Equal sizes, together with the lookup of each expected name below, rule out additional
        // materials as well as missing ones.
        ASSERT_EQ(colours.size(), expected.size());
        for (const auto& [name, colour] : expected) {
            ASSERT_EQ(colours.count(name), 1u) << name;
            // The tolerance of 1e-6 allows for rounding in the file, while an error of a single
            // 8-bit colour step, about 0.004, would still fail.
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(colours.at(name)[static_cast<std::size_t>(k)], colour[static_cast<std::size_t>(k)], 1e-6)
                    << name << " " << k;
        }
    }
}

} // namespace
} // namespace gltfwrite_test
