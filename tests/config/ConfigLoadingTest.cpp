/*
 * Follows JSON documents into the processor, renderer and system roots and checks what stands
 * there after a success and after a failure. A document is validated against a schema text and
 * then read into its target; the processing entry first merges a list of texts, while the renderer
 * and system entries start from a path. Roots are compared with an earlier copy or with the
 * defaults, and an empty Problems list means no difference. Log level, streams and thread count
 * are process-wide as well, so the tests set them explicitly before checking what a load or
 * applySystemSettings does to them.
 */
#include "LoadingFixture.h"
#include "RecordWalk.h"

#include "config/ConfigDocuments.h"
#include "config/ConfigFiles.h"
#include "config/ConfigLoading.h"
#include "config/SchemaTexts.h"
#include "config/SettingsAccess.h"
#include "config/json/Errors.h"
#include "config/json/Json.h"
#include "core/ProcessFacts.h"

#include "tests/core/TestFolder.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <string>
#include <vector>

// Loading documents into the process-wide roots: what a load leaves, what a failure keeps,
// the merge of several texts, the renderer and system files and applying the system settings.

namespace {

using namespace qvnx::settings;
using qvnio::json::parse;
using recordwalk::defaultsProblems;
using recordwalk::differences;
using recordwalk::Problems;

// A small document the processing schema accepts: one export entry with an empty glb choice, so
// whatever else a load leaves in the target has to come from the defaults.
constexpr const char* kGlb = R"({"export": [{"format": {"glb": {}}}]})";

class ConfigLoadingTest : public loadingtest::LoadingFixture {
protected:
    // Loads that apply the system settings send information messages nowhere.
    void SetUp() override
    {
        // The base set-up runs first, so that nothing it does to the system root can undo the
        // stream name written next.
        LoadingFixture::SetUp();
        systemSettings().streams.info = SettingString(fromDocument, "none");
    }

    // A processing root that differs from the defaults in many places.
    static void fillProcessor()
    {
        // ASSERT_TRUE returns from this helper only: after a failed load the calling test still
        // goes on, with a root that was not filled.
        ASSERT_TRUE(loadProcessorConfigs({R"({"export": [{"fileName": "a", "format": {"obj": {}}},
            {"format": {"usdz": {"usdUnits": "m"}}}], "optimize": {}, "meshCulling": {},
            "3dEdit": {"modelEdit": {"scalingFactor": 2.5}}, "import": {"USD": {"purpose": "proxy"}}})"})
                        .ok());
        // The successful load has applied the system settings to the log, so the log state is
        // reset before the caller chooses its own level and streams.
        qvn::resetLogState();
    }
};

TEST_F(ConfigLoadingTest, LoadGivesFreshDefaultsAroundTheDocument)
{
    // The "Validated" message appears at verbosity 3 and not at 2; the second load below repeats
    // the call at 2 to show that its result does not depend on the message.
    qvn::setVerbosity(3);
    qvn::setInfoStream(info);
    SProcessor target;
    // Both values are absent from the document and must be gone after the load: a load replaces
    // the whole target and does not merge into what was there.
    target.optimize.emplace();
    target._3dEdit.modelEdit.scalingFactor = SettingDouble(fromDocument, 5.0);
    ASSERT_TRUE(validateAndLoadProcessor(parse(kGlb), processingSchemaText(), target));
    EXPECT_EQ(info.str(), "Validated configuration file.\n");

    ASSERT_EQ(target.export_.value.size(), 1u);
    const SExport& entry = target.export_.value[0];
    // The format is a choice held by index: the key "glb" selects index 1, and get<1>() reaches
    // that alternative. This is asserted because the next line reads it.
    ASSERT_EQ(entry.format.index(), 1);
    EXPECT_EQ(defaultsProblems(entry.format.get<1>().glb, "glb"), Problems{});
    // "export" is left out of the comparison, being the one member the document sets.
    EXPECT_EQ(defaultsProblems(target, "SProcessor", {"export"}), Problems{})
        << "import and 3dEdit at their defaults, marked for writing; optimize removed; "
           "the scaling factor back at its default";

    info.str("");
    qvn::setVerbosity(2);
    EXPECT_TRUE(validateAndLoadProcessor(parse(kGlb), processingSchemaText(), target));
    EXPECT_EQ(info.str(), "");
}

