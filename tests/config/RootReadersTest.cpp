/*
 * Feeds short JSON texts to the record readers and checks both the settings they build and the
 * exact errors they raise. Failures run from a table whose rows each name the type to read;
 * successes are checked member by member. Where a document leaves something out, defaultsProblems
 * walks that part and must return an empty list, which shows that reading left it as default
 * construction does.
 */
#include "BindingTestSupport.h"
#include "RecordWalk.h"

#include "config/JsonTraits.h"
#include "config/SettingsBindings.h"
#include "config/json/Json.h"

#include <gtest/gtest.h>

#include <exception>
#include <string>
#include <vector>

// Reading the three roots and the export entry directly, without the schema in front.

using namespace qvnx::settings;
using bindingtest::expectConvError;
using bindingtest::kUnable;
using bindingtest::read;
using qvnio::json::ConvErrc;
using qvnio::json::parse;
using recordwalk::defaultsProblems;
using recordwalk::Problems;

namespace {

// The what() of the error reading `text` as T raises.
template <class T>
std::string errorOf(const char* text)
{
    // Catching the common base keeps the text alone; the error's type and code are checked apart,
    // through expectConvError.
    try {
        (void)read<T>(text);
    } catch (const std::exception& error) {
        return error.what();
    }
    // A text that reads without trouble gives a string no row expects, so the comparison fails
    // instead of passing unnoticed.
    return "no error";
}

TEST(RootReadersTest, ReadFailures)
{
    const std::string notA = "Not a qvnx::settings::";
    const std::string variant = "Cannot convert to std::variant";
    // Each errorOf<T> has the same signature, so one table can mix types. Where a nested record
    // fails, the expected text names that record and not the root: an export entry without a
    // format reports SExport even when read through SProcessor.
    struct Case {
        const char* label;
        std::string (*reader)(const char*);
        const char* text;
        std::string what;
    } cases[] = {
        {"root without export", errorOf<SProcessor>, "{}", notA + "SProcessor" + kUnable},
        {"root not an object", errorOf<SProcessor>, "[]", notA + "SProcessor" + kUnable},
        {"entry without format", errorOf<SProcessor>, R"({"export": [{}]})", notA + "SExport" + kUnable},
        {"entry with a name only", errorOf<SExport>, R"({"fileName": "a"})", notA + "SExport" + kUnable},
        {"export not an array", errorOf<SProcessor>, R"({"export": {}})", "Cannot convert to vector"},
        {"empty format", errorOf<SExport>, R"({"format": {}})", variant},
        {"null format", errorOf<SExport>, R"({"format": null})", variant},
        {"null import", errorOf<SProcessor>, R"({"export": [], "import": null})", notA + "SImport" + kUnable},
        {"discard not an object", errorOf<SExport>, R"({"format": {"glb": {}}, "discard": 1})",
         notA + "SDiscard_1" + kUnable},
        {"renderer not an object", errorOf<SRenderer>, "1", notA + "SRenderer" + kUnable},
        {"output naming nothing", errorOf<SRenderer>, R"({"output": {}})", variant},
        {"streams not an object", errorOf<SSystem>, R"({"streams": "stdout"})", notA + "SStreams" + kUnable},
        {"reencode name unknown", errorOf<SExport>, R"({"format": {"glb": {}}, "reencodeTextures": "Auto"})",
         notA + "ETextureReencodeMode" + kUnable},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.reader(c.text), c.what) << c.label;

    expectConvError([] { (void)read<SProcessor>("{}"); }, ConvErrc::conversionFailed, notA + "SProcessor" + kUnable,
                    "error type and code");
    expectConvError([] { (void)read<SExport>(R"({"format": {}})"); }, ConvErrc::notVariant, variant, "format");

    // Members are read in declaration order: the first bad one names the error.
    const std::string widthError = errorOf<SRenderer>(R"({"imageWidth": "x"})");
    // The two errors must differ first, or the equality after it would not show which member was
    // read first.
    EXPECT_NE(widthError, errorOf<SRenderer>(R"({"sampleCount": "99999999999"})"));
    EXPECT_EQ(errorOf<SRenderer>(R"({"imageWidth": "x", "sampleCount": "99999999999"})"), widthError);
}

// Read without the schema in front, a 32-bit setting keeps the low bits of a larger number;
// the schemas refuse such numbers before any reader sees them.
TEST(RootReadersTest, IntegersWrapWhenReadWithoutValidation)
{
    // 4294967296 is 2^32, whose low 32 bits are all zero. 2147483648 is 2^31, which sets just the
    // sign bit and gives the smallest value. -2147483649 is one below that smallest value and
    // wraps round to the largest, 2147483647.
    EXPECT_EQ(read<SValue_2>(R"({"value": 4294967296})").value.value, 0);
    EXPECT_EQ(read<SValue_2>(R"({"value": 2147483648})").value.value, -2147483648);
    EXPECT_EQ(read<SSystem>(R"({"maxConcurrentThreads": -2147483649})").maxConcurrentThreads.value, 2147483647);
}

TEST(RootReadersTest, ProcessorReadsTheExportListAndTheBranchesPresent)
{
    const SProcessor empty = read<SProcessor>(R"({"export": []})");
    // The export list is passed over because reading it sets explicitlySet, which the walk would
    // report even for an empty list; its flags are checked by hand below.
    EXPECT_EQ(defaultsProblems(empty, "SProcessor", {"export"}), Problems{});
    EXPECT_TRUE(empty.export_.value.empty());
    EXPECT_TRUE(empty.export_.explicitlySet);
    EXPECT_FALSE(empty.export_.writeDefault);

    // Null leaves meshCulling absent, while an empty object makes optimize present. The first
    // entry names two formats at once, to see which one is taken.
    const SProcessor read1 = read<SProcessor>(
        R"({"export": [{"format": {"usdz": {}, "glb": {}}}, {"format": {"stl": {}}, "fileName": "b"}],
            "import": {"USD": {"profile": "generic"}}, "meshCulling": null, "optimize": {}})");
    // Stops the test here on a wrong size, since the lines below index into the list.
    ASSERT_EQ(read1.export_.value.size(), 2u);
    EXPECT_EQ(read1.export_.value[0].format.index(), 1) << "alternatives are tried in index order";
    EXPECT_EQ(read1.export_.value[1].format.index(), 11);
    EXPECT_EQ(read1.export_.value[1].fileName.value, "b");
    const SUSD& usd = read1.import.USD;
    EXPECT_EQ(usd.profile.value, EUsdImportProfile::kGeneric);
    // The value given equals the default, so this flag is what shows that it came from the
    // document.
    EXPECT_TRUE(usd.profile.explicitlySet);
    EXPECT_EQ(usd.profile.defaultValue, EUsdImportProfile::kGeneric) << "the stored default is value 0";
    EXPECT_EQ(defaultsProblems(usd.purpose, "purpose"), Problems{});
    // The walk only compares the value with the stored default; this line pins what that default
    // is.
    EXPECT_EQ(usd.purpose.value, "render");
    EXPECT_FALSE(read1.meshCulling.has_value());
    EXPECT_TRUE(read1.optimize.has_value());
    EXPECT_EQ(defaultsProblems(read1.import.CAD, "CAD"), Problems{});
}

