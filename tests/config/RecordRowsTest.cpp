/*
 * Checks the binding rows that describe each processing record and choice, without reading any
 * JSON. Templates unfold the type lists BoundRecordTypes and BoundChoiceTypes into plain vectors
 * of names, keys and alternatives, which the tests then walk with ordinary loops. General rules
 * are checked over the whole lists, while mandatory keys, schema facts and texture keys are
 * compared with values written out by hand. An edit to a row therefore has to be matched here on
 * purpose.
 */
#include "RecordWalk.h"

#include "config/RecordBinding.h"
#include "config/SettingsBindings.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

// What the rows give every processing record: defaults, mandatory keys, alternatives, key
// order and a hand-copied sample of schema facts.

using namespace qvnx::settings;
using recordwalk::factsOf;
using recordwalk::keysOf;
using recordwalk::kindsOf;
using recordwalk::Problems;
using recordwalk::Walk;

namespace {

// Takes the name from whichever binding the type has. The test is if constexpr so that the branch
// not taken is never instantiated; a type needs just one of the two bindings, and one that is not
// a bound record is taken to be a choice.
template <class T>
constexpr std::string_view classNameOf()
{
    if constexpr (BoundRecord<T>)
        return RecordBinding<T>::className;
    else
        return ChoiceBinding<T>::className;
}

// The problems of every default-constructed record or choice of the list.
template <class... T>
Problems defaultsProblemsOfAll(std::tuple<T...>*)
{
    // The tuple pointer exists only to deduce T from a type list. It is never dereferenced, so
    // callers pass a null pointer and no tuple is built. The types must be default-constructible,
    // since a fresh Type{} is what gets walked.
    Problems problems;
    // A lambda with an explicit template parameter has nothing to deduce it from, hence the call
    // spelled template operator()<T>(). The fold over the comma operator runs left to right, so
    // problems come out in the order of the type list.
    auto walkOne = [&]<class Type>() {
        Walk walk(classNameOf<Type>());
        recordwalk::walkDefaults(Type{}, walk);
        problems.insert(problems.end(), walk.problems.begin(), walk.problems.end());
    };
    (walkOne.template operator()<T>(), ...);
    return problems;
}

// What the rows say about one record's keys.
struct RecordKeys {
    // These are views, not copies. They borrow the characters held by the binding rows, so a
    // RecordKeys must not outlive the text it points at.
    std::string_view name;
    // In the order the rows declare them. The wrapper check compares this list with the mandatory
    // one directly, so both must hold the same kind of key text.
    std::vector<std::string_view> keys;
    // In the order mandatoryKeys() gives, which may differ from the declaration order.
    std::vector<std::string_view> mandatory;
};

// Turns a list of record types into run-time values, one entry per record in list order, so that a
// test can loop over them and look them up by name.
template <class... R>
std::vector<RecordKeys> keysOfAll(std::tuple<R...>*)
{
    std::vector<RecordKeys> records;
    auto add = [&]<class Record>() {
        // Kept in a named variable because begin() and end() below must come from the same object.
        // Two separate calls to mandatoryKeys() would give iterators into two different
        // temporaries.
        const auto mandatory = mandatoryKeys<Record>();
        records.push_back({RecordBinding<Record>::className, keysOf<Record>(), {mandatory.begin(), mandatory.end()}});
    };
    (add.template operator()<R>(), ...);
    return records;
}

// What the rows say about one choice: its alternatives and the keys of their wrappers.
struct ChoiceAlternatives {
    std::string_view name;
    // Copied from the binding's own list. The position is the index that the choice's index() and
    // get<N>() use, and the two vectors below run parallel to it.
    std::vector<AlternativeFacts> alternatives;
    std::vector<std::string_view> wrapperNames;
    // Taken from the wrapper records themselves, independently of the keys in the alternatives
    // above, so the two sources can be checked against each other.
    std::vector<std::string_view> wrapperKeys;
};

// Does for choices what keysOfAll does for records, and also looks up the wrapper record behind
// each alternative.
template <class... C>
std::vector<ChoiceAlternatives> alternativesOfAll(std::tuple<C...>*)
{
    std::vector<ChoiceAlternatives> choices;
    auto add = [&]<class Choice, std::size_t... I>(std::index_sequence<I...>) {
        static_assert(BoundChoice<Choice>);
        const auto& alternatives = ChoiceBinding<Choice>::alternatives;
        // Stops compilation when the rows and the choice type disagree on the number of
        // alternatives, before any test could compare lists of different length.
        static_assert(alternatives.size() == Choice::kAlternativeCount);
        choices.push_back({ChoiceBinding<Choice>::className,
                           {alternatives.begin(), alternatives.end()},
                           {RecordBinding<typename Choice::template Alternative<I>>::className...},
                           {alternativeKey<typename Choice::template Alternative<I>>()...}});
    };
    (add.template operator()<C>(std::make_index_sequence<C::kAlternativeCount>{}), ...);
    return choices;
}

// "default" first, a plain leaf; every other member an optional leaf.
void expectTextureRecordShape(const std::vector<std::string_view>& keys, const std::vector<MemberKind>& kinds,
                              const char* label)
{
    // ASSERT protects the keys[0] access below. In a helper it returns from the helper alone, so
    // the calling test carries on with its next check.
    ASSERT_FALSE(keys.empty()) << label;
    EXPECT_EQ(keys[0], "default") << label;
    EXPECT_EQ(kinds[0], MemberKind::kLeaf) << label;
    // Starts at 1 because the first member has its own rule. The loop runs over kinds but also
    // indexes keys, so callers must pass two lists of the same length and order.
    for (std::size_t index = 1; index < kinds.size(); ++index)
        EXPECT_EQ(kinds[index], MemberKind::kOptionalLeaf) << label << " " << keys[index];
}

} // namespace