TEST_F(ConfigLoadingTest, FailuresLeaveTheRootsAsTheyWere)
{
    // The root is filled with values away from the defaults, so that a failure which reset it
    // would show up just as a partial load would.
    fillProcessor();
    // The error stream is set after the filling, because that resets the log state.
    qvn::setErrorStream(err);
    const SProcessor before = processorSettings();

    // Refused by the schema: the valid parts are not loaded either.
    EXPECT_FALSE(validateAndLoadProcessor(parse(R"({"export": [{"format": {"glb": {}}}], "bogus": 1})"),
                                          processingSchemaText(), processorSettings()));
    EXPECT_EQ(differences(processorSettings(), before, "SProcessor"), Problems{});

    // A reader failure after the export list has been read: the schema "{}" lets it through.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(validateAndLoadProcessor(parse(R"({"export": [{"format": {"glb": {}}}], "import": 5})"), "{}",
                                          processorSettings()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Not a qvnx::settings::SImport: Unable to convert into the provided type\n");
    // The failed document had one export entry and the root has two, so reading straight into the
    // root would be seen here.
    EXPECT_EQ(differences(processorSettings(), before, "SProcessor"), Problems{});

    // A schema text that does not parse is an exception of the same kind.
    testing::internal::CaptureStdout();
    SSystem system;
    EXPECT_FALSE(validateAndLoadSystem(parse("{}"), "{", system));
    // Only the presence of output is checked, as the wording belongs to the parser.
    EXPECT_FALSE(testing::internal::GetCapturedStdout().empty());

    // The configure entry reports the failure and does not apply the system settings again.
    systemSettings().streams.infoLevel = SettingInt(fromDocument, 1);
    // The root now says 1 while the log runs at 3: applying the settings after the refused load
    // would bring the verbosity down to 1.
    qvn::setVerbosity(3);
    const qvn::Result failed = loadProcessorConfigs({R"({"export": []})"});
    EXPECT_EQ(failed.code(), qvn::Result::kFailure);
    EXPECT_EQ(failed.messageText(), "Configuration failed validation.");
    EXPECT_EQ(qvn::getVerbosity(), 3);
    EXPECT_EQ(differences(processorSettings(), before, "SProcessor"), Problems{});
}

TEST_F(ConfigLoadingTest, ConfigureEntryMergesTheTextsInOrder)
{
    // An empty list of texts succeeds, unlike the text "{}", which the processing schema refuses.
    EXPECT_TRUE(loadProcessorConfigs({}).ok());

    ASSERT_TRUE(loadProcessorConfigs({R"({"export": [{"fileName": "first", "format": {"glb": {}}}]})",
                                      R"({"export": [{"fileName": "second", "format": {"stl": {}}}]})"})
                    .ok());
    // Export lists concatenate in the order of the texts, so neither entry replaces the other.
    ASSERT_EQ(processorSettings().export_.value.size(), 2u);
    EXPECT_EQ(processorSettings().export_.value[0].fileName.value, "first");
    EXPECT_EQ(processorSettings().export_.value[1].fileName.value, "second");

    // The text is cut off just before the number; the three closing braces end modelEdit, 3dEdit
    // and the root.
    const auto scalingAfter = [](const char* first, const char* second) {
        const std::string edit = R"({"export": [{"format": {"glb": {}}}], "3dEdit": {"modelEdit": {"scalingFactor": )";
        EXPECT_TRUE(loadProcessorConfigs({edit + first + "}}}", edit + second + "}}}"}).ok());
        return processorSettings()._3dEdit.modelEdit.scalingFactor.value;
    };
    // 1 is an integer and 2.5 a floating-point number, so the merge keeps 1 and the reader turns
    // it into 1.0; 3 is an integer like 1 and replaces it.
    EXPECT_EQ(scalingAfter("1", "2.5"), 1.0) << "a later value of another JSON type is ignored";
    EXPECT_EQ(scalingAfter("1", "3"), 3.0);

    // A successful load applies the system settings again.
    systemSettings().streams.infoLevel = SettingInt(fromDocument, 2);
    EXPECT_TRUE(loadProcessorConfigs({kGlb}).ok());
    EXPECT_EQ(qvn::getVerbosity(), 2);

    // Text that is not JSON leaves this entry as a ParseError and not as a failed Result, whether
    // characters follow a complete value or a later text of the list is cut short.
    EXPECT_THROW(loadProcessorConfigs({std::string(kGlb) + " x"}), qvnio::json::ParseError);
    EXPECT_THROW(loadProcessorConfigs({kGlb, "{"}), qvnio::json::ParseError);
}

