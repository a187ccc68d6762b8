/*
 * Runs short JSON texts through the typed readers for the processing records and checks the error
 * raised or the state each member ends in. One table covers the refusals, and the later tests read
 * a record and inspect its leaves, its optional members and the index of the chosen alternative. A
 * leaf is judged by its value together with defaultValue, explicitlySet and writeDefault, since
 * the value alone cannot tell a read leaf from an untouched one. Members the text leaves out are
 * compared with their built-in defaults through defaultsProblems, where an empty list means no
 * difference.
 */
#include "BindingTestSupport.h"
#include "RecordWalk.h"

#include "config/JsonTraits.h"
#include "config/SettingsBindings.h"
#include "config/json/Json.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

// Reading the processing records from JSON values: the errors, the states members end in,
// the choice order and null inner records, the texture records and the placeholders.

using namespace qvnx::settings;
using bindingtest::expectConvError;
using bindingtest::kUnable;
using bindingtest::read;
using qvnio::json::ConvErrc;
using qvnio::json::parse;
using recordwalk::defaultsProblems;
using recordwalk::Problems;

namespace {

// Drops the result so that each instantiation has the same type, void(const char*), whichever
// record it reads. That lets readers of unrelated records sit side by side in one table of
// function pointers.
template <class T>
void readOnly(const char* text)
{
    (void)read<T>(text);
}

// A decimator object with the material strategy it needs and nothing else.
constexpr const char* kDecimatorStrategy =
    R"("materialOptimization": {"materialMerger": {"materialRegenerator": {"uvAtlasGenerator": {"textureBaker": {}}}}})";

// Wraps extra members and the mandatory strategy in one object, because SDecimator refuses a text
// without "materialOptimization". The argument is bare member text without outer braces, for
// example "method": "edgeLength".
std::string decimatorWith(const std::string& members)
{
    // The comma is added only when there are members to follow it; with an empty argument it would
    // trail before the closing brace, which JSON does not allow.
    return "{" + std::string(kDecimatorStrategy) + (members.empty() ? "" : ", " + members) + "}";
}

} // namespace

