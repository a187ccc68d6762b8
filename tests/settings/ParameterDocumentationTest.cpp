/*
 * Checks the text that writeConfigMetadata produces, both as raw bytes and read back as JSON.
 * Layout tests compare strings, while content tests parse the text into an ordered JSON object, so
 * that the order of groups and entries survives and can be compared. The fixture makes sure the
 * process-wide parameter store holds its default profile before a test reads it. That profile is
 * shared by the tests, so one that changes a value must put it back. The splitCommaList cases need
 * no store and run without the fixture.
 */
#include "DefaultProfile.h"

#include "settings/ParameterDocumentation.h"
#include "settings/ParameterStore.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>
#include <string>
#include <vector>

// The config metadata document: its layout, the entry selection and order, the number texts,
// and splitCommaList.

namespace {

using namespace qvnx::parameters;
using Ordered = nlohmann::ordered_json;

class ParameterDocumentationTest : public ::testing::Test {
protected:
    // Runs before each test but builds only while the store has no profile, so later tests see
    // whatever an earlier one left in it.
    void SetUp() override { parametertest::ensureDefaultProfile(); }

    // getline drops the newline and reports no extra empty line after a final one: "{\n  }}\n"
    // gives "{" and "  }}". That is why back() is the last written line.
    static std::vector<std::string> lines(const std::string& text)
    {
        std::vector<std::string> result;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            result.push_back(line);
        return result;
    }

    // The document read back, members in the order written.
    static Ordered document() { return Ordered::parse(writeConfigMetadata()); }

