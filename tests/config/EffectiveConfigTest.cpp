/*
 * Drives configuration text through a cycle of load, write and load again, and compares the bytes.
 * Loader and writer meet in the process-wide root returned by processorSettings():
 * loadProcessorConfigs() fills it and written() turns it back into text, so a test that loads
 * several documents resets that root in between. encodeProcessor() differs in taking the root and
 * the layout options as arguments, which lets one saved copy be written in many layouts. Expected
 * layouts are made by editing the default text with small string helpers instead of being stored.
 */
#include "LoadingFixture.h"

#include "config/ConfigLoading.h"
#include "config/EffectiveConfig.h"
#include "config/SettingsAccess.h"
#include "config/json/Errors.h"
#include "settings/ParameterStore.h"

#include "tests/settings/DefaultProfile.h"
#include "tests/support/TestPaths.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <vector>

// The effective configuration: the written defaults against the reviewed golden file, round
// trips through the loader, failing streams, and the settings access members that reach the
// flat parameter store.

namespace {

using namespace qvnx::settings;
using Ordered = nlohmann::ordered_json;

std::filesystem::path goldenPath()
{
    return std::filesystem::path(qvntest::testDataDir()) / "config" / "effective-default.json";
}

// Ordered keeps members in the order of the text, so comparing these lists checks the order in
// which the writer put the keys as well as their presence.
std::vector<std::string> memberKeysOf(const Ordered& object)
{
    std::vector<std::string> keys;
    for (const auto& member : object.items())
        keys.push_back(member.key());
    return keys;
}

class EffectiveConfigTest : public loadingtest::LoadingFixture {
protected:
    void SetUp() override
    {
        LoadingFixture::SetUp();
        systemSettings().streams.info = SettingString(fromDocument, "none");
        // The root outlives a single test, so it is put back to a fresh SProcessor here; otherwise
        // settings loaded by one test would appear in the text written by the next.
        processorSettings() = SProcessor{};
    }

