#include "tests/support/FakeSettingsAccess.h"
#include "core/Log.h"
#include "core/ProcessUtils.h"
#include "core/SettingsAccess.h"
#include "core/Version.h"

#include "tests/core/TestFolder.h"

#include <gtest/gtest.h>

#include <omp.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {

// Settings access that answers from fields and records what it was asked.
class FakeSettings : public qvntest::FakeSettingsAccess {
public:
    std::string stringParameter(int slot) override
    {
        askedSlot = slot;
        return baseColor;
    }
    std::string configMetadata() override { return "{metadata}"; }
    qvn::Result readConfigFiles(const std::vector<std::string>& names, std::vector<std::string>& texts) override
    {
        readNames = names;
        texts.push_back("text");
        return readResult;
    }
    void writeProcessorConfig(std::ostream& out) override { out << "{config}"; }

    std::string baseColor;
    int askedSlot = -1;
    std::vector<std::string> readNames;
    qvn::Result readResult;
};

using qvntest::readFile;

class ProcessUtilsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(dir.empty());
        qvn::resetLogState();
        qvn::setErrorStream(err);
        qvn::setInfoStream(info);
        qvn::setWarningStream(warn);
    }
    void TearDown() override { qvn::resetLogState(); }

    qvntest::ScratchFolder scratch{"qvn-process-test"};
    const fs::path& dir = scratch.path();
    std::ostringstream err, info, warn;
    std::shared_ptr<FakeSettings> settings = std::make_shared<FakeSettings>();
    qvn::Service<qvnx::ISettingsAccess>::Guard guard{settings};
};

} // namespace

TEST(VersionTest, Texts)
{
    EXPECT_EQ(qvn::getMajorVersion(), 7);
    EXPECT_STREQ(qvn::getVersionString(), "7.0.0-rc6");
    EXPECT_STREQ(qvn::getVersionNumber(), "7.0.0");
    EXPECT_STREQ(qvn::getProductWebAddress(), QVN_EXPECTED_DOCS_URL);
}

TEST(ExtensionTest, FileAndPathExtensions)
{
    const struct {
        const char* text;
        const char* file;
        const char* path;
    } cases[] = {
        {"photo.WEBP", "WEBP", "WEBP"},
        {"archive.tar.gz", "gz", "gz"},
        {"a.b/c", "b/c", ""},
        {"dir.x/photo.Png", "Png", "Png"},
        {"x.", "", ""},
        {"x", "", ""},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fileExtension(c.text), c.file) << c.text;
        EXPECT_EQ(pathExtension(c.text), c.path) << c.text;
    }
}

TEST(ThreadCountTest, BelowOneMeansTheOpenMpMaximum)
{
    const int maximum = omp_get_max_threads();
    qvn::setThreadCount(0);
    EXPECT_EQ(omp_get_max_threads(), maximum);
    qvn::setThreadCount(-3);
    EXPECT_EQ(omp_get_max_threads(), maximum);
    qvn::setThreadCount(4);
    EXPECT_EQ(omp_get_max_threads(), 4);
    qvn::setThreadCount(maximum);
}

TEST(ProcessTest, PeakMemoryAndEnvironment)
{
    EXPECT_GT(getPeakMemory(), 1024u * 1024u);

    std::string value = "unchanged";
    unsetenv("QVN_TEST_VARIABLE");
    EXPECT_FALSE(getEnvironmentVariable("QVN_TEST_VARIABLE", value));
    EXPECT_EQ(value, "unchanged");
    setenv("QVN_TEST_VARIABLE", "", 1);
    EXPECT_TRUE(getEnvironmentVariable("QVN_TEST_VARIABLE", value));
    EXPECT_EQ(value, "");
    setenv("QVN_TEST_VARIABLE", "a b", 1);
    EXPECT_TRUE(getEnvironmentVariable("QVN_TEST_VARIABLE", value));
    EXPECT_EQ(value, "a b");
    unsetenv("QVN_TEST_VARIABLE");
}

TEST_F(ProcessUtilsTest, ReadScriptArgument)
{
    EXPECT_EQ(readScriptArgument("x@y"), "x@y");
    EXPECT_EQ(readScriptArgument(""), "");
    EXPECT_EQ(err.str(), "");

    std::ofstream(dir / "script.js") << "name + '_x'";
    EXPECT_EQ(readScriptArgument("@" + (dir / "script.js").string()), "name + '_x'");

    EXPECT_EQ(readScriptArgument("@missing"), "");
    EXPECT_EQ(err.str(), "ERROR: Could not read script file 'missing': cannot open file\n");

    err.str("");
    std::ofstream(dir / "empty.js").close();
    EXPECT_EQ(readScriptArgument("@" + (dir / "empty.js").string()), "");
    EXPECT_EQ(err.str(), "ERROR: Could not read script file '" + (dir / "empty.js").string() + "': empty file\n");
}