// Covers refusals by records, choices, enums and wrappers. Most rows hand a broken inner value to
// an outer record, so they also show which level the error names.
TEST(RecordReadersTest, ReadFailures)
{
    // One refused text: the reader to call, a label that identifies the row when it fails, and the
    // error code and message expected from it.
    struct Case {
        const char* text;
        void (*reader)(const char*);
        const char* label;
        ConvErrc code;
        std::string what;
    };
    // The message names the type that refused, not the one the caller asked for. Reading
    // {"decimator": {"target": {}}} as SMeshAndMaterialOptimization reports SDecimator, because
    // that is the record lacking a mandatory key, and a bad enum text reports the enum rather than
    // the record around it.
    const std::string notA = "Not a qvnx::settings::";
    // A choice that finds none of its keys gives this text without its own name. Once a key has
    // matched, the choice is settled: {"screensize": {}} reports SScreensize, not a variant error,
    // so a failing alternative does not fall through to the next.
    const std::string variant = "Cannot convert to std::variant";
    const Case cases[] = {
        {R"({"remesher": {"target": {}}})", &readOnly<SMeshAndMaterialOptimization>, "remesher without merger",
         ConvErrc::conversionFailed, notA + "SRemesher" + kUnable},
        {R"({"decimator": {"target": {}}})", &readOnly<SMeshAndMaterialOptimization>, "decimator without strategy",
         ConvErrc::conversionFailed, notA + "SDecimator" + kUnable},
        // The mandatory strategy is read before "target", so its error comes first.
        {R"({"materialOptimization": {"other": {}}, "target": 5})", &readOnly<SDecimator>, "decimator bad both",
         ConvErrc::notVariant, variant},
        {R"({"materialMerger": {"keepTiledUVs": true}})", &readOnly<SMaterialOptimization>,
         "merger without regenerator", ConvErrc::conversionFailed, notA + "SMaterialMerger_1" + kUnable},
        {"{}", &readOnly<SAtlasGenerator>, "generator without baker", ConvErrc::conversionFailed,
         notA + "SAtlasGenerator" + kUnable},
        {R"({"runAfterDecimator": true})", &readOnly<SSmallFeatureCulling>, "culling without threshold",
         ConvErrc::conversionFailed, notA + "SSmallFeatureCulling" + kUnable},
        {R"({"screensize": {}})", &readOnly<SModifier>, "screensize without target", ConvErrc::conversionFailed,
         notA + "SScreensize" + kUnable},
        {R"({"filesize": {"pixelTarget": 3}})", &readOnly<SModifier>, "filesize without target",
         ConvErrc::conversionFailed, notA + "SFilesize" + kUnable},
        {"{}", &readOnly<SMaterialOptimization>, "empty strategy", ConvErrc::notVariant, variant},
        {R"("filesize")", &readOnly<SModifier>, "modifier as text", ConvErrc::notVariant, variant},
        {R"({"faces": {}})", &readOnly<STarget_1>, "empty faces", ConvErrc::notVariant, variant},
        {R"({"deviation": "5"})", &readOnly<STarget_1>, "deviation as text", ConvErrc::notVariant, variant},
        {R"({"defaultMaterial": {"textureFormat": {"default": "png8"}}})", &readOnly<SPlyExport>, "png8 for PLY",
         ConvErrc::conversionFailed, notA + "ETextureFormatBasic" + kUnable},
        {R"({"normalMap": null})", &readOnly<STextureBaker>, "null normal map", ConvErrc::conversionFailed,
         notA + "SNormalMap" + kUnable},
        {R"({"aoBaker": 5})", &readOnly<STextureBaker>, "number for the AO baker", ConvErrc::conversionFailed,
         notA + "SAoBaker" + kUnable},
        {R"({"default": null})", &readOnly<SGltfTextureFormats>, "null glTF default", ConvErrc::conversionFailed,
         notA + "ETextureFormat" + kUnable},
        {R"({"default": null})", &readOnly<SUsdUspTextureFormats>, "null USD default", ConvErrc::conversionFailed,
         notA + "ETextureFormat" + kUnable},
        {R"({"default": null})", &readOnly<SUsdAsmTextureFormats>, "null ASM default", ConvErrc::conversionFailed,
         notA + "ETextureFormat" + kUnable},
        {R"({"default": null})", &readOnly<SFbxPhyMatTextureFormats>, "null FBX default", ConvErrc::conversionFailed,
         notA + "ETextureFormat" + kUnable},
        {R"({"default": null})", &readOnly<SObjMtlTextureFormats>, "null MTL default", ConvErrc::conversionFailed,
         notA + "ETextureFormat" + kUnable},
        {R"({"baseColor": "PNG"})", &readOnly<SGltfTextureFormats>, "PNG for glTF", ConvErrc::conversionFailed,
         notA + "ETextureFormat" + kUnable},
        {R"({"baseColor": "PNG"})", &readOnly<SObjMtlTextureFormats>, "PNG for MTL", ConvErrc::conversionFailed,
         notA + "ETextureFormat" + kUnable},
        {R"({"uastcQuality": "HIGH"})", &readOnly<STexExportKtx>, "HIGH preset", ConvErrc::conversionFailed,
         notA + "EKtxUastcQuality" + kUnable},
        {R"({"usdProfile": "ARKIT"})", &readOnly<SUsdExport>, "ARKIT profile", ConvErrc::conversionFailed,
         notA + "EUsdProfile" + kUnable},
        {R"({"geometryCompression": "Draco"})", &readOnly<SGltfExport>, "Draco compression", ConvErrc::conversionFailed,
         notA + "EGeometryCompression" + kUnable},
        {R"({"units": "inches"})", &readOnly<SFbxExport>, "inches", ConvErrc::conversionFailed,
         notA + "EFbxExportUnits" + kUnable},
        // Wrappers refuse a value without their key with their own name.
        {R"({"dropTexture": {}})", &readOnly<SDropTextures_1>, "wrapper without key", ConvErrc::conversionFailed,
         notA + "SDropTextures_1" + kUnable},
        {"[]", &readOnly<SPercentage_2>, "wrapper given an array", ConvErrc::conversionFailed,
         notA + "SPercentage_2" + kUnable},
        {"null", &readOnly<STexExportKtx>, "record given null", ConvErrc::conversionFailed,
         notA + "STexExportKtx" + kUnable},
    };
    // The call is wrapped in a lambda so that the exception is raised inside expectConvError,
    // where it can be examined, and one failing row does not keep the others from running.
    for (const Case& c : cases)
        expectConvError([&] { c.reader(c.text); }, c.code, c.what, c.label);
}