TEST(RootReadersTest, RendererAndSystemFromDocuments)
{
    const SRenderer renderer = read<SRenderer>("{}");
    EXPECT_EQ(defaultsProblems(renderer, "SRenderer"), Problems{});
    const SRenderer turntable = read<SRenderer>(R"({"output": {"turntable": {}}})");
    // Must hold before get<1>() is used below. The empty turntable object is enough to select
    // alternative 1 and leaves both counts at 1.
    ASSERT_EQ(turntable.output.index(), 1);
    EXPECT_EQ(turntable.output.get<1>().turntable.numHorizontalImages.value, 1);
    EXPECT_EQ(turntable.output.get<1>().turntable.numVerticalImages.value, 1);
    const SRenderer camera = read<SRenderer>(R"({"output": {"singleImage": {"cameraPosition": [0, 1, 5]}}})");
    const SSingleImage& image = camera.output.get<0>().singleImage;
    // The document's integers arrive as doubles.
    EXPECT_EQ(image.cameraPosition.value, (std::vector<double>{0.0, 1.0, 5.0}));
    EXPECT_TRUE(image.cameraPosition.explicitlySet);
    // Giving the camera position must leave its sibling array untouched, with neither flag set.
    EXPECT_EQ(defaultsProblems(image.cameraViewVector, "cameraViewVector"), Problems{});

    EXPECT_EQ(defaultsProblems(read<SSystem>("{}"), "SSystem"), Problems{});
    const SSystem system =
        read<SSystem>(R"({"streams": {"infoLevel": 7, "info": "log.txt"}, "maxConcurrentThreads": -1})");
    EXPECT_EQ(system.streams.infoLevel.value, 7);
    EXPECT_EQ(system.streams.info.value, "log.txt");
    // Setting some members of streams leaves the others at their defaults.
    EXPECT_EQ(defaultsProblems(system.streams.warning, "warning"), Problems{});
    // A negative count is kept as it is by the reader.
    EXPECT_EQ(system.maxConcurrentThreads.value, -1);
}

} // namespace
