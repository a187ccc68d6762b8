#include "LoadingFixture.h"

#include "config/ConfigFiles.h"
#include "config/EffectiveConfig.h"
#include "settings/ParameterDocumentation.h"

#include "tests/core/TestFolder.h"
#include "tests/settings/DefaultProfile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

// The configuration files of the command line: splitting the read_config list, reading the
// named files, and writing the effective configuration and the settings documentation.

namespace fs = std::filesystem;

namespace {

class ConfigFilesTest : public loadingtest::LoadingFixture {
protected:
    void SetUp() override
    {
        LoadingFixture::SetUp();
        ASSERT_FALSE(dir.empty());
        parametertest::ensureDefaultProfile();
    }

    static std::string writtenConfig()
    {
        std::ostringstream out;
        qvnx::settings::writeProcessorConfig(out);
        return out.str();
    }

    qvntest::ScratchFolder scratch{"qvn-config-files"};
    const fs::path& dir = scratch.path();
};

// The list is split at every comma; a name is neither trimmed nor dropped when empty, and
// the first name that cannot be read ends the list with readConfigFiles' failure.
TEST_F(ConfigFilesTest, LoadConfigFileListSplitsAtEveryComma)
{
    qvntest::writeFile(dir / "a.json", "{\"a\": 1}");
    qvntest::writeFile(dir / "b.json", "{}");
    const std::string a = (dir / "a.json").string(), b = (dir / "b.json").string();
    const struct {
        std::string list;
        std::vector<std::string> texts;
        std::string failedName; // empty with ok: no failure expected
        bool ok;
    } cases[] = {
        {a + "," + b, {"{\"a\": 1}", "{}"}, "", true},
        {b + "," + a, {"{}", "{\"a\": 1}"}, "", true},
        {a + ", " + b, {"{\"a\": 1}"}, " " + b, false},
        {"", {}, "", false},
        {a + ",", {"{\"a\": 1}"}, "", false},
        {a + ",," + b, {"{\"a\": 1}"}, "", false},
        {(dir / "missing.json").string(), {}, (dir / "missing.json").string(), false},
    };
    for (const auto& c : cases) {
        std::vector<std::string> texts = {"before"};
        const qvn::Result result = qvnx::loadConfigFileList(c.list, texts);
        std::vector<std::string> expected = {"before"};
        expected.insert(expected.end(), c.texts.begin(), c.texts.end());
        EXPECT_EQ(texts, expected) << c.list;
        if (c.ok) {
            EXPECT_TRUE(result.ok()) << c.list;
        } else {
            EXPECT_EQ(result.code(), 4) << c.list;
            EXPECT_EQ(result.messageText(), "Could not open configuration file: " + c.failedName) << c.list;
        }
    }
    EXPECT_EQ(err.str(), "");
}

TEST_F(ConfigFilesTest, WriteConfigFiles)
{
    EXPECT_TRUE(qvnx::writeConfigFile((dir / "config.json").string()).ok());
    EXPECT_TRUE(qvnx::writeConfigMetadataFile((dir / "metadata.json").string()).ok());
    EXPECT_EQ(qvntest::readFile(dir / "config.json"), writtenConfig());
    EXPECT_EQ(qvntest::readFile(dir / "metadata.json"), qvnx::parameters::writeConfigMetadata());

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

TEST_F(ConfigFilesTest, WriteConfigFileThrowsOnAFailedWrite)
{
    std::error_code missing;
    if (!fs::exists("/dev/full", missing))
        GTEST_SKIP() << "no /dev/full";
    // The configuration writer checks its own stream and throws its serialisation error; the
    // documentation text is written whole and the failed close throws.
    EXPECT_THROW(qvnx::writeConfigFile("/dev/full"), std::runtime_error);
    try {
        qvnx::writeConfigMetadataFile("/dev/full");
        ADD_FAILURE() << "a failed write was reported as success";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Failed to write file \"/dev/full\" for writing config metadata.");
    }
}

} // namespace