// Follows the four parts of a leaf's state through plain leaves, optional leaves, enums and leaves
// nested in choices, and checks that members absent from the text stay as they were built.
TEST(RecordReadersTest, ReadLeavesAndOptionalsTakeTheReadState)
{
    // Names one channel and leaves "default" out, so the two leaves of one record show both
    // states: 2048 with writeDefault set and explicitlySet clear, against 4096 with the flags the
    // other way round.
    const STextureBaker baker = read<STextureBaker>(R"({"bakingResolution": {"normal": 4096}})");
    const SBakingResolution& resolution = baker.bakingResolution;
    EXPECT_EQ(resolution.default_.value, 2048);
    EXPECT_TRUE(resolution.default_.writeDefault);
    EXPECT_FALSE(resolution.default_.explicitlySet);
    ASSERT_TRUE(resolution.normal.has_value());
    EXPECT_EQ(resolution.normal->value, 4096);
    // An optional leaf created by reading has 0 as its defaultValue. It takes neither the 2048 of
    // the sibling "default" leaf nor a default from the schema.
    EXPECT_EQ(resolution.normal->defaultValue, 0);
    EXPECT_TRUE(resolution.normal->explicitlySet);
    EXPECT_FALSE(resolution.normal->writeDefault);
    // The bound stays at the type-wide constant, so reading a leaf does not narrow its range.
    EXPECT_EQ(resolution.normal->minimum, SettingInt::kMinimum);
    // The names in braces are the members the text supplied. They are excused from the comparison,
    // and all others must still match their defaults.
    EXPECT_EQ(defaultsProblems(resolution, "bakingResolution", {"normal"}), Problems{});
    EXPECT_EQ(defaultsProblems(baker, "baker", {"bakingResolution"}), Problems{});

    const SMaterialEdit edit = read<SMaterialEdit>(R"({"alphaBlendToMaskThreshold": 0.9})");
    ASSERT_TRUE(edit.alphaBlendToMaskThreshold.has_value());
    EXPECT_EQ(edit.alphaBlendToMaskThreshold->value, 0.9);
    EXPECT_EQ(edit.alphaBlendToMaskThreshold->defaultValue, 0.0);
    EXPECT_TRUE(edit.alphaBlendToMaskThreshold->explicitlySet);
    EXPECT_FALSE(edit.alphaBlendToMaskThreshold->writeDefault);
    EXPECT_FALSE(edit.alphaMapToOpaqueThreshold.has_value());
    EXPECT_FALSE(edit.materialReplacer.has_value());
    // A JSON integer is accepted for a floating-point leaf, so 1 reads as 1.0.
    EXPECT_EQ(read<SMaterialEdit>(R"({"alphaBlendToMaskThreshold": 1})").alphaBlendToMaskThreshold->value, 1.0);
    // Text holding a number is converted as well. This holds for leaves; a choice given text is
    // refused, as the "deviation as text" row above shows.
    EXPECT_EQ(read<SMaterialEdit>(R"({"alphaMapToOpaqueThreshold": "0.5"})").alphaMapToOpaqueThreshold->value, 0.5);

    const SDecimator decimator = read<SDecimator>(decimatorWith(R"("method": "edgeLength")").c_str());
    EXPECT_EQ(decimator.method.value, EDecimationMethod::kEdgeLength);
    // Pins the number behind the enumerator as well as its name, so reordering the enum would fail
    // here even though the text still maps to the same name.
    EXPECT_EQ(static_cast<std::int32_t>(decimator.method.value), 1);
    EXPECT_EQ(decimator.method.defaultValue, EDecimationMethod::kQuadric);
    EXPECT_TRUE(decimator.method.explicitlySet);
    EXPECT_FALSE(decimator.method.writeDefault);
    EXPECT_EQ(defaultsProblems(decimator, "decimator", {"method", "materialOptimization"}), Problems{});
    // The index has to be settled before get<0>() below, which is meaningful only when the first
    // alternative is the active one. ASSERT ends the test here if it is not.
    ASSERT_EQ(decimator.materialOptimization.index(), 0);
    EXPECT_EQ(defaultsProblems(decimator.materialOptimization.get<0>().materialMerger, "merger"), Problems{});

    // A leaf given its built-in default still counts as read; a record given {} is rebuilt.
    const SDecimator same = read<SDecimator>(decimatorWith(R"("preserveMeshBorders": true, "target": {})").c_str());
    EXPECT_TRUE(same.preserveMeshBorders.value);
    EXPECT_FALSE(same.preserveMeshBorders.defaultValue);
    EXPECT_TRUE(same.preserveMeshBorders.explicitlySet);
    EXPECT_EQ(defaultsProblems(same.target, "target"), Problems{});

    // The readers do not check bounds; the schema does.
    EXPECT_EQ(read<SDraco>(R"({"positionQuantization": 0})").positionQuantization.value, 0);
    EXPECT_EQ(read<SScreensize>(R"({"pixelTarget": 0})").pixelTarget.value, 0.0);

    const SMaterialOptimization aggregator =
        read<SMaterialOptimization>(R"({"materialUVAggregator": {"allowRectangularAtlases": false}})");
    ASSERT_EQ(aggregator.index(), 2);
    const SettingBool& rectangular = aggregator.get<2>().materialUVAggregator.allowRectangularAtlases;
    EXPECT_FALSE(rectangular.value);
    // The text gives false and the default is false too, so the value cannot show that anything
    // was read. Only explicitlySet and writeDefault tell this leaf from an untouched one.
    EXPECT_FALSE(rectangular.defaultValue);
    EXPECT_TRUE(rectangular.explicitlySet);
    EXPECT_FALSE(rectangular.writeDefault);
    // The flag belongs to the leaf that was read. Setting a leaf inside an alternative does not
    // mark the choice around it.
    EXPECT_FALSE(aggregator.explicitlySet);

    // An empty object under the key is enough to select an alternative, whose record then holds
    // its defaults.
    const SMaterialOptimization keep = read<SMaterialOptimization>(R"({"keepMaterialsUVs": {}})");
    ASSERT_EQ(keep.index(), 1);
    EXPECT_EQ(defaultsProblems(keep.get<1>().keepMaterialsUVs, "keepMaterialsUVs"), Problems{});

    // For an optional record {} and null differ: {} creates it with its defaults, such as 48
    // samples, while null leaves it empty. A record that is not optional refuses null, as
    // "normalMap" does in the failure table.
    const STextureBaker withAo = read<STextureBaker>(R"({"aoBaker": {}})");
    ASSERT_TRUE(withAo.aoBaker.has_value());
    EXPECT_EQ(defaultsProblems(*withAo.aoBaker, "aoBaker"), Problems{});
    EXPECT_EQ(withAo.aoBaker->textureSamples.value, 48);
    EXPECT_FALSE(read<STextureBaker>(R"({"aoBaker": null})").aoBaker.has_value());

    const SOptimize optimize = read<SOptimize>(R"({"animationOptimization": {"simplification": "extreme"}})");
    EXPECT_FALSE(optimize._3dModelOptimizationMethod.has_value());
    ASSERT_TRUE(optimize.animationOptimization.has_value());
    EXPECT_EQ(optimize.animationOptimization->simplification.value, EAnimationSimplificationMode::kExtreme);
}

