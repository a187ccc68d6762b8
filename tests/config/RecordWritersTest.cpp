/*
 * Pins the compact JSON that settings turn into by comparing whole strings, so that key order and
 * left-out members count as much as the values. Settings are default-constructed, changed in place
 * or read from a short document, then handed to written(). The last test breaks a setting on
 * purpose and expects the writer to throw.
 */
#include "BindingTestSupport.h"

#include "config/SettingsBindings.h"
#include "config/json/Writer.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <variant>

// The record writers: which members they write, the JSON each kind becomes, choices and their
// failures.

namespace {

using namespace qvnx::settings;
using bindingtest::read;
using qvnio::json::toCompactString;

// Lets whatever the writer throws pass through to the caller, which the tests of unwritable values
// rely on.
template <class T>
std::string written(const T& setting)
{
    return toCompactString(JsonTraits<T>::toJson(setting));
}

TEST(RecordWritersTest, LeavesKeepTheirJsonShapes)
{
    EXPECT_EQ(written(SettingInt(fromDocument, -5)), "-5");
    EXPECT_EQ(written(SettingInt(std::numeric_limits<std::int32_t>::min())), "-2147483648");
    // Whole doubles keep their fraction, so 1.0 does not come out looking like the integer 1.
    EXPECT_EQ(written(SettingDouble(1.0)), "1.0");
    EXPECT_EQ(written(SettingDouble(0.0)), "0.0");
    EXPECT_EQ(written(SettingDouble(fromDocument, 0.00001)), "1e-5");
    EXPECT_EQ(written(SettingDouble(std::numeric_limits<double>::max())), "1.7976931348623157e+308");
    EXPECT_EQ(written(SettingBool(true)), "true");
    EXPECT_EQ(written(SettingString("a\"b")), "\"a\\\"b\"");
    EXPECT_EQ(written(SettingEnum<EFbxExportUnits>(EFbxExportUnits::kCm)), "\"cm\"");
    EXPECT_EQ(written(SettingArray<double>(std::vector<double>{1.0, 0.5})), "[1.0,0.5]");
}

// A leaf is written by its flags, except where its key is mandatory; an optional leaf whenever
// it is present.
TEST(RecordWritersTest, LeavesAreWrittenByTheirFlagsUnlessMandatory)
{
    // The bare SettingBool has no flag that asks for writing, so centerModel drops out, while the
    // value built with fromDocument stays.
    SModelEdit edit;
    edit.centerModel = SettingBool{};
    edit.scalingFactor = SettingDouble(fromDocument, 0.00001);
    EXPECT_EQ(written(edit), R"({"scalingFactor":1e-5})");

    // The same kind of bare leaf is written here as 0.0, because these keys are mandatory.
    SFilesize filesize;
    filesize.maxMegabytesOnDisk = SettingDouble{};
    EXPECT_EQ(written(filesize), R"({"maxMegabytesOnDisk":0.0})");
    SScreensize screensize;
    screensize.pixelTarget = SettingDouble{};
    EXPECT_EQ(written(screensize), R"({"pixelTarget":0.0})");

    // Absent, the optional leaf leaves no trace; once assigned it is written even though it is
    // bare.
    SMaterialEdit materialEdit;
    EXPECT_EQ(written(materialEdit), "{}");
    materialEdit.alphaBlendToMaskThreshold = SettingDouble{};
    EXPECT_EQ(written(materialEdit), R"({"alphaBlendToMaskThreshold":0.0})");
}

TEST(RecordWritersTest, RecordsAndChoicesAreAlwaysWrittenOptionalsWhenPresent)
{
    EXPECT_EQ(written(read<SAddCheckerTexture>("{}")), "{}");
    EXPECT_EQ(written(read<SCubeUnwrap>(R"({"addCheckerTexture": {}})")), R"({"addCheckerTexture":{},"scale":1.0})");
    EXPECT_EQ(written(SCubeUnwrap{}), R"({"scale":1.0})");

    // The bare scale is left out, yet the record around it still appears, as an empty object.
    SCubeUnwrap_1 bareWrapper;
    bareWrapper.cubeUnwrap.scale = SettingDouble{};
    EXPECT_EQ(written(bareWrapper), R"({"cubeUnwrap":{}})");
    EXPECT_EQ(written(SGenerateUVs{}), R"({"cubeUnwrap":{"scale":1.0}})") << "one key: the held alternative";

    // A wrapper whose inner record is absent writes null (no document can give one).
    EXPECT_EQ(written(SDropTextures_1{}), R"({"dropTextures":null})");
    EXPECT_EQ(written(SMaterialReplacer_1{}), R"({"materialReplacer":null})");

    // The document gives baseColor alone; the default key is written as well, from its built-in
    // value.
    EXPECT_EQ(written(read<SGltfTextureFormats>(R"({"baseColor": "webp"})")),
              R"({"baseColor":"webp","default":"auto"})");
    EXPECT_EQ(written(read<SMeshCulling>(R"({"occlusionCulling": {}})")),
              R"({"occlusionCulling":{"diffusion":"none","ignoreTransparency":false,"perMesh":false,)"
              R"("quality":"default","runAfterDecimator":true}})");
}

TEST(RecordWritersTest, UnwritableValuesThrow)
{
    SGenerateUVs none;
    // This leaves the choice holding nothing, which index() reports as 255, so there is no
    // alternative for the writer to visit.
    none.destroyAlternative();
    ASSERT_EQ(none.index(), 255);
    EXPECT_THROW(written(none), std::bad_variant_access);
    SDefaultMaterial holder;
    holder.generateUVs.destroyAlternative();
    EXPECT_THROW(written(holder), std::bad_variant_access) << "also inside a record";

    SFbxExport fbx;
    // Only the value is replaced. The flags from default construction still have units written, so
    // the bad value reaches the enum writer.
    fbx.units.value = static_cast<EFbxExportUnits>(9);
    bindingtest::expectConvError([&] { written(fbx); }, qvnio::json::ConvErrc::conversionFailed,
                                 "Not an enum" + bindingtest::kUnable);
}

} // namespace
