// Names of written files that no file system accepts are refused when the processing
// configuration is validated, before anything is loaded or written.

#include "LoadingFixture.h"

#include "config/ConfigLoading.h"
#include "config/FileNameCheck.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using qvnx::settings::fitsFileSystemNames;

TEST(FileNameCheckTest, EveryPathComponentFitsWithTheExtension)
{
    const std::string longest(255, 'n');
    // The limit of 255 bytes applies to each path component, and the extension with its dot counts
    // towards the last one alone. So 252 + 4 = 256 is refused, while a directory of 255 bytes
    // before "/model" fits. With an empty extension no dot is added, or 255 bytes would not fit.
    const struct {
        std::string name;
        std::string extension;
        bool fits;
    } cases[] = {
        {"model", "glb", true},
        {std::string(251, 'n'), "glb", true}, // 251 + ".glb" = 255
        {std::string(252, 'n'), "glb", false},
        {longest, "", true},
        {longest + "n", "", false},
        {longest + "/model", "glb", true},
        {"sub/" + longest + "n/model", "glb", false},
        {std::string(5000, 'n'), "gltf", false},
        {"", "obj", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fitsFileSystemNames(c.name, c.extension), c.fits) << c.name.size() << " " << c.extension;
}

class FileNameValidationTest : public loadingtest::LoadingFixture {};

TEST_F(FileNameValidationTest, TooLongNamesFailValidationAndLoadNothing)
{
    const std::string tooLong(5000, 'a');
    // The first entry is valid and the second has two faults, so the test can see both that the
    // faults are reported together and that the good entry is not applied by itself.
    const std::string text = R"({"export": [{"format": {"glb": {}}, "fileName": "ok"},
        {"format": {"gltf": {}}, "fileName": ")" +
                             tooLong + R"(", "textureMapFilePrefix": ")" + tooLong + R"("}]})";
    const qvn::Result result = qvnx::settings::loadProcessorConfigs({text});
    EXPECT_EQ(result.messageText(), "Configuration failed validation.");
    const std::vector<std::string> lines = errorLines();
    // Must hold before the lines are indexed below.
    ASSERT_EQ(lines.size(), 2u) << err.str();
    EXPECT_EQ(lines[0], "ERROR: At '/export/1/fileName': a path component of the name with its extension \".gltf\" "
                        "is longer than 255 bytes, which no file system accepts.");
    EXPECT_EQ(lines[1], "ERROR: At '/export/1/textureMapFilePrefix': a path component of the name is longer than "
                        "255 bytes, which no file system accepts.");
    // Testing for an empty list first protects the at(0) call, which would throw on one.
    EXPECT_TRUE(qvnx::settings::processorSettings().export_.value.empty() ||
                qvnx::settings::processorSettings().export_.value.at(0).fileName.value != "ok");

    // 251 bytes and ".glb" make the longest name that fits.
    err.str("");
    EXPECT_TRUE(qvnx::settings::loadProcessorConfigs(
                    {R"({"export": [{"format": {"glb": {}}, "fileName": ")" + std::string(251, 'b') + R"("}]})"})
                    .ok())
        << err.str();
}

} // namespace