// Checks how a choice picks its alternative when several keys are present, and what a null under
// the chosen key leaves behind.
TEST(RecordReadersTest, ChoiceOrderAndNullInnerRecords)
{
    // Both keys are present and index 0 wins. The "value" member is ignored without an error.
    const SSizeThreshold both = read<SSizeThreshold>(R"({"percentage": 50, "value": 3})");
    ASSERT_EQ(both.index(), 0);
    EXPECT_EQ(both.get<0>().percentage.value, 50.0);

    const SFaces_1 faces = read<SFaces_1>(R"({"value": 2000})");
    ASSERT_EQ(faces.index(), 1);
    EXPECT_EQ(faces.get<1>().value.value, 2000);
    EXPECT_TRUE(faces.get<1>().value.explicitlySet);

    // The same two keys in the opposite text order still give index 0, so precedence follows the
    // order of the alternatives and not the order in which the JSON was written.
    const STarget_1 target = read<STarget_1>(R"({"deviation": {"value": 2, "percentage": 1}})");
    EXPECT_FALSE(target.faces.has_value());
    ASSERT_TRUE(target.deviation.has_value());
    ASSERT_EQ(target.deviation->index(), 0);
    EXPECT_EQ(target.deviation->get<0>().percentage.value, 1.0);
    const STarget_1 byValue = read<STarget_1>(R"({"deviation": {"value": 0.01}})");
    ASSERT_EQ(byValue.deviation->index(), 1);
    EXPECT_EQ(byValue.deviation->get<1>().value.value, 0.01);

    // Selection looks at whether the key is present, not at its value. A null therefore still
    // picks alternative 1 and leaves the optional record inside it empty.
    const SMaterialRegenerator replacer = read<SMaterialRegenerator>(R"({"materialReplacer": null})");
    ASSERT_EQ(replacer.index(), 1);
    EXPECT_FALSE(replacer.get<1>().materialReplacer.has_value());

    // The wrapper's key is mandatory but its value may be null. Leaving the key out is refused
    // instead, as the "wrapper without key" row shows.
    EXPECT_FALSE(read<SDropTextures_1>(R"({"dropTextures": null})").dropTextures.has_value());
    const SMaterialReplacer dropAll = read<SMaterialReplacer>(R"({"dropTextures": {"default": 0.5}})");
    ASSERT_EQ(dropAll.index(), 1);
    ASSERT_TRUE(dropAll.get<1>().dropTextures.has_value());
    EXPECT_EQ(defaultsProblems(*dropAll.get<1>().dropTextures, "dropTextures", {"default"}), Problems{});
    EXPECT_EQ(dropAll.get<1>().dropTextures->default_->value, 0.5);

    // Again the lower index wins, here with "dropTextures" written first. The choice resolves to
    // "defaultMaterial" and reads metallic 1 as 1.0.
    const SMaterialEdit bothKeys =
        read<SMaterialEdit>(R"({"materialReplacer": {"dropTextures": {}, "defaultMaterial": {"metallic": 1}}})");
    ASSERT_TRUE(bothKeys.materialReplacer.has_value());
    ASSERT_EQ(bothKeys.materialReplacer->index(), 0);
    EXPECT_EQ(bothKeys.materialReplacer->get<0>().defaultMaterial.metallic.value, 1.0);

    const SDefaultMaterial material =
        read<SDefaultMaterial>(R"({"generateUVs": {"uvAtlasGenerator": {"addCheckerTexture": {}}}})");
    ASSERT_EQ(material.generateUVs.index(), 1);
    const SUvAtlasGenerator& generator = material.generateUVs.get<1>().uvAtlasGenerator;
    ASSERT_TRUE(generator.addCheckerTexture.has_value());
    // The empty object creates the checker texture record, while the placeholder member within it
    // stays unset. The presence of the record is the whole setting.
    EXPECT_FALSE(generator.addCheckerTexture->_empty_.has_value());
    EXPECT_EQ(defaultsProblems(generator, "uvAtlasGenerator", {"addCheckerTexture"}), Problems{});
    // Reading one member of the generator does not disturb its siblings, so this leaf keeps its
    // built-in 130.
    EXPECT_EQ(generator.segmentationChartAngle.value, 130.0);

    // The optimisation choice reads the same strategy record under "onlyMaterial".
    const S3dModelOptimizationMethod onlyMaterial =
        read<S3dModelOptimizationMethod>(R"({"onlyMaterial": {"keepMaterialsUVs": {"forceNormalRebaking": true}}})");
    ASSERT_EQ(onlyMaterial.index(), 1);
    ASSERT_EQ(onlyMaterial.get<1>().onlyMaterial.index(), 1);
    EXPECT_TRUE(onlyMaterial.get<1>().onlyMaterial.get<1>().keepMaterialsUVs.forceNormalRebaking.value);
}