TEST_F(ProcessUtilsTest, DefaultBaseColor)
{
    const struct {
        const char* setting;
        double r, g, b;
        int parsed; // -1: no error expected
    } cases[] = {
        {"0.2 0.4 0.6", 0.2, 0.4, 0.6, -1},
        {"  0.2\t0.4\n0.6  ", 0.2, 0.4, 0.6, -1},
        {"0.2,0.4,0.6", 1, 1, 1, 1},
        {"0.1 0.2 0.3 0.4", 1, 1, 1, 4},
        {"", 1, 1, 1, 0},
    };
    for (const auto& c : cases) {
        err.str("");
        settings->baseColor = c.setting;
        double color[4] = {0, 0, 0, 0};
        parseDefaultBaseColor(color);
        EXPECT_EQ(settings->askedSlot, qvnx::parameters::kStringDefaultBaseColor);
        EXPECT_DOUBLE_EQ(color[0], c.r) << c.setting;
        EXPECT_DOUBLE_EQ(color[1], c.g) << c.setting;
        EXPECT_DOUBLE_EQ(color[2], c.b) << c.setting;
        EXPECT_DOUBLE_EQ(color[3], 1.0) << c.setting;
        if (c.parsed < 0)
            EXPECT_EQ(err.str(), "") << c.setting;
        else
            EXPECT_EQ(err.str(), "ERROR: Given setting for default base color must be a whitespace-separated string "
                                 "with three values (parsed " +
                                     std::to_string(c.parsed) + "). Falling back to white.\n")
                << c.setting;
    }
}

TEST(FramingDistanceTest, FramesTheBox)
{
    const double quarterTurn = 1.5707963267948966;
    auto unit = framingDistance({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {-0.5, -0.5, -0.5}, {0.5, 0.5, 0.5}, 1.0, quarterTurn);
    EXPECT_NEAR(unit[0], 0.0, 1e-12);
    EXPECT_NEAR(unit[1], 0.0, 1e-12);
    EXPECT_NEAR(unit[2], 1.01, 1e-12);

    // A wide box seen at aspect 2: the width term (4 / 2 / 2) wins over the height (1 / 2),
    // and the position starts from the box centre.
    auto wide = framingDistance({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}, {4, 1, 2}, 2.0, quarterTurn);
    EXPECT_NEAR(wide[0], 2.0, 1e-12);
    EXPECT_NEAR(wide[1], 0.5, 1e-12);
    EXPECT_NEAR(wide[2], 1.0 + 1.01 * (1.0 + 1.0), 1e-12);
}

TEST_F(ProcessUtilsTest, MegabyteTargetWarning)
{
    warnMegabyteTargetExport(false);
    EXPECT_EQ(warn.str(), "");
    warnMegabyteTargetExport(true);
    EXPECT_EQ(warn.str(), "WARNING: The asset you are exporting has been compacted with a megabyte target. The file "
                          "format you are exporting to does not support that feature and the file size may differ.\n");
}

TEST_F(ProcessUtilsTest, LoadConfigFileListSplitsAtEveryComma)
{
    const struct {
        const char* list;
        std::vector<std::string> names;
    } cases[] = {
        {"a.json, b.json", {"a.json", " b.json"}},
        {"", {""}},
        {"a,,b,", {"a", "", "b", ""}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> texts;
        EXPECT_TRUE(qvnx::loadConfigFileList(c.list, texts).ok());
        EXPECT_EQ(settings->readNames, c.names) << c.list;
        EXPECT_EQ(texts, std::vector<std::string>{"text"});
    }

    settings->readResult = qvn::Result::failure("Could not open configuration file: a.json");
    std::vector<std::string> texts;
    qvn::Result failed = qvnx::loadConfigFileList("a.json", texts);
    EXPECT_EQ(failed.code(), 4);
    EXPECT_STREQ(failed.message(), "Could not open configuration file: a.json");
}

TEST_F(ProcessUtilsTest, WriteConfigFiles)
{
    EXPECT_TRUE(qvnx::writeConfigFile((dir / "config.json").string()).ok());
    EXPECT_TRUE(qvnx::writeConfigMetadataFile((dir / "metadata.json").string()).ok());
    EXPECT_EQ(readFile(dir / "config.json"), "{config}");
    EXPECT_EQ(readFile(dir / "metadata.json"), "{metadata}");

    // A file that cannot be opened is a failure for the caller to report; nothing is printed.
    const std::string missing = (dir / "missing" / "c.json").string();
    qvn::Result config = qvnx::writeConfigFile(missing);
    EXPECT_EQ(config.code(), 4);
    EXPECT_EQ(config.messageText(), "Failed to open file \"" + missing + "\" for writing config.");
    qvn::Result metadata = qvnx::writeConfigMetadataFile(dir.string());
    EXPECT_EQ(metadata.code(), 4);
    EXPECT_EQ(metadata.messageText(), "Failed to open file \"" + dir.string() + "\" for writing config metadata.");
    EXPECT_EQ(err.str(), "");
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST_F(ProcessUtilsTest, WriteConfigFileThrowsOnAFailedWrite)
{
    std::error_code missing;
    if (!fs::exists("/dev/full", missing))
        GTEST_SKIP() << "no /dev/full";
    try {
        qvnx::writeConfigFile("/dev/full");
        ADD_FAILURE() << "a failed write was reported as success";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Failed to write file \"/dev/full\" for writing config.");
    }
    EXPECT_THROW(qvnx::writeConfigMetadataFile("/dev/full"), std::runtime_error);
}