// Walks a default-constructed object of each listed type and expects no difference from the
// defaults its rows state.
TEST(RecordRowsTest, EveryRecordAndChoiceStartsAtItsBuiltInDefaults)
{
    // The null pointers only carry the type lists. Comparing with an empty list, rather than
    // testing for emptiness, lets a failure print the problems themselves.
    EXPECT_EQ(defaultsProblemsOfAll(static_cast<BoundRecordTypes*>(nullptr)), Problems{});
    EXPECT_EQ(defaultsProblemsOfAll(static_cast<BoundChoiceTypes*>(nullptr)), Problems{});
}

// Sorts each record into one of three groups: wrappers of a choice, records listed below with
// their mandatory keys, and all the rest, which must have none. A new mandatory key on an unlisted
// record therefore fails until it is added to the map.
TEST(RecordRowsTest, MandatoryKeysInRequiredOrder)
{
    // clang-format off
    const std::map<std::string_view, std::vector<std::string_view>> requiredLists = {
        {"SAtlasGenerator", {"textureBaker"}},
        {"SDecimator", {"materialOptimization"}},
        {"SRemesher", {"materialMerger", "target"}},
        {"SMaterialMerger", {"materialRegenerator"}},
        {"SMaterialMerger_1", {"materialRegenerator"}},
        {"SSmallFeatureCulling", {"sizeThreshold"}},
        {"SFilesize", {"maxMegabytesOnDisk"}},
        {"SScreensize", {"pixelTarget"}},
        {"SExport", {"format"}},
        {"SProcessor", {"export"}},
    };
    // clang-format on
    std::set<std::string_view> wrappers;
    // The wrapper names have to be gathered first, because wrappers also occur among the bound
    // records and follow a rule of their own. The choices are a temporary, but the stored views
    // point at the binding names and stay valid after the loop.
    for (const ChoiceAlternatives& choice : alternativesOfAll(static_cast<BoundChoiceTypes*>(nullptr)))
        wrappers.insert(choice.wrapperNames.begin(), choice.wrapperNames.end());
    // Confirms that the gathering worked by looking for two known wrappers, so that the branch
    // below is not skipped for want of names.
    EXPECT_TRUE(wrappers.contains("SPercentage_3") && wrappers.contains("SMaterialReplacer_1"));

    // Counts the map entries that met a record. A misspelt or outdated name in the map would match
    // nothing and go unnoticed in the loop, but would leave this at 9 against 10 entries.
    std::size_t listed = 0;
    for (const RecordKeys& record : keysOfAll(static_cast<BoundRecordTypes*>(nullptr))) {
        if (wrappers.contains(record.name)) {
            // A wrapper has one member, under the key it needs.
            EXPECT_EQ(record.keys.size(), 1u) << record.name;
            EXPECT_EQ(record.mandatory, record.keys) << record.name;
        } else if (const auto found = requiredLists.find(record.name); found != requiredLists.end()) {
            ++listed;
            // Vector equality is sensitive to order, so SRemesher must give "materialMerger"
            // before "target".
            EXPECT_EQ(record.mandatory, found->second) << record.name;
        } else {
            EXPECT_TRUE(record.mandatory.empty()) << record.name << " has mandatory keys";
        }
    }
    EXPECT_EQ(listed, requiredLists.size());

    // The two wrappers whose inner record is optional still need their key.
    static_assert(std::get<0>(RecordBinding<SDropTextures_1>::members).mandatory);
    // Mandatory and optional are separate properties: the first concerns the key, the second the
    // value. The key must be there, and null is then allowed under it.
    static_assert(std::get<0>(RecordBinding<SDropTextures_1>::members).kind == MemberKind::kOptionalRecord);
    static_assert(std::get<0>(RecordBinding<SMaterialReplacer_1>::members).kind == MemberKind::kOptionalChoice);
}