// The texture records use two format enums, one with "png8" and one without, and a record accepts
// only the texts of its own enum.
TEST(RecordReadersTest, TextureRecords)
{
    const SGltfTextureFormats png8 = read<SGltfTextureFormats>(R"({"default": "png8"})");
    EXPECT_EQ(png8.default_.value, ETextureFormat::kPng8);
    EXPECT_TRUE(png8.default_.explicitlySet);
    expectConvError([] { readOnly<STextureFormat>(R"({"default": "png8"})"); }, ConvErrc::conversionFailed,
                    "Not a qvnx::settings::ETextureFormatBasic" + kUnable);
    EXPECT_EQ(read<STextureFormat>(R"({"default": "webp"})").default_.value, ETextureFormatBasic::kWebp);

    // Null empties an optional channel. The "default" member of the same records is a plain leaf,
    // and null there is an error.
    EXPECT_FALSE(read<SGltfTextureFormats>(R"({"normal": null})").normal.has_value());
    EXPECT_FALSE(read<SGltfTextureResolutions>(R"({"normal": null})").normal.has_value());

    const SGltfTextureResolutions normal = read<SGltfTextureResolutions>(R"({"normal": 2048})");
    ASSERT_TRUE(normal.normal.has_value());
    EXPECT_EQ(normal.normal->value, 2048);
    EXPECT_EQ(normal.normal->defaultValue, 0);
    EXPECT_EQ(defaultsProblems(normal, "maxTextureResolution", {"normal"}), Problems{});
    EXPECT_EQ(normal.default_.value, 16384);

    const SGltfTextureFormats webp = read<SGltfTextureFormats>(R"({"baseColor": "webp", "default": "auto"})");
    ASSERT_TRUE(webp.baseColor.has_value());
    EXPECT_EQ(webp.baseColor->value, ETextureFormat::kWebp);
    EXPECT_EQ(webp.baseColor->defaultValue, ETextureFormat::kAuto);
    // Giving "default" a value does not fill in the channels. A channel the text does not name
    // stays empty.
    EXPECT_FALSE(webp.emissive.has_value());

    const STextureCompression compression =
        read<STextureCompression>(R"({"ktx": {"uastcQuality": "high+compressed"}})");
    // Pins the number behind "high+compressed", so that a change in the order of the presets shows
    // up here.
    EXPECT_EQ(static_cast<std::int32_t>(compression.ktx.uastcQuality.value), 4);
    EXPECT_EQ(defaultsProblems(compression.jpeg, "jpeg"), Problems{});
    EXPECT_EQ(defaultsProblems(read<STextureCompression>("{}"), "textureCompression"), Problems{});

    // Records nested in the format records read through the same rows.
    const SUsdExport usd = read<SUsdExport>(
        R"({"usdProfile": "omniverse", "usdUnits": "m", "adobeStandardMaterial": {"maxTextureResolution": {"coatNormal": 512}}})");
    EXPECT_EQ(usd.usdProfile.value, EUsdProfile::kOmniverse);
    EXPECT_EQ(usd.usdUnits.value, EUsdUnits::kM);
    ASSERT_TRUE(usd.adobeStandardMaterial.maxTextureResolution.coatNormal.has_value());
    EXPECT_EQ(usd.adobeStandardMaterial.maxTextureResolution.coatNormal->value, 512);
    EXPECT_EQ(read<SFbxExport>(R"({"units": "inch"})").units.value, EFbxExportUnits::kInch);
    // The JSON key begins with a digit, which a C++ identifier cannot do, so the member carries a
    // leading underscore while the key does not.
    EXPECT_EQ(read<SFbxExport>(R"({"3dsMaxPhysicalMaterial": {"textureFormat": {"bump": "jpg"}}})")
                  ._3dsMaxPhysicalMaterial.textureFormat.bump->value,
              ETextureFormat::kJpg);
    EXPECT_EQ(read<SObjExport>(R"({"preferredUVChannel": 1})").preferredUVChannel.value, 1);
}