    // Writes and parses the whole document on each call, so it suits single lookups. at() throws
    // on a missing group, id or member, and get throws if the member is not a JSON string; either
    // fails the test.
    static std::string member(const char* group, const char* id, const char* name)
    {
        return document().at(group).at(id).at(name).get<std::string>();
    }
};

TEST_F(ParameterDocumentationTest, DocumentFramesEighteenGroupsAndTwoHundredEntries)
{
    const std::string text = writeConfigMetadata();
    // Must stop the test here: back() and front() below need at least one character and one line,
    // and any non-empty text gives at least one line.
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    const std::vector<std::string> all = lines(text);
    EXPECT_EQ(all.front(), "{");
    // The brace of the last group and that of the document share one line.
    EXPECT_EQ(all.back(), "  }}");

    const Ordered doc = Ordered::parse(text);
    std::vector<std::string> titles;
    std::size_t entries = 0;
    for (const auto& [title, group] : doc.items()) {
        titles.push_back(title);
        EXPECT_FALSE(group.empty()) << title;
        entries += group.size();
    }
    // Comparing whole vectors checks the order of the groups as well as their presence.
    std::vector<std::string> expected;
    for (const ParameterGroup& group : buildDocumentationGroups())
        expected.push_back(group.title);
    EXPECT_EQ(titles, expected);
    // Agrees with the table counts in the store tests: 232 filled slots less 12 + 11 + 2 + 7
    // hidden ones leaves 200.
    EXPECT_EQ(entries, 200u);

    EXPECT_EQ(writeConfigMetadata(), text) << "two runs give the same text";
}

TEST_F(ParameterDocumentationTest, MeshSegmentationGroupIsWrittenExactly)
{
    // The text runs on into the title of the next group, which pins the comma between groups and
    // its absence after the last entry. It also shows kind going before name: the Int
    // maxPrimitivesPerChart precedes the Real chartAngleDeg, although "c" sorts before "m".
    const std::string expected = "  \"Mesh Segmentation\": {\n"
                                 "    \"segmentation:maxPrimitivesPerChart\": {\n"
                                 "      \"Type\": \"Int\",\n"
                                 "      \"Default\": \"10000\",\n"
                                 "      \"Valid Range\": \"{1 .. inf}\",\n"
                                 "      \"Description\": \"limits max number primitives in any UV chart\"\n"
                                 "    },\n"
                                 "    \"segmentation:chartAngleDeg\": {\n"
                                 "      \"Type\": \"Real\",\n"
                                 "      \"Default\": \"130\",\n"
                                 "      \"Valid Range\": \"{0 .. 360}\",\n"
                                 "      \"Description\": \"threshold (degrees) for overall curvature of 3D charts\"\n"
                                 "    },\n"
                                 "    \"segmentation:cutAngleDeg\": {\n"
                                 "      \"Type\": \"Real\",\n"
                                 "      \"Default\": \"88\",\n"
                                 "      \"Valid Range\": \"{0 .. 180}\",\n"
                                 "      \"Description\": \"threshold (degrees) for cutting sharp edges\"\n"
                                 "    }\n"
                                 "  },\n"
                                 "  \"Mesh Unwrapping\": {\n";
    EXPECT_NE(writeConfigMetadata().find(expected), std::string::npos);
}

TEST_F(ParameterDocumentationTest, DefaultsAndRangesAreFormattedByKind)
{
    struct Case {
        const char* group;
        const char* id;
        const char* type;
        const char* defaultText;
        const char* range;
    };
    // Defaults and range bounds use different number texts. A Real default is short, as in 0.005,
    // while a bound carries up to 17 significant digits, so 0.1 appears as 0.10000000000000001.
    // The lower bound of export:scaling is the smallest positive normal double, which keeps zero
    // out. A default may lie outside its range, as -1 does for the CAD deviation, and is still
    // written unchanged.
    const Case cases[] = {
        {"Rendering", "rendering:showBackFaces", "Flag", "false", "{true, false}"},
        {"Model Export", "export:excludeTangents", "Flag", "true", "{true, false}"},
        {"Model Export", "export:ktxQuality", "Int", "128", "{0 .. 255}"},
        {"Texture Baking", "baking:sampleCount", "Int", "4", "{1, 4, 8, 16}"},
        {"Model Export", "export:mipmapCount", "Int", "2", "{1 .. inf}"},
        {"General", "general:maxConcurrentThreads", "Int", "0", "{0 .. inf}"},
        {"Mesh Decimation", "decimation:collapseDistanceThreshold", "Real", "0.005", "{0 .. 0.10000000000000001}"},
        {"Texture Baking", "baking:forcedDisplacementMin", "Real", "0", "{-inf .. inf}"},
        {"Model Export", "export:scaling", "Real", "1", "{2.2250738585072014e-308 .. inf}"},
        {"Compact", "compact:pixelsPerUnitLength", "Real", "0", "{0 .. inf}"},
        {"Model Import", "import:maxCADTessellationDeviation", "Real", "-1", "{1.0000000000000001e-09 .. 100}"},
        {"Rendering", "rendering:IBLBackgroundBlur", "Real", "0.4", "{0 .. 1}"},
        {"Mesh Unwrapping", "unwrapping:method", "String", "isometric",
         "{'isometric', 'forwardBijective', 'fixedBoundary', 'fastConformal', 'conformal'}"},
        {"Rendering", "rendering:IBLFilePath", "String", "", ""},
        {"Material Settings", "material:defaultBaseColor", "String", "1 1 1", "<REAL>, <REAL>, <REAL>"},
    };
    const Ordered doc = document();
    for (const Case& c : cases) {
        const Ordered& entry = doc.at(c.group).at(c.id);
        // These compare as JSON strings, so a default written as the bare number 128 instead of
        // "128" would fail.
        EXPECT_EQ(entry.at("Type"), c.type) << c.id;
        EXPECT_EQ(entry.at("Default"), c.defaultText) << c.id;
        EXPECT_EQ(entry.at("Valid Range"), c.range) << c.id;
    }
    EXPECT_EQ(member("Rendering", "rendering:showBackFaces", "Description"), "turns rendering of backfaces on/off");
    EXPECT_EQ(member("Mesh Unwrapping", "unwrapping:method", "Description"), "method to be used for UV unwrapping");
}

// Kinds come Flag, Int, Real, String; within a kind ids in byte order (capitals first).
TEST_F(ParameterDocumentationTest, EntriesComeByKindThenByteOrder)
{
    std::vector<std::string> types;
    std::vector<std::string> reals;
    const Ordered doc = document();
    for (const auto& [id, entry] : doc.at("Rendering").items()) {
        const std::string type = entry.at("Type").get<std::string>();
        // Adds a kind only when it differs from the one before. If kinds were mixed, say Flag,
        // Int, Flag, the second Flag would be listed again and the comparison below would fail.
        if (types.empty() || types.back() != type)
            types.push_back(type);
        if (type == "Real")
            reals.push_back(id);
    }
    EXPECT_EQ(types, (std::vector<std::string>{"Flag", "Int", "Real", "String"}));
    // "I" is 0x49 and "c" is 0x63, so the IBL ids precede cameraVerticalFOVDeg; a comparison that
    // ignores case would put the camera first.
    EXPECT_EQ(reals, (std::vector<std::string>{"rendering:IBLBackgroundBlur", "rendering:IBLIntensity",
                                               "rendering:cameraVerticalFOVDeg"}));
}

TEST_F(ParameterDocumentationTest, HiddenEntriesAndUngroupedIdsNeverAppear)
{
    const std::string text = writeConfigMetadata();
    const ParameterProfile& profile = parameterStore().profiles.at(0);
    // A generic lambda, because the four tables have different entry types that share only members
    // such as id and hidden.
    const auto checkHidden = [&](const auto& table) {
        for (const auto& entry : table) {
            // Empty slots are hidden too, but their id would make the search text a bare pair of
            // quotes, which the document does contain, for example as the default of
            // rendering:IBLFilePath.
            if (entry.hidden && !entry.id.empty()) {
                // The quotes make this match a whole id, not one that merely begins or ends
                // another.
                EXPECT_EQ(text.find("\"" + entry.id + "\""), std::string::npos) << entry.id;
            }
        }
    };
    checkHidden(profile.flags);
    checkHidden(profile.reals);
    checkHidden(profile.ints);
    checkHidden(profile.strings);
    EXPECT_EQ(text.find("info:"), std::string::npos);
    EXPECT_EQ(text.find("qa:"), std::string::npos);
}

TEST_F(ParameterDocumentationTest, GroupWithoutVisibleEntriesHasAnEmptyLine)
{
    // An unknown prefix and a prefix whose entries are all hidden must give the same text. The
    // result ends at the brace, without the comma or newline that separates groups in the full
    // document.
    std::ostringstream none;
    writeGroupMetadata(none, "Nothing", "nothing");
    EXPECT_EQ(none.str(), "  \"Nothing\": {\n\n  }");
    std::ostringstream hiddenOnly;
    writeGroupMetadata(hiddenOnly, "Info", "info");
    EXPECT_EQ(hiddenOnly.str(), "  \"Info\": {\n\n  }");
}

// The document shows defaultValue, never value.
TEST_F(ParameterDocumentationTest, CurrentValuesDoNotChangeTheDocument)
{
    const std::string before = writeConfigMetadata();
    ParameterProfile& profile = parameterStore().profiles.at(0);
    // Copies the whole entry and restores it before the expectation, so a failed comparison still
    // leaves the shared store as it was.
    const RealParameter saved = profile.reals[0];
    profile.reals[0].value = 5.0;
    const std::string changed = writeConfigMetadata();
    profile.reals[0] = saved;
    EXPECT_EQ(changed, before);
}

TEST(SplitCommaListTest, SplitsAtEveryCommaWithoutTrimming)
{
    struct Case {
        const char* text;
        std::vector<std::string> parts;
    };
    // The number of parts is the number of commas plus one: "a,,b," has three commas and gives
    // four parts, two of them empty. Empty text therefore gives one empty part, not an empty list.
    const Case cases[] = {
        {"render,proxy", {"render", "proxy"}},   {"render", {"render"}}, {"", {""}}, {"a,,b,", {"a", "", "b", ""}},
        {"render, proxy", {"render", " proxy"}},
    };
    for (const Case& c : cases) {
        // Starts with an old element to show that the call replaces the contents of the vector and
        // does not append to them.
        std::vector<std::string> parts{"stale"};
        EXPECT_TRUE(splitCommaList(c.text, parts));
        EXPECT_EQ(parts, c.parts) << '"' << c.text << '"';
    }
}

} // namespace