TEST_F(ConfigLoadingTest, ConfigFileListStopsAtTheFirstNameThatCannotBeRead)
{
    qvntest::ScratchFolder scratch("qvn-config-list");
    qvntest::writeFile(scratch.path() / "a.json", kGlb);
    qvntest::writeFile(scratch.path() / "b.json", "{}");
    std::vector<std::string> texts;
    // The two commas enclose an empty name, which ends the reading: the first text is kept and
    // b.json is not reached.
    const qvn::Result result = qvnx::loadConfigFileList(
        (scratch.path() / "a.json").string() + ",," + (scratch.path() / "b.json").string(), texts);
    EXPECT_EQ(result.code(), qvn::Result::kFailure);
    EXPECT_EQ(result.messageText(), "Could not open configuration file: ");
    EXPECT_EQ(texts, std::vector<std::string>{kGlb});
}

TEST_F(ConfigLoadingTest, RendererFile)
{
    qvntest::ScratchFolder scratch("qvn-renderer-file");
    const SRenderer before = rendererSettings();
    // An empty path means that no renderer file was asked for: success, with no message.
    EXPECT_TRUE(loadRendererConfigFile("").ok());
    EXPECT_EQ(info.str(), "");

    const auto failureOf = [&](const std::string& path) { return loadRendererConfigFile(path).messageText(); };
    EXPECT_EQ(failureOf("x.json"), "Could not open render configuration file: 'x.json'.");

    const auto path = (scratch.path() / "render.json").string();
    const std::string notJson = R"({"imageWidth": })";
    qvntest::writeFile(path, notJson);
    // The expected message is taken from the parser itself: this loader turns a ParseError into a
    // failed Result with the same text, where loadProcessorConfigs lets it through.
    std::string parserText;
    try {
        (void)parse(notJson);
    } catch (const qvnio::json::ParseError& error) {
        parserText = error.what();
    }
    EXPECT_EQ(failureOf(path), parserText);
    qvntest::writeFile(path, R"({"imageWidth": 1.5})");
    EXPECT_EQ(failureOf(path), "Configuration failed validation.");
    // One comparison covers the three failures above: a name that cannot be opened, text that does
    // not parse and a value the schema refuses.
    EXPECT_EQ(differences(rendererSettings(), before, "SRenderer"), Problems{});
    EXPECT_EQ(LoadingFixture::linesOf(info.str()).at(1), "Reading renderer configuration file '" + path + "'.");

    qvntest::writeFile(path, R"({"imageWidth": 640, "output": {"turntable": {"numHorizontalImages": 8}}})");
    ASSERT_TRUE(loadRendererConfigFile(path).ok());
    EXPECT_EQ(rendererSettings().imageWidth.value, 640);
    EXPECT_EQ(rendererSettings().output.get<1>().turntable.numHorizontalImages.value, 8);
    EXPECT_EQ(rendererSettings().imageHeight.value, 1024);
}