// The placeholder is an optional bool with three outcomes: unset when the key is absent or null,
// true, or false.
TEST(RecordReadersTest, Placeholders)
{
    EXPECT_FALSE(read<SStlExport>("{}")._empty_.has_value());
    EXPECT_FALSE(read<SStlExport>(R"({"_empty_": null})")._empty_.has_value());
    // Comparing with an engaged optional checks presence and value together, since an empty
    // optional never equals one that holds a value.
    EXPECT_EQ(read<SStlExport>(R"({"_empty_": true})")._empty_, std::optional<bool>(true));
    EXPECT_EQ(read<SAddCheckerTexture>(R"({"_empty_": true})")._empty_, std::optional<bool>(true));
    // Integers convert by the usual C++ rule, where 2 becomes true and 0 becomes false. The
    // floating-point 1.0 below is refused although it equals a whole number.
    EXPECT_EQ(read<SAddCheckerTexture>(R"({"_empty_": 2})")._empty_, std::optional<bool>(true));
    EXPECT_EQ(read<SAddCheckerTexture>(R"({"_empty_": 0})")._empty_, std::optional<bool>(false));
    // This failure is a std::domain_error with its own text, so it is caught by hand here instead
    // of going through expectConvError with a ConvErrc.
    try {
        readOnly<SAddCheckerTexture>(R"({"_empty_": 1.0})");
        // Without this line a reader that accepted 1.0 would leave the try block quietly and the
        // test would pass.
        ADD_FAILURE() << "no error";
    } catch (const std::domain_error& error) {
        // what() returns a C string. EXPECT_STREQ compares the characters, where EXPECT_EQ would
        // compare the two pointers.
        EXPECT_STREQ(error.what(), "Not a bool");
    }
    // An array is refused by the inner record, so the message names SAddCheckerTexture although
    // SCubeUnwrap was being read. Null is fine for the same key, because the member is optional.
    expectConvError([] { readOnly<SCubeUnwrap>(R"({"addCheckerTexture": []})"); }, ConvErrc::conversionFailed,
                    "Not a qvnx::settings::SAddCheckerTexture" + kUnable);
    EXPECT_FALSE(read<SCubeUnwrap>(R"({"addCheckerTexture": null})").addCheckerTexture.has_value());
}