// Checks that each choice lists its alternatives in the order of its wrapper types, so that index
// N means the same thing in the rows and in the choice.
TEST(RecordRowsTest, ChoiceAlternativesInIndexOrder)
{
    for (const ChoiceAlternatives& choice : alternativesOfAll(static_cast<BoundChoiceTypes*>(nullptr))) {
        // Must be an ASSERT, as the loop below uses one index for both lists and would run past
        // the end of the shorter one.
        ASSERT_EQ(choice.alternatives.size(), choice.wrapperKeys.size()) << choice.name;
        for (std::size_t index = 0; index < choice.alternatives.size(); ++index) {
            const AlternativeFacts& alternative = choice.alternatives[index];
            EXPECT_EQ(alternative.key, choice.wrapperKeys[index]) << choice.name;
            // Every alternative id ends with "_" and its key.
            // Built by append: gcc 12 at -O3 warns (falsely) on a literal + a string.
            const std::string suffix = std::string("_").append(alternative.key);
            // For example, the key "onlyMaterial" goes with an id ending in "_onlyMaterial". The
            // part before it is not checked here; the samples below pin some complete ids.
            EXPECT_TRUE(alternative.settingId.ends_with(suffix)) << alternative.settingId;
        }
    }

    // The general rule above would still hold if two alternatives swapped places together with
    // their wrappers. Naming the keys at fixed indexes rules that out, and the readers depend on
    // it because the lower index wins when both keys are present.
    const auto& method = ChoiceBinding<S3dModelOptimizationMethod>::alternatives;
    EXPECT_EQ(method[0].key, "meshAndMaterialOptimization");
    EXPECT_EQ(method[0].settingId, "modelOptimizationMethod_meshAndMaterialOptimization");
    EXPECT_EQ(method[1].key, "onlyMaterial");
    EXPECT_EQ(method[1].settingId, "modelOptimizationMethod_onlyMaterial");

    const auto& optimization = ChoiceBinding<SMaterialOptimization>::alternatives;
    EXPECT_EQ(optimization[2].key, "materialUVAggregator");
    EXPECT_EQ(optimization[2].settingId, "materialOptimization_materialUVAggregator");
    const auto& replacer = ChoiceBinding<SMaterialReplacer>::alternatives;
    EXPECT_EQ(replacer[1].settingId, "materialReplacer_dropTextures");
    EXPECT_EQ(ChoiceBinding<SGenerateUVs>::alternatives[1].key, "uvAtlasGenerator");
    EXPECT_EQ(ChoiceBinding<SModifier>::className, "SModifier");
}