TEST_F(ConfigLoadingTest, SystemFileIsLoadedAndApplied)
{
    qvntest::ScratchFolder scratch("qvn-system-file");
    EXPECT_EQ(loadSystemConfigFile("x.json").messageText(), "Could not open configuration file: x.json");
    // The line naming the file is printed even though the file cannot be opened.
    EXPECT_EQ(LoadingFixture::linesOf(info.str()),
              std::vector<std::string>{"Reading system configuration file 'x.json'."});

    const auto path = (scratch.path() / "sys.json").string();
    qvntest::writeFile(path, R"({"streams": {"infoLevel": 7}})");
    const SSystem before = systemSettings();
    EXPECT_EQ(loadSystemConfigFile(path).messageText(), "Configuration failed validation.");
    EXPECT_EQ(differences(systemSettings(), before, "SSystem"), Problems{});
    EXPECT_EQ(qvn::getVerbosity(), 3);

    // "info" and "warning" naming one file share one stream: opened, and truncated, once.
    const auto log = (scratch.path() / "log.txt").string();
    // The old text is there to make the truncation visible.
    qvntest::writeFile(log, "old text\n");
    qvntest::writeFile(path, R"({"restrictToSubfolders": true, "streams": {"info": ")" + log + R"(", "warning": ")" +
                                 log + R"(", "infoLevel": 2}})");
    ASSERT_TRUE(loadSystemConfigFile(path).ok());
    EXPECT_TRUE(systemSettings().restrictToSubfolders.value);
    EXPECT_EQ(qvn::getVerbosity(), 2);
    // Both messages are at level 2 and pass at verbosity 2. std::endl flushes, so the file can be
    // read back while the log still has it open.
    warningStream(2) << "first" << std::endl;
    infoStream(2) << "second" << std::endl;
    EXPECT_EQ(qvntest::readFile(log), "WARNING: first\nsecond\n");
}

TEST_F(ConfigLoadingTest, ApplyingClampsTheLevelAndTheThreadCount)
{
    // The reader is called without a schema, which would refuse 7. The root keeps the 7; only the
    // level put in force is limited to 4.
    systemSettings() = JsonTraits<SSystem>::as(parse(R"({"streams": {"infoLevel": 7}})"));
    EXPECT_EQ(systemSettings().streams.infoLevel.value, 7);
    applySystemSettings();
    EXPECT_EQ(qvn::getVerbosity(), 4);
    // A negative level does not silence the log: 4 is in force afterwards, while 0 does take it
    // down to 0.
    systemSettings().streams.infoLevel = SettingInt(fromDocument, -1);
    applySystemSettings();
    EXPECT_EQ(qvn::getVerbosity(), 4);
    systemSettings().streams.infoLevel = SettingInt(fromDocument, 0);
    applySystemSettings();
    EXPECT_EQ(qvn::getVerbosity(), 0);

    // A negative limit counts as none: the OpenMP maximum in force stays.
    const int threads = omp_get_max_threads();
    // A known maximum of 3 is put in force first, so the check after -2 does not depend on the
    // number of processors.
    qvn::setThreadCount(3);
    systemSettings().maxConcurrentThreads = SettingInt(fromDocument, -2);
    applySystemSettings();
    EXPECT_EQ(omp_get_max_threads(), 3);
    systemSettings().maxConcurrentThreads = SettingInt(fromDocument, 2);
    applySystemSettings();
    EXPECT_EQ(omp_get_max_threads(), 2);
    // The OpenMP maximum outlives the test, so the earlier one is put back; the checks above are
    // EXPECTs, which do not return before this line.
    qvn::setThreadCount(threads);
}

TEST_F(ConfigLoadingTest, SettingsAccessAnswersFromTheRoots)
{
    SettingsAccess access;
    systemSettings().streams.infoLevel = SettingInt(fromDocument, 7);
    // The answer is the stored level, not the 4 that applying it would put in force.
    EXPECT_EQ(access.infoLevel(), 7);
    EXPECT_EQ(configuredInfoLevel(), 7) << "through the installed service";
    EXPECT_EQ(access.modelScalingFactor(), 1.0);
    EXPECT_EQ(access.normalsHardAngleDeg(), 60.0);
    EXPECT_FALSE(access.normalsAngleWeighted());
    processorSettings()._3dEdit.meshNormals.computationMethod =
        SettingEnum<ENormalComputationMethod>(fromDocument, ENormalComputationMethod::kAngle);
    processorSettings()._3dEdit.modelEdit.scalingFactor = SettingDouble(fromDocument, 0.01);
    // The access object was made before these changes and still reports them, so it reads the
    // roots when asked and keeps no copy from its construction.
    EXPECT_TRUE(access.normalsAngleWeighted());
    EXPECT_EQ(access.modelScalingFactor(), 0.01);
}

} // namespace
