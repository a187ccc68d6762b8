// The registry's formats, their identities and the two lookups.
#include "formats/FormatRegistry.h"
#include "formats/FileFormat.h"
#include "settings/RootSettings.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

// The expected public fields of one registered format. Rows are filled by position, and the four
// adjacent bools would compile in any order, so a new row must keep the order read, readStdin,
// write, alphaMode.
struct FormatRow {
    std::int32_t id;
    const char* name;
    const char* mimeType;
    std::set<std::string> extensions;
    // Kept apart from mimeType because the two can differ: VRM has an empty mimeType but accepts
    // model/gltf-binary on standard input. The set is empty for formats that do not read standard
    // input.
    std::set<std::string> stdinMimeTypes;
    bool read, readStdin, write, alphaMode;
    const char* description;
    const char* note;
};

const char* const kDraco = "Velmark supports Draco compression for this format.";

// clang-format off
const std::vector<FormatRow> kRegistry = {
    {2, "GLTF - GL Transmission Format", "model/gltf+json", {".gltf"}, {}, true, false, true, true,
     "Efficient runtime asset delivery format.", kDraco},
    {1, "GLB", "model/gltf-binary", {".glb"}, {"model/gltf-binary"}, true, true, true, true,
     "GL Transmission Format, binary form with embedded textures.", kDraco},
    {3, "VRM", "", {".vrm"}, {"model/gltf-binary"}, true, true, true, true, "", ""},
    {4, "Wavefront OBJ", "text/plain", {".obj"}, {}, true, false, true, false, "Simple indexed mesh data format.",
     "There are many unofficial modifications of this standard, some of them unsupported."},
    {5, "PLY - Polygon File Format", "text/plain", {".ply"}, {}, true, false, true, false,
     "A.k.a. Stanford Triangle Format.", "Support both binary and text."},
    {7, "STL", "model/stl", {".stl"}, {}, true, false, true, false, "Common basic CAD interchange format.",
     "Support both binary and text for import, only binary for export."},
    {6, "OpenCTM", "", {".ctm"}, {}, true, false, true, false, "Compact triangle mesh format.",
     "Export limited by format."},
    {9, "USDZ - Universal Scene Description (Zip)", "model/vnd.usdz+zip", {".usdz"}, {}, true, false, true, true,
     "PBR ready mesh and scene format, popular for Augmented Reality on Apple devices.", "Import experimental."},
    {8, "USD - Universal Scene Description", "model/vnd.usda", {".usd", ".usda", ".usdc"}, {}, true, false, true,
     true, "Scalable scene description format.", "Import experimental."},
    {10, "FBX", "application/octet-stream", {".fbx"}, {}, true, false, true, true, "Interoperability format.",
     "Import only. Partial support for materials."},
    {11, "X3D - Extensible 3D", "model/x3d+xml", {".x3d"}, {}, false, false, true, false,
     "Declarative 3D computer graphics.", "Limited export only."},
    {12, "QVNCache", "application/octet-stream", {".qvncache"}, {}, true, false, true, true,
     "Serializes a Quorvane asset to a cache file.", "No backwards- or cross-device compatibility guaranteed."},
    {13, "STEP", "application/STEP", {".step", ".stp"}, {}, true, false, false, false,
     "CAD data exchange format (ISO 10303-21).", "Import only."},
    {14, "Initial Graphics Exchange Specification (IGES)", "application/iges", {".iges", ".igs"}, {}, true, false,
     false, false, "CAD data exchange format.", "Import only."},
    {15, "JT (Jupiter Tessellation)", "model/jt", {".jt"}, {}, true, false, false, false, "CAD data exchange format.",
     "Import only."},
};
// clang-format on

std::int32_t idOf(const qvnx::IFileFormat* format) { return format ? format->id : -1; }

} // namespace

TEST(FormatRegistry, FifteenFormatsInRegistryOrder)
{
    qvnx::initFileFormats();
    // The second call must change nothing. If it registered the formats again, the list would hold
    // 30 entries instead of 15.
    qvnx::initFileFormats();
    const std::vector<qvnx::IFileFormat*>& formats = qvnx::registeredFileFormats();
    // Stops the test on a size mismatch, since the loop uses one index for both lists.
    ASSERT_EQ(formats.size(), kRegistry.size());
    for (std::size_t i = 0; i < formats.size(); ++i) {
        const qvnx::IFileFormat& f = *formats[i];
        // Rows are matched by position, not by id: GLTF with id 2 comes first, GLB with id 1
        // second. The order matters to lookups, as GLB has to precede VRM, which lists the same
        // standard-input type.
        const FormatRow& row = kRegistry[i];
        SCOPED_TRACE(row.name);
        EXPECT_EQ(f.id, row.id);
        EXPECT_EQ(f.name, row.name);
        EXPECT_EQ(f.mimeType, row.mimeType);
        EXPECT_EQ(f.extensions, row.extensions);
        EXPECT_EQ(f.stdinMimeTypes, row.stdinMimeTypes);
        EXPECT_EQ(f.canRead, row.read);
        EXPECT_EQ(f.canReadStdin, row.readStdin);
        EXPECT_EQ(f.canWrite, row.write);
        EXPECT_EQ(f.carriesAlphaMode, row.alphaMode);
        EXPECT_EQ(f.description, row.description);
        EXPECT_EQ(f.note, row.note);
    }
}