    // Takes no settings argument: the text reflects whatever processorSettings() holds at the
    // moment of the call.
    static std::string written()
    {
        std::ostringstream out;
        writeProcessorConfig(out);
        return out.str();
    }
};

TEST_F(EffectiveConfigTest, DefaultsAreWrittenAsTheGoldenFile)
{
    const std::string text = written();
    // Setting the variable to any value, even an empty one, rewrites the golden file. The skip
    // then leaves the test, so the checks below do not run against a file that was just made from
    // the same text.
    if (std::getenv("QVN_UPDATE_GOLDEN") != nullptr) {
        // Binary mode here and in the read below keeps line ends untranslated, so the comparison
        // is byte for byte on every platform. The temporary stream closes, and so flushes, at the
        // end of this statement.
        std::ofstream(goldenPath(), std::ios::binary) << text;
        GTEST_SKIP() << "rewrote " << goldenPath();
    }
    std::ifstream in(goldenPath(), std::ios::binary);
    ASSERT_TRUE(in) << goldenPath();
    const std::string golden{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(text, golden);

    const Ordered doc = Ordered::parse(text);
    EXPECT_EQ(memberKeysOf(doc), (std::vector<std::string>{"3dEdit", "export", "import"}));
    // The root has no export entry at this point, yet the text holds one: the writer supplies the
    // default entry.
    ASSERT_EQ(doc.at("export").size(), 1u);
    const Ordered& entry = doc.at("export").at(0);
    EXPECT_EQ(memberKeysOf(entry), (std::vector<std::string>{"discard", "fileName", "format", "optimizeFaceOrder",
                                                             "preserveTextureFilenames", "reencodeTextures",
                                                             "textureMapFilePrefix", "textureNamingScript"}));
    EXPECT_EQ(memberKeysOf(entry.at("format")), std::vector<std::string>{"gltf"});
    EXPECT_EQ(entry.at("fileName"), "");
    EXPECT_EQ(entry.at("optimizeFaceOrder"), true);
    EXPECT_EQ(entry.at("preserveTextureFilenames"), false);
    EXPECT_EQ(entry.at("reencodeTextures"), "auto");
    EXPECT_EQ(entry.at("textureMapFilePrefix"), "");
    EXPECT_EQ(entry.at("textureNamingScript"), "");

    // These checks search the raw text because parsing would lose the spelling of a number:
    // 1.7976931348623157e+308 is the largest finite double and has to be written with enough
    // digits to read back as that value.
    const std::size_t edgeLength = text.find("\"maxTesselationEdgeLength\": 1.7976931348623157e+308,");
    const std::size_t deviation = text.find("\"maxTessellationDeviation\": 0.4,");
    ASSERT_NE(edgeLength, std::string::npos);
    ASSERT_NE(deviation, std::string::npos);
    // Keys go out in ascending byte order. The two names first differ after "maxTessel", where 'a'
    // sorts before 'l', so the edge length comes first.
    EXPECT_LT(edgeLength, deviation);
    for (const char* snippet :
         {"\"hardAngleThreshold\": 60.0", "\"uastcQuality\": \"default\"", "\"positionQuantization\": 14,"})
        EXPECT_NE(text.find(snippet), std::string::npos) << snippet;
    // An object is spread over several lines even when it has a single member.
    EXPECT_NE(text.find("\"maxTextureResolution\": {\n"), std::string::npos);
    EXPECT_EQ(doc.at("export").at(0).at("format").at("gltf").at("pbrMaterial").at("maxTextureResolution"),
              Ordered::parse(R"({"default": 16384})"));
}

TEST_F(EffectiveConfigTest, WritingLeavesTheProcessWideRootAsItWas)
{
    ASSERT_TRUE(processorSettings().export_.value.empty());
    // The returned text is dropped on purpose. What matters is that the default entry added to the
    // output is not also stored in the root.
    written();
    EXPECT_TRUE(processorSettings().export_.value.empty());
}

// Each document is loaded, written, the text loaded again (so it validates) and written
// again: the two texts are the same bytes.
TEST_F(EffectiveConfigTest, WrittenTextsReadBackUnchanged)
{
    struct Case {
        const char* document; // nullptr: the built-in defaults
        // Fragments that the first written text must contain. They pin spellings which differ from
        // the input, such as 0.00001 becoming 1e-5 and 512 becoming 512.0.
        std::vector<const char*> snippets;
    };
    const Case cases[] = {
        {nullptr, {}},
        {R"({"export": [{"format": {"glb": {}}}]})", {"\"glb\": {"}},
        {R"({"export": [{"format": {"glb": {}}}], "optimize": {"3dModelOptimizationMethod":
             {"meshAndMaterialOptimization": {"decimator": {"materialOptimization": {"keepMaterialsUVs": {}},
             "collapseDistanceThreshold": 0.00001}}}}})",
         {"\"collapseDistanceThreshold\": 1e-5,", "\"keepMaterialsUVs\": {"}},
        {R"({"export": [{"format": {"glb": {}}}], "3dEdit": {"materialEdit": {"alphaBlendToMaskThreshold": 0.9}}})",
         {"\"materialEdit\": {\n            \"alphaBlendToMaskThreshold\": 0.9\n        },"}},
        {R"({"export": [{"format": {"glb": {}}}], "modifier": {"screensize": {"pixelTarget": 512}}})",
         {"\"modifier\": {\n        \"screensize\": {\n            \"pixelTarget\": 512.0\n        }\n    }"}},
        {R"({"export": [{"fileName": "a", "format": {"obj": {}}}, {"fileName": "b", "format": {"glb": {}}}]})",
         {"\"fileName\": \"a\""}},
    };
    for (const Case& c : cases) {
        const std::string label = c.document ? c.document : "defaults";
        processorSettings() = SProcessor{};
        if (c.document) {
            ASSERT_TRUE(loadProcessorConfigs({c.document}).ok()) << label;
        }
        const std::string first = written();
        // The root is not reset before this second load, so a loader that appended to the export
        // list instead of replacing it would give a longer second text.
        ASSERT_TRUE(loadProcessorConfigs({first}).ok()) << label << "\n" << first;
        EXPECT_EQ(written(), first) << label;
        for (const char* snippet : c.snippets)
            EXPECT_NE(first.find(snippet), std::string::npos) << label << ": " << snippet << "\n" << first;
    }

    // The two entries keep their order and no default entry is added.
    const Ordered doc = Ordered::parse(written());
    // The root still holds the last case of the table, so the document with entries "a" and "b"
    // has to stay in last place.
    ASSERT_EQ(doc.at("export").size(), 2u);
    EXPECT_EQ(doc.at("export").at(0).at("fileName"), "a");
    EXPECT_EQ(doc.at("export").at(1).at("fileName"), "b");
    EXPECT_EQ(memberKeysOf(doc.at("export").at(1).at("format")), std::vector<std::string>{"glb"});
}

