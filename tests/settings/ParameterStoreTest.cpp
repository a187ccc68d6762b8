/*
 * Checks the built-in parameter tables against fixed expectations: sizes, gaps, values,
 * descriptions and the maps from id to slot. The fixture builds the default profile if needed, and
 * the tests then read it by slot number, through the maps, or by walking the filled slots of all
 * four tables. Slot numbers matter as much as ids here, because readers fetch a parameter by its
 * slot and the maps must point at the same places. The tests only read the shared store, so they
 * can run in any order.
 */
#include "DefaultProfile.h"

#include "core/SettingsAccess.h"
#include "settings/ParameterStore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

// The built-in flat parameter tables: their shape, the id maps, the empty slots, the values the
// run-time readers rely on, and the description texts.

namespace {

using namespace qvnx::parameters;

class ParameterStoreTest : public ::testing::Test {
protected:
    // Needed before profile() or a slot accessor is used; the build is skipped when an earlier
    // test has already filled the store.
    void SetUp() override { parametertest::ensureDefaultProfile(); }

    // Returns a reference into the store, not a copy. at() throws if the store is empty or current
    // is out of range, so a failed build shows up as a test failure and not as a read past the
    // end.
    static const ParameterProfile& profile()
    {
        const ParameterStore& store = parameterStore();
        return store.profiles.at(store.current);
    }
};

// Takes a plain function pointer, so a lambda passed here must not capture. Calls name Entry
// explicitly because a lambda gives the compiler no function pointer type to deduce it from.
template <class Entry>
int countIf(const std::vector<Entry>& table, bool (*test)(const Entry&))
{
    return static_cast<int>(std::count_if(table.begin(), table.end(), test));
}

// The id check matters because unused slots are marked hidden as well; without it each table with
// a gap would count one entry too many.
template <class Entry>
bool filledAndHidden(const Entry& entry)
{
    return !entry.id.empty() && entry.hidden;
}

// Calls f(id, description) for every filled slot of every table.
template <class F>
void forEachFilledEntry(const ParameterProfile& profile, F f)
{
    // Generic because each table has its own entry type. Slots are visited in ascending order,
    // flags first, then reals, ints and strings.
    const auto visit = [&](const auto& table) {
        for (const auto& entry : table)
            if (!entry.id.empty())
                f(entry.id, entry.description);
    };
    visit(profile.flags);
    visit(profile.reals);
    visit(profile.ints);
    visit(profile.strings);
}

TEST_F(ParameterStoreTest, TablesMapsAndHiddenMarksHaveTheirCounts)
{
    EXPECT_EQ(parameterStore().profiles.size(), 1u);
    EXPECT_EQ(parameterStore().current, 0u);
    // The single profile is reached through current; no entry is registered for it in this index.
    EXPECT_TRUE(parameterStore().profileIndex.empty());

    EXPECT_EQ(profile().flags.size(), 64u);
    EXPECT_EQ(profile().reals.size(), 36u);
    EXPECT_EQ(profile().ints.size(), 75u);
    EXPECT_EQ(profile().strings.size(), 60u);
    // A map has one key per filled slot, so it is one shorter than a table with a gap: 63 of 64
    // flags, 74 of 75 ints and 59 of 60 strings. The reals have no gap. Together that makes 63 +
    // 36 + 74 + 59 = 232 ids, the total that other tests count.
    EXPECT_EQ(flagIndex.size(), 63u);
    EXPECT_EQ(realIndex.size(), 36u);
    EXPECT_EQ(intIndex.size(), 74u);
    EXPECT_EQ(stringIndex.size(), 59u);

    // Counts the flags that are on, whether hidden or not.
    EXPECT_EQ(countIf<FlagParameter>(profile().flags, [](const FlagParameter& e) { return e.value; }), 16);
    EXPECT_EQ(countIf<FlagParameter>(profile().flags, filledAndHidden<FlagParameter>), 12);
    EXPECT_EQ(countIf<RealParameter>(profile().reals, filledAndHidden<RealParameter>), 11);
    EXPECT_EQ(countIf<IntParameter>(profile().ints, filledAndHidden<IntParameter>), 2);
    EXPECT_EQ(countIf<StringParameter>(profile().strings, filledAndHidden<StringParameter>), 7);
}

TEST_F(ParameterStoreTest, EmptySlotsHoldNothingAndAreHidden)
{
    // Slots 60, 67 and 36 are gaps inside their tables. They must stay in place, since removing
    // one would shift the number of each later slot, such as flag 61 or string 58, which are read
    // by number.
    const FlagParameter& flag = flagParameter(60);
    EXPECT_TRUE(flag.id.empty() && flag.description.empty());
    EXPECT_TRUE(flag.hidden);
    EXPECT_FALSE(flag.value || flag.defaultValue);

    const IntParameter& integer = intParameter(67);
    EXPECT_TRUE(integer.id.empty() && integer.description.empty() && integer.rangeText.empty());
    EXPECT_TRUE(integer.hidden);
    EXPECT_EQ(integer.value, 0);
    EXPECT_EQ(integer.defaultValue, 0);
    EXPECT_EQ(integer.minimum, 0);
    EXPECT_EQ(integer.maximum, 0);

    const StringParameter& text = stringParameter(36);
    EXPECT_TRUE(text.id.empty() && text.description.empty() && text.value.empty() && text.defaultValue.empty() &&
                text.validValues.empty());
    EXPECT_TRUE(text.hidden);
}

// Every map key names the entry at its slot, each filled slot has one key, and no id occurs in
// two tables; every prefix is a documentation group except "info" and "qa".
TEST_F(ParameterStoreTest, IdMapsMatchTheTablesAndIdsAreUnique)
{
    // Checks one map against its table in the direction from key to slot. Together with the size
    // check at the end and the total of 232 below, this leaves no filled slot without a key.
    const auto checkMap = [](const ParameterIndex& index, const auto& table, const char* kind) {
        std::set<std::int32_t> slots;
        for (const auto& [id, slot] : index) {
            // Both bounds must hold before the table is indexed. A failed ASSERT leaves only this
            // lambda, so the remaining maps are still checked.
            ASSERT_GE(slot, 0) << kind;
            ASSERT_LT(static_cast<std::size_t>(slot), table.size()) << kind;
            EXPECT_EQ(table[static_cast<std::size_t>(slot)].id, id) << kind;
            slots.insert(slot);
        }
        // Two keys on one slot would make the set smaller than the map.
        EXPECT_EQ(slots.size(), index.size()) << kind << ": two keys share a slot";
    };
    checkMap(flagIndex, profile().flags, "Flag");
    checkMap(realIndex, profile().reals, "Real");
    checkMap(intIndex, profile().ints, "Int");
    checkMap(stringIndex, profile().strings, "String");

    std::set<std::string> groupKeys;
    for (const ParameterGroup& group : buildDocumentationGroups())
        groupKeys.insert(group.key);
    EXPECT_EQ(groupKeys.size(), 18u);

    // One set spans all four tables, so an id used both as a flag and as an int is caught as well
    // as a repeat within one table.
    std::set<std::string> ids;
    std::set<std::string> prefixesWithoutGroup;
    int filled = 0;
    forEachFilledEntry(profile(), [&](const std::string& id, const std::string&) {
        ++filled;
        // insert reports false in second when the id is already in the set.
        EXPECT_TRUE(ids.insert(id).second) << id << " occurs twice";
        const std::size_t colon = id.find(':');
        // Without a colon there is no prefix to cut. The ASSERT ends the lambda for this id only
        // and the walk goes on with the next one.
        ASSERT_NE(colon, std::string::npos) << id;
        // The part before the colon must equal a group key: "info:analyzeAsset" gives "info",
        // which is no group, so the full id is collected and expected below.
        if (groupKeys.count(id.substr(0, colon)) == 0)
            prefixesWithoutGroup.insert(id);
    });
    EXPECT_EQ(filled, 232);
    EXPECT_EQ(prefixesWithoutGroup, (std::set<std::string>{"info:analyzeAsset", "qa:silhouetteResolution"}));
}

TEST_F(ParameterStoreTest, ValuesEqualDefaultsAndOnlySampleCountHasARangeText)
{
    for (const FlagParameter& e : profile().flags)
        EXPECT_EQ(e.value, e.defaultValue) << e.id;
    for (const RealParameter& e : profile().reals)
        EXPECT_EQ(e.value, e.defaultValue) << e.id;
    for (const StringParameter& e : profile().strings)
        EXPECT_EQ(e.value, e.defaultValue) << e.id;
    // Walks by slot number and not by element, because the one entry with its own range text is
    // picked out by its slot. The empty slot 67 takes part and passes with zeros and an empty
    // text.
    for (std::int32_t slot = 0; slot < kIntSlotCount; ++slot) {
        const IntParameter& e = intParameter(slot);
        EXPECT_EQ(e.value, e.defaultValue) << e.id;
        // An empty text leaves the range to minimum and maximum. Sample counts need the explicit
        // list because 1, 4, 8 and 16 are not a continuous range.
        EXPECT_EQ(e.rangeText, slot == 61 ? "{1, 4, 8, 16}" : "") << e.id;
    }
    EXPECT_EQ(intParameter(61).id, "baking:sampleCount");
}

// The values the run-time readers use, and samples of the specified data copied as it stands
// (values outside their own range, store values that differ from the record defaults).
TEST_F(ParameterStoreTest, BuiltInValuesAreTheSpecifiedOnes)
{
    // This is 1/2048, or 0.00048828125. A power of two is exact in binary, so comparing for
    // equality is sound.
    EXPECT_EQ(realParameter(10).value, 0x1p-11);
    const RealParameter& rerun = realParameter(6);
    EXPECT_EQ(rerun.id, "compact:decimationRerunIncrement");
    EXPECT_EQ(rerun.value, 50.0);
    // The lowest finite double is the negated max(); min() would be the smallest positive normal
    // value.
    EXPECT_EQ(rerun.minimum, -std::numeric_limits<double>::max());
    EXPECT_EQ(rerun.maximum, 200.0);
    // Clamping to the entry's own range must not alter the default: 50 lies between the lowest
    // double and 200.
    EXPECT_EQ(std::clamp(rerun.value, rerun.minimum, rerun.maximum), 50.0);

    EXPECT_FALSE(flagParameter(61).value);
    EXPECT_EQ(realParameter(16).value, 0.0);
    EXPECT_EQ(realParameter(17).value, 0.0);
    EXPECT_EQ(realParameter(2).value, 0.85) << "ao:strength";
    // The value -1 lies below the minimum of 1e-09. The table keeps it as given, so a reader that
    // clamps to the range would get 1e-09 and lose the -1.
    EXPECT_EQ(realParameter(30).value, -1.0);
    EXPECT_EQ(realParameter(30).minimum, 1e-09);
    EXPECT_EQ(intParameter(73).value, 0) << "below its minimum 1";
    EXPECT_EQ(intParameter(43).value, 2048);
    EXPECT_EQ(stringParameter(21).value, "1 1 1");
    EXPECT_EQ(stringParameter(21).validValues, "<REAL>, <REAL>, <REAL>");
    EXPECT_TRUE(stringParameter(22).value.empty());
    EXPECT_TRUE(stringParameter(46).value.empty());
    EXPECT_EQ(stringParameter(58).validValues, "{'voxelization', 'shrinkwrap_mesh'}");
    EXPECT_EQ(stringParameter(6).value, "default");
    // Slots 23 to 40 are 18 in number; leaving out the empty slot 36, whose value is an empty
    // string, 17 hold "auto".
    for (std::int32_t slot = 23; slot <= 40; ++slot) {
        if (slot != 36) {
            EXPECT_EQ(stringParameter(slot).value, "auto") << slot;
        }
    }
}

// The slots that core readers use through ISettingsAccess hold the ids they mean.
TEST_F(ParameterStoreTest, CoreSlotConstantsNameTheirIds)
{
    using namespace qvnx::parameters;
    // The constants are bare slot numbers, so nothing at compile time ties them to an id. If a
    // table were reordered, a reader would silently get another parameter of the same kind;
    // comparing the ids here reveals that.
    EXPECT_EQ(stringParameter(kStringDefaultBaseColor).id, "material:defaultBaseColor");
    EXPECT_EQ(stringParameter(kStringTextureMapFilePrefix).id, "export:textureMapFilePrefix");
    EXPECT_EQ(stringParameter(kStringTextureNamingScript).id, "export:textureNamingScript");
    EXPECT_EQ(flagParameter(kFlagDataConsistencyChecks).id, "general:dataConsistencyChecks");
    EXPECT_EQ(intParameter(kIntNormalMapResolution).id, "baking:normalMapResolution");
    EXPECT_EQ(intParameter(kIntBaseColorMapResolution).id, "baking:baseColorMapResolution");
    EXPECT_EQ(intParameter(kIntIridescenceThicknessMapResolution).id, "baking:iridescenceThicknessMapResolution");
}

TEST_F(ParameterStoreTest, IntIndexWalksInByteOrder)
{
    // Copies the keys in the order in which the map yields them, so that positions can be compared
    // as plain numbers.
    std::vector<std::string> keys;
    for (const auto& entry : intIndex)
        keys.push_back(entry.first);
    // An id that is not found gets keys.size(), which is beyond the last real position.
    const auto position = [&](const std::string& id) { return std::find(keys.begin(), keys.end(), id) - keys.begin(); };
    EXPECT_LT(position("ao:textureSamples"), position("ao:vertexSamples"));
    // rfind with start position 0 can match only at the beginning, so this is a prefix test that
    // does not search the rest of the id.
    const auto firstBaking =
        std::find_if(keys.begin(), keys.end(), [](const std::string& id) { return id.rfind("baking:", 0) == 0; });
    // Guards the dereference below, which would be invalid if no key had the prefix.
    ASSERT_NE(firstBaking, keys.end());
    EXPECT_EQ(*firstBaking, "baking:baseColorMapResolution");
}

TEST_F(ParameterStoreTest, DescriptionsArePrintableLinesWithoutQuoteOrBackslash)
{
    // Counts the visits so that the test cannot pass by walking empty tables.
    int count = 0;
    forEachFilledEntry(profile(), [&](const std::string& id, const std::string& description) {
        ++count;
        EXPECT_FALSE(description.empty()) << id;
        // Accepts 0x20 to 0x7e, which rules out line breaks, tabs and bytes from 0x80 up. Those
        // high bytes fail whether char is signed or not, being either negative or above the limit.
        // A quote or backslash would need an escape inside a JSON string. The message prints the
        // byte as a number because the character itself may be unprintable.
        for (const char c : description)
            EXPECT_TRUE(c >= 0x20 && c < 0x7f && c != '"' && c != '\\') << id << " holds byte " << int(c);
    });
    EXPECT_EQ(count, 232);
}

// The descriptions the documentation quotes are the built-in ones.
TEST_F(ParameterStoreTest, QuotedDescriptionsAreTheBuiltInTexts)
{
    struct Quoted {
        const char* id;
        const char* description;
    };
    // Compared character for character, including capitals and full stops. Long texts are split
    // into adjacent literals that the compiler joins without adding anything, so the space at each
    // break must stand inside one of the pieces.
    const Quoted quoted[] = {
        {"logging:infoLevel", "logging verbosity (0 = quiet, 4 = debug)"},
        {"general:maxConcurrentThreads",
         "maximum number of concurrent threads. 0 means no limit (adapts to number of cores), other numbers act "
         "as fixed maximum."},
        {"general:normalsHardAngleDeg",
         "hard angle (degrees) used for normal generation (0 = everything flat, 180 = everything smooth)"},
        {"export:ktxQuality",
         "compression quality for KTX (0 = lowest quality but max compression, 255 = max quality)"},
        {"export:ktxCompressionSpeed", "compression speed for KTX (0 = fast, 5 = slow but higher quality)"},
        {"export:jpgQuality", "quality (in percent) of images exported as JPG"},
        {"export:webpQuality", "quality (in percent) of images exported as WebP"},
        {"export:mipmapCount", "number of mipmap levels generated on export (only supported for KTX2 files)"},
        {"export:excludeTangents",
         "prevents export of tangent data, expects render client to compute them in MikkTSpace"},
        {"export:scaling", "asset scaling before export, does not affect asset for further processing"},
        {"geoCompression:positionQuantization",
         "bits per position vertex attribute (if geometry compression is enabled)"},
        {"ao:textureSamples", "number of samples per texel for AO map generation (converted to a multiple of 8)"},
        {"compact:pixelsPerUnitLength", "number of pixels per unit length (e.g. per meter)"},
        {"compact:atlasingFactor", "divide each created atlas into n new atlases"},
        {"compact:removeSmallFeatures",
         "percentage (relative to the scene's bounding box) or absolute value (in scene units), defining the "
         "largest mesh lump bbox sidelength considered small"},
        {"compact:decimationRerunIncrement",
         "target increment when decimation target is not reached (<0 = rerun ignoring UVs, 0 = keep result, "
         "]0, 200] = rerun with target set to result + x %"},
        {"decimation:collapseDistanceThreshold", "threshold w.r.t BBox diagonal for collapsing nearby vertices"},
        {"decimation:tiledUVThreshold",
         "UV extent after which a UV channel is considered repeating (= tiling texture)"},
        {"inpainting:radius", "radius, in pixels, for texture inpainting"},
        {"baking:maxCageDistance", "Maximum distance calculated as a fraction of the bounding box diagonal"},
        {"baking:fixedAtlasResolution", "if false, each texture's pixel budget is divided by all atlases"},
        {"baking:skipNormalsRoughnessThreshold",
         "roughness value below which difference in normals between source/target are not baked"},
        {"unwrapping:maxAngleErrorDeg",
         "the maximum angle (degrees) difference between UV and 3D space beyond which a chart is split and "
         "re-unwrapped"},
        {"segmentation:cutAngleDeg", "threshold (degrees) for cutting sharp edges"},
        {"remeshing:resolution", "maximum tree depth"},
        {"rendering:cameraVerticalFOVDeg", "camera vertical field of view in degrees. 0 will use default values"},
        {"rendering:IBLIntensity", "Intensity multiplier for the IBL. 1.0 is default"},
        {"rendering:IBLBackgroundBlur", "IBL background blur level. 0 not blurred, 1 fully blurred"},
        {"rendering:IBLFilePath",
         "file path for the .env IBL to use for rendering. If empty, the default IBL map is used."},
        {"import:alphaMapToOpaqueThreshold",
         "consider the material opaque if the alpha map mean value is above the given value [0, 1]"},
        {"import:maxCADTessellationDeviation",
         "maximum deviation of the triangles from the original CAD surface, percentage relative to the bounding "
         "box size"},
        {"segmentation:maxPrimitivesPerChart", "limits max number primitives in any UV chart"},
        {"segmentation:chartAngleDeg", "threshold (degrees) for overall curvature of 3D charts"},
        {"rendering:showBackFaces", "turns rendering of backfaces on/off"},
        {"unwrapping:method", "method to be used for UV unwrapping"},
        {"general:dataConsistencyChecks", "enables extra model data consistency checks"},
        {"export:textureMapFilePrefix", "prefix to be used for texture map names"},
        {"export:textureNamingScript", "script for defining texture names"},
        {"material:defaultBaseColor", "default material base color"},
    };
    // Collects the texts of all four tables by id, so the list above need not say which kind a
    // parameter is. Ids are unique across the tables, so no entry overwrites another.
    std::map<std::string, std::string> descriptions;
    forEachFilledEntry(profile(),
                       [&](const std::string& id, const std::string& description) { descriptions[id] = description; });
    // operator[] adds an empty text for an unknown id, so a misspelt or removed id fails the
    // comparison and is named in the message, and the loop continues with the rest.
    for (const Quoted& q : quoted)
        EXPECT_EQ(descriptions[q.id], q.description) << q.id;
}

} // namespace