// Compares a hand-picked set of rows with literal values. The sample mixes leaves, enums, nested
// records and choices, and includes records that share a key but differ in id, such as the texture
// formats.
TEST(RecordRowsTest, SchemaFactsSample)
{
    // One row of the table. The facts are reached by record type and JSON key, and the label
    // identifies the row when a check fails, since the pointer would say nothing useful.
    struct Expected {
        const SchemaFacts* facts;
        const char* label;
        SchemaLevel level;
        std::string_view settingId;
        // An empty optional means the row states no bound, which is different from a bound of 0.
        std::optional<double> minimum;
        std::optional<double> maximum;
        // Holds JSON text rather than a value, so a string default keeps its quotes ("\"auto\"")
        // while a number is written bare ("16384").
        std::string_view schemaDefault;
        // Last and with an initializer, so that rows without a definitions name can leave it out.
        std::string_view defsName = {};
    };
    // The smallest positive normal double. Used as a minimum it leaves out 0 itself, which a
    // minimum of 0.0 would let in.
    const double greaterThanZero = 2.2250738585072014e-308;
    // clang-format off
    const Expected cases[] = {
        {factsOf<SDecimator>("collapseDistanceThreshold"), "decimator collapseDistanceThreshold",
         SchemaLevel::kExpert, "decimation:collapseDistanceThreshold", 0.0, 0.1, ""},
        {factsOf<SGltfTextureFormats>("baseColor"), "glTF format baseColor", SchemaLevel::kAdvanced,
         "texFormat_baseColor_gltf", std::nullopt, std::nullopt, "\"auto\""},
        {factsOf<SGltfTextureFormats>("default"), "glTF format default", SchemaLevel::kBasic,
         "texFormat_default_gltf", std::nullopt, std::nullopt, ""},
        {factsOf<SUsdAsmTextureResolutions>("volumeThickness"), "ASM resolution volumeThickness",
         SchemaLevel::kAdvanced, "texRes_volumeThickness_usdAsm", 0.0, 16384.0, "16384"},
        {factsOf<SPbrMaterial>("textureFormat"), "pbrMaterial textureFormat", SchemaLevel::kBasic,
         "texFormat_gltf", std::nullopt, std::nullopt, ""},
        {factsOf<SMtl>("maxTextureResolution"), "mtl maxTextureResolution", SchemaLevel::kBasic,
         "texRes_objMtl", std::nullopt, std::nullopt, ""},
        {factsOf<SBakingResolution>("normal"), "bakingRes normal", SchemaLevel::kAdvanced,
         "bakingRes_normal", 0.0, 16384.0, "2048"},
        {factsOf<SDropTextures>("default"), "dropTextures default", SchemaLevel::kBasic,
         "dropTextures:default", 0.0, 1.0, "0"},
        {factsOf<SDropTextures>("sheenOpacity"), "dropTextures sheenOpacity", SchemaLevel::kAdvanced,
         "dropTextures:sheenOpacity", 0.0, 1.0, "0"},
        {factsOf<SMaterialEdit>("alphaMapToOpaqueThreshold"), "opaque threshold",
         SchemaLevel::kAdvanced, "import:alphaMapToOpaqueThreshold", 0.0, 1.0, "1"},
        {factsOf<SModelEdit>("scalingFactor"), "scalingFactor", SchemaLevel::kBasic,
         "modelEdit:scaling", greaterThanZero, std::nullopt, ""},
        {factsOf<SSceneGraphFlattening>("splitMode"), "splitMode", SchemaLevel::kHidden,
         "compact:splitMode", std::nullopt, std::nullopt, ""},
        {factsOf<STexExportKtx>("mipmapCount"), "mipmapCount", SchemaLevel::kBasic,
         "export:mipmapCount", 0.0, 2147483647.0, ""},
        {factsOf<SDecimator>("materialOptimization"), "decimator materialOptimization",
         SchemaLevel::kBasic, "materialOptimization", std::nullopt, std::nullopt, "", "__ref_170__"},
        {factsOf<SOnlyMaterial>("onlyMaterial"), "onlyMaterial", SchemaLevel::kBasic,
         "materialOptimization", std::nullopt, std::nullopt, "", "__ref_170__"},
        {factsOf<SPbrMaterial>("textureCompression"), "pbrMaterial textureCompression",
         SchemaLevel::kAdvanced, "TextureCompression", std::nullopt, std::nullopt, "", "TextureCompression"},
        {factsOf<SDropTextures_1>("dropTextures"), "replacer dropTextures", SchemaLevel::kBasic,
         "dropTexturesReplacer", std::nullopt, std::nullopt, ""},
        {factsOf<SUsdExport>("adobeStandardMaterial"), "adobeStandardMaterial", SchemaLevel::kBasic,
         "adobeStandardMateiral", std::nullopt, std::nullopt, ""},
        {factsOf<SNormalMap>("mode"), "normal map mode", SchemaLevel::kBasic,
         "NormalMapBakingMode", std::nullopt, std::nullopt, ""},
        {factsOf<SGltfExport>("draco"), "draco", SchemaLevel::kExpert, "draco", std::nullopt,
         std::nullopt, ""},
    };
    // clang-format on
    for (const Expected& expected : cases) {
        // The facts are dereferenced on the next line, so a null pointer has to end the test here,
        // with the label showing which key was not found.
        ASSERT_NE(expected.facts, nullptr) << expected.label;
        const SchemaFacts& facts = *expected.facts;
        EXPECT_EQ(facts.level, expected.level) << expected.label;
        EXPECT_EQ(facts.settingId, expected.settingId) << expected.label;
        // Compares two optionals: both empty, or both set to the same number. A bound that goes
        // missing is thus reported even where the expected one is 0.
        EXPECT_EQ(facts.minimum, expected.minimum) << expected.label;
        EXPECT_EQ(facts.maximum, expected.maximum) << expected.label;
        EXPECT_EQ(facts.schemaDefault, expected.schemaDefault) << expected.label;
        EXPECT_EQ(facts.defsName, expected.defsName) << expected.label;
        EXPECT_TRUE(facts.pattern.empty()) << expected.label;
    }

    // The items node of "baseColor".
    const SchemaFacts& baseColor = *factsOf<SDefaultMaterial>("baseColor");
    EXPECT_EQ(baseColor.settingId, "material:defaultBaseColor");
    // Equal lower and upper counts fix the array at exactly four elements.
    EXPECT_EQ(baseColor.minItems, 4u);
    EXPECT_EQ(baseColor.maxItems, 4u);
    // The element facts hang off a pointer of their own, which is checked before the lines below
    // follow it.
    ASSERT_NE(baseColor.items, nullptr);
    EXPECT_EQ(baseColor.items->settingId, "baseColorChannel");
    EXPECT_EQ(baseColor.items->level, SchemaLevel::kBasic);
    EXPECT_EQ(baseColor.items->schemaDefault, "1");
    // Comparing an optional with a plain number is false when the optional is empty, so this
    // proves both that the bound exists and that it is 0.
    EXPECT_EQ(baseColor.items->minimum, 0.0);
    EXPECT_EQ(baseColor.items->maximum, 1.0);

    // Rows shared by several records carry one set of facts.
    for (const SchemaFacts* checker :
         {factsOf<SCubeUnwrap>("addCheckerTexture"), factsOf<SUvAtlasGenerator>("addCheckerTexture")}) {
        EXPECT_EQ(checker->settingId, "checkerTexture");
        EXPECT_EQ(checker->defsName, "__ref_29__");
    }
    // The remaining lines spot-check shared definitions reached from different records, one fact
    // each.
    EXPECT_EQ(factsOf<SKeepMaterialsUVs>("atlasGenerator2ndUV")->defsName, "__ref_165__");
    EXPECT_EQ(factsOf<SMaterialUVAggregator>("dropTextures")->settingId, "dropTexturesKeepMat");
    EXPECT_EQ(factsOf<SCtmExport>("defaultMaterial")->defsName, "__ref_210__");
    EXPECT_EQ(factsOf<STextureCompression_1>("jpeg")->defsName, "TexExportJpeg");
    EXPECT_EQ(factsOf<SMaterialMerger>("materialRegenerator")->defsName, "__ref_153__");
    EXPECT_EQ(factsOf<SStlExport>("_empty_")->settingId, "");
}