// Buffers that refuse the text, or accept it and fail when flushed.
class RefusingBuffer : public std::streambuf {
protected:
    // Returning end-of-file, like the count of 0 from xsputn(), makes the ostream set its bad bit.
    int_type overflow(int_type) override { return traits_type::eof(); }
    std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
};

class FailingFlushBuffer : public std::stringbuf {
protected:
    // The string buffer takes all the characters and the failure appears at the flush, so a writer
    // that checked the stream without flushing it first would miss this case.
    int sync() override { return -1; }
};

TEST_F(EffectiveConfigTest, FailingStreamsRaiseTheSerialisationError)
{
    RefusingBuffer refusing;
    FailingFlushBuffer failingFlush;
    std::streambuf* const buffers[] = {&refusing, &failingFlush};
    for (std::streambuf* buffer : buffers) {
        // A plain ostream records failures in its state and does not throw, so the expected
        // exception has to come from the writer looking at that state.
        std::ostream out(buffer);
        EXPECT_THROW(writeProcessorConfig(out), qvnio::json::SerializationError);
    }
}

// The search resumes behind the inserted text. Replacing "\n" by "\r\n" would otherwise find the
// same line feed again and never end. `from` must not be empty, since an empty string is found at
// every position.
std::string withEveryReplaced(std::string text, const std::string& from, const std::string& to)
{
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The text with the leading spaces of every line halved: indent 4 becomes indent 2.
std::string withIndentHalved(const std::string& text)
{
    std::string halved;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // Each line needs at least one character that is not a space; for a blank line this would
        // be npos and no usable count.
        const std::size_t spaces = line.find_first_not_of(' ');
        halved.append(spaces / 2, ' ').append(line, spaces, std::string::npos).push_back('\n');
    }
    return halved;
}