// The cases fix three rules. Case is ignored; only the last extension counts, so "a.backup.glb" is
// GLB while "model.glb.bak" is nothing; and the dot is required, so "glb" finds nothing. A dot in
// a folder name has no effect: "dir.obj/x.usdz" is USDZ.
TEST(FormatRegistry, LookupByFileName)
{
    qvnx::initFileFormats();
    // The expected -1 is what idOf returns for a null format. Registered ids start at 1, so the
    // two cannot be confused.
    const struct {
        const char* name;
        std::int32_t id; // -1: none
        // clang-format off
    } cases[] = {
        {"MODEL.GLB", 1},       {"model.Glb", 1},      {"model.glb", 1},       {"a.backup.glb", 1},
        {"dir.obj/x.usdz", 9},  {"x.usdz", 9},         {"x.usdc", 8},          {"x.USDA", 8},
        {"x.usd", 8},           {"x.stp", 13},         {"x.step", 13},         {"x.igs", 14},
        {"x.qvncache", 12},     {"foo.qvncache", 12},  {"a.x3d", 11},          {"a.jt", 15},
        {"model.gl", -1},       {"glb", -1},           {"", -1},               {"model.glb.bak", -1},
        {"\xc3\x84.STL", 7},    {"x.ctm", 6},
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ(idOf(qvnx::findFormatByFileName(c.name)), c.id) << c.name;
}

// This lookup goes by the standard-input types, not by mimeType, and ignores case. It therefore
// serves only formats that can be read from a stream.
TEST(FormatRegistry, LookupByMediaType)
{
    qvnx::initFileFormats();
    EXPECT_EQ(idOf(qvnx::findFormatByMimeType("model/gltf-binary")), 1);
    EXPECT_EQ(idOf(qvnx::findFormatByMimeType("MODEL/GLTF-BINARY")), 1);
    // GLTF reads no standard input; USDZ has a media type but no standard-input one.
    EXPECT_EQ(idOf(qvnx::findFormatByMimeType("model/gltf+json")), -1);
    EXPECT_EQ(idOf(qvnx::findFormatByMimeType("model/vnd.usdz+zip")), -1);
    // VRM's mimeType is empty, so a search that compared that field would wrongly return VRM here.
    EXPECT_EQ(idOf(qvnx::findFormatByMimeType("")), -1);
    // VRM lists the same media type after GLB, so no lookup ever finds it.
    for (const char* type : {"model/gltf-binary", "Model/Gltf-Binary", "model/vrm"})
        EXPECT_NE(idOf(qvnx::findFormatByMimeType(type)), 3) << type;
}

TEST(FormatRegistry, FirstGltfFamilyExportEntry)
{
    using qvnx::settings::SExport;
    // Builds an export entry for any format settings type by making it the chosen alternative of
    // the entry's format.
    const auto entryOf = [](auto wrapper) {
        SExport entry;
        entry.format.emplaceAlternative(std::move(wrapper));
        return entry;
    };
    qvnx::settings::SettingArray<SExport> exports;
    // The OBJ entry has to be skipped, and GLB has to win over the later glTF entry because it
    // comes first in the list.
    exports.value = {entryOf(qvnx::settings::SObj{}), entryOf(qvnx::settings::SGlb{}),
                     entryOf(qvnx::settings::SGltf{})};
    // Marks the entry, so the check below shows that the whole entry comes back and not just its
    // format.
    exports.value[1].fileName.value = "second";
    const std::optional<SExport> found = qvnx::findGltfExportSettings(exports);
    // Must be an ASSERT, as the optional is dereferenced right after it.
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->format.index(), 1);
    EXPECT_EQ(found->fileName.value, "second");

    // USDZ carries glTF-like materials but does not count as part of the family, so this list
    // yields nothing.
    exports.value = {entryOf(qvnx::settings::SStl{}), entryOf(qvnx::settings::SUsdz{})};
    EXPECT_FALSE(qvnx::findGltfExportSettings(exports).has_value());
    exports.value.push_back(entryOf(qvnx::settings::SVrm{}));
    // The index is that of the alternative chosen inside the entry, as with 1 for GLB above. That
    // VRM also stands at position 2 of the list is a coincidence.
    EXPECT_EQ(qvnx::findGltfExportSettings(exports)->format.index(), 2);

    // The form without arguments reads the processing settings' list.
    qvnx::settings::SProcessor& processing = qvnx::settings::processorSettings();
    // A full copy, not a reference. This test has no FormatTest fixture to restore the shared
    // processing settings, so it puts the list back itself at the end; otherwise later tests would
    // see these entries.
    const auto saved = processing.export_;
    processing.export_ = exports;
    EXPECT_EQ(qvnx::findGltfExportSettings()->format.index(), 2);
    // An empty list is an ordinary case and gives an empty optional.
    processing.export_.value.clear();
    EXPECT_FALSE(qvnx::findGltfExportSettings().has_value());
    processing.export_ = saved;
}