// Compares the texture keys and their order with lists written out by hand, then the member kinds,
// and finally the key order of some generator and export records.
TEST(RecordRowsTest, TextureKindsInMemberOrder)
{
    using Keys = std::vector<std::string_view>;
    // One list serves both the format and the resolution record of a material, which must name the
    // same channels in the same order.
    const Keys gltf = {"default",
                       "baseColor",
                       "metallicRoughness",
                       "occlusion",
                       "emissive",
                       "normal",
                       "clearcoat",
                       "clearcoatRoughness",
                       "clearcoatNormal",
                       "transmission",
                       "sheenColor",
                       "sheenRoughness",
                       "specular",
                       "specularColor",
                       "thickness",
                       "iridescence",
                       "iridescenceThickness",
                       "diffuse",
                       "specularGlossiness"};
    const Keys usdUsp = {"default", "diffuseColor", "opacity",   "metallic",           "roughness",   "emissiveColor",
                         "normal",  "occlusion",    "clearcoat", "clearcoatRoughness", "displacement"};
    const Keys usdAsm = {"default",
                         "baseColor",
                         "opacity",
                         "roughness",
                         "metallic",
                         "specularLevel",
                         "specularEdgeColor",
                         "normal",
                         "height",
                         "anisotropyLevel",
                         "anisotropyAngle",
                         "emissive",
                         "sheenOpacity",
                         "sheenColor",
                         "sheenRoughness",
                         "translucency",
                         "absorptionColor",
                         "scatteringColor",
                         "scatteringDistanceScale",
                         "coatOpacity",
                         "coatColor",
                         "coatRoughness",
                         "coatSpecularLevel",
                         "coatNormal",
                         "ambientOcclusion",
                         "volumeThickness"};
    const Keys fbx = {"default", "baseColor", "cutout",     "metalness",  "roughness",    "emitColor", "bump",
                      "coat",    "coatRough", "sheenColor", "sheenRough", "transparency", "reflColor", "diffRough"};
    const Keys objMtl = {"default", "baseColor",    "metallic", "roughness", "occlusion", "emissive",
                         "normal",  "displacement", "diffuse",  "specular",  "glossiness"};
    // Guards the lists above, not the records. The subtracted 1 is the "default" entry, so glTF
    // has 19 keys and 18 channels; a channel dropped from both a list and its records would still
    // be caught here.
    EXPECT_EQ(gltf.size() - 1, 18u);
    EXPECT_EQ(usdUsp.size() - 1, 10u);
    EXPECT_EQ(usdAsm.size() - 1, 25u);
    EXPECT_EQ(fbx.size() - 1, 13u);
    EXPECT_EQ(objMtl.size() - 1, 10u);

    EXPECT_EQ(keysOf<SGltfTextureFormats>(), gltf);
    EXPECT_EQ(keysOf<SGltfTextureResolutions>(), gltf);
    EXPECT_EQ(keysOf<SUsdUspTextureFormats>(), usdUsp);
    EXPECT_EQ(keysOf<SUsdUspTextureResolutions>(), usdUsp);
    EXPECT_EQ(keysOf<SUsdAsmTextureFormats>(), usdAsm);
    EXPECT_EQ(keysOf<SUsdAsmTextureResolutions>(), usdAsm);
    EXPECT_EQ(keysOf<SFbxPhyMatTextureFormats>(), fbx);
    EXPECT_EQ(keysOf<SFbxPhyMatTextureResolutions>(), fbx);
    EXPECT_EQ(keysOf<SObjMtlTextureFormats>(), objMtl);
    EXPECT_EQ(keysOf<SObjMtlTextureResolutions>(), objMtl);

    // The helper takes the handwritten keys with the kinds from the rows. The two line up because
    // the checks above compared those keys with the records' own.
    expectTextureRecordShape(gltf, kindsOf<SGltfTextureFormats>(), "SGltfTextureFormats");
    expectTextureRecordShape(usdAsm, kindsOf<SUsdAsmTextureResolutions>(), "SUsdAsmTextureResolutions");
    expectTextureRecordShape(objMtl, kindsOf<SObjMtlTextureFormats>(), "SObjMtlTextureFormats");

    // The baking channels: "default" and 27 optional channels, the same list for drop thresholds.
    EXPECT_EQ(memberCount<SBakingResolution>(), 28u);
    Keys dropKeys = keysOf<SDropTextures>();
    EXPECT_EQ(dropKeys, keysOf<SBakingResolution>());
    EXPECT_EQ(dropKeys[3], "normal");
    EXPECT_EQ(dropKeys.back(), "iridescenceThickness");
    // The keys of SDropTextures can stand in for those of SBakingResolution, as the two lists have
    // just been compared.
    expectTextureRecordShape(dropKeys, kindsOf<SBakingResolution>(), "SBakingResolution");
    // The shape helper does not fit here: in the drop thresholds "default" is itself an optional
    // leaf, where the helper expects a plain one in first place.
    EXPECT_EQ(kindsOf<SDropTextures>(), std::vector<MemberKind>(28, MemberKind::kOptionalLeaf));

    // Declaration order of the records whose read order differs, and of the shared generators.
    EXPECT_EQ(keysOf<SDecimator>()[0], "target");
    EXPECT_EQ(keysOf<SUvAtlasGenerator>()[0], "addCheckerTexture");
    EXPECT_EQ(keysOf<SUvAtlasGenerator>().size(), 11u);
    EXPECT_EQ(keysOf<SAtlasGenerator>().back(), "atlasFactor");
    Keys generatorLeaves = keysOf<SAtlasGenerator>();
    Keys secondUvLeaves = keysOf<SAtlasGenerator2ndUV>();
    // Leaves out the first member of each generator and compares the rest, so the two records must
    // agree on all later keys and their order.
    EXPECT_EQ(Keys(generatorLeaves.begin() + 1, generatorLeaves.end()),
              Keys(secondUvLeaves.begin() + 1, secondUvLeaves.end()));
    EXPECT_EQ(keysOf<SAoBaker>(), keysOf<SAoBaker2ndUV>());
    // The keys start with a digit, unlike the C++ members bound to them, which need a leading
    // underscore. The rows must give the JSON spelling.
    EXPECT_EQ(keysOf<SFbxExport>()[0], "3dsMaxPhysicalMaterial");
    EXPECT_EQ(keysOf<SOptimize>()[0], "3dModelOptimizationMethod");
}