// A configuration with an array of scalars (the default material's colour, at indent 20) is
// written in other layouts. What each layout must give is derived from the default-layout
// text, which has no text value holding ": " or ", "; every layout reads back through the
// loader to the same settings.
TEST_F(EffectiveConfigTest, EncoderWritesTheLayoutOfItsOptions)
{
    ASSERT_TRUE(loadProcessorConfigs({R"({"export": [{"format": {"glb": {}}}],
        "3dEdit": {"materialEdit": {"materialReplacer": {"defaultMaterial": {}}}}})"})
                    .ok());
    // This has to be a copy: the loop below resets and reloads the process-wide root while still
    // encoding from these settings.
    const SProcessor root = processorSettings();
    const std::string standard = written();
    const std::string oneLineColour = "\"baseColor\": [1.0, 1.0, 1.0, 1.0],";
    // Makes sure the colour line is there in this exact form. If it were not, the replacement that
    // builds the broken layout would change nothing and the expected text would be wrong.
    ASSERT_NE(standard.find("\n                    " + oneLineColour + "\n"), std::string::npos) << standard;
    // The colon pattern includes the closing quote of the key. Commas at a line end are followed
    // by a line feed, not a space, so they are left as they are.
    const std::string noSpaces = withEveryReplaced(withEveryReplaced(standard, "\": ", "\":"), ", ", ",");

    // Each case sets its options on a default EncodeOptions: a table holding the options
    // themselves (a string member among them) makes gcc 12 at -O3 warn, falsely, of an
    // uninitialised string when the table is destroyed.
    struct Case {
        const char* label;
        // A lambda without captures converts to this plain function pointer, so the table holds no
        // options object.
        void (*layout)(EncodeOptions&);
        std::string expected;
    };
    // The replacement starts behind the indentation of the colour line, so its first line has none
    // here. The elements go one level deeper, to 24 spaces, and the bracket returns to 20.
    const std::string brokenColour =
        "\"baseColor\": [\n                        1.0,\n                        1.0,\n"
        "                        1.0,\n                        1.0\n                    ],";
    // The limit leaves out the comma after the array: 20 spaces, 13 characters for the key with
    // its colon and space, and 20 for the array make 53. A limit of 53 keeps the line and 52
    // breaks it. At indent 10 without spaces the sum is 10 + 12 + 17 = 39.
    const Case cases[] = {
        {"defaults", [](EncodeOptions&) {}, standard},
        {"indent 2", [](EncodeOptions& o) { o.indent = 2; }, withIndentHalved(standard)},
        {"no spaces",
         [](EncodeOptions& o) {
             o.spaceAfterColon = false;
             o.spaceAfterComma = false;
         },
         noSpaces},
        {"CR LF", [](EncodeOptions& o) { o.newLine = "\r\n"; }, withEveryReplaced(standard, "\n", "\r\n")},
        {"a limit of the 53 characters of the colour line", [](EncodeOptions& o) { o.lineLengthLimit = 53; }, standard},
        {"a limit one short of the colour line", [](EncodeOptions& o) { o.lineLengthLimit = 52; },
         withEveryReplaced(standard, oneLineColour, brokenColour)},
        // The colour line at indent 10 without its spaces is 39 characters long.
        {"indent 2, no spaces, CR LF, just within the limit",
         [](EncodeOptions& o) {
             o.indent = 2;
             o.spaceAfterColon = false;
             o.spaceAfterComma = false;
             o.lineLengthLimit = 39;
             o.newLine = "\r\n";
         },
         withEveryReplaced(withIndentHalved(noSpaces), "\n", "\r\n")},
    };

    for (const Case& c : cases) {
        EncodeOptions options;
        c.layout(options);
        std::ostringstream out;
        encodeProcessor(root, out, options);
        EXPECT_EQ(out.str(), c.expected) << c.label;
        processorSettings() = SProcessor{};
        ASSERT_TRUE(loadProcessorConfigs({out.str()}).ok()) << c.label << "\n" << out.str();
        // written() uses the default layout again, so equality with the first text shows that the
        // layout changed none of the settings it writes.
        EXPECT_EQ(written(), standard) << c.label;
    }
}

TEST_F(EffectiveConfigTest, EncoderRefusesALineEndThatIsNoLineBreak)
{
    SProcessor root;
    root.export_.value.emplace_back();
    // The last value begins with a line break but goes on with "//", which would turn the text
    // after each line end into a comment for the parser.
    for (const char* newLine : {"", "  ", "\n//"}) {
        EncodeOptions options;
        options.newLine = newLine;
        std::ostringstream out;
        EXPECT_THROW(encodeProcessor(root, out, options), std::invalid_argument) << '"' << newLine << '"';
        // The refusal has to come before the first character is written, so that a caller's stream
        // is not left with part of a document.
        EXPECT_TRUE(out.str().empty());
    }
}

TEST_F(EffectiveConfigTest, SettingsAccessReachesTheStore)
{
    parametertest::ensureDefaultProfile();
    SettingsAccess access;
    EXPECT_FALSE(access.flagParameter(qvnx::parameters::kFlagDataConsistencyChecks));
    // This flag is addressed by its bare number, so the streamed text tells which parameter is
    // meant if the check fails.
    EXPECT_TRUE(access.flagParameter(1)) << "ao:replaceOriginal";
    EXPECT_EQ(access.intParameter(qvnx::parameters::kIntBaseColorMapResolution), 2048);
    EXPECT_EQ(access.stringParameter(qvnx::parameters::kStringDefaultBaseColor), "1 1 1");
    EXPECT_EQ(access.stringParameter(qvnx::parameters::kStringTextureNamingScript), "");
}

} // namespace
