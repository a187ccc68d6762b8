// What the writers take from the settings and the asset besides the geometry: the default
// base colour of a material without one, and the warning about a megabyte target.
#include "core/SettingsAccess.h"
#include "formats/DefaultBaseColor.h"
#include "formats/MegabyteTargetWarning.h"
#include "settings/ParameterStore.h"
#include "tests/app/LogCapture.h"
#include "tests/support/StringParameterOverride.h"

#include <gtest/gtest.h>

#include <string>

// Checks how the default base colour setting becomes four colour channels and when the megabyte
// target warning is logged. Each test puts a log capture in place before calling the function
// under test, then compares the captured text exactly, so one additional message fails it. The
// colour tests differ in where the setting comes from: a table of override strings, or the default
// profile.
TEST(DefaultBaseColorTest, ReadsTheSettingAndFallsBackToWhite)
{
    qvntest::LogCapture log;
    qvntest::StringParameterOverride setting(qvnx::parameters::kStringDefaultBaseColor, "");
    EXPECT_EQ(qvnx::parameters::stringIndex.at("material:defaultBaseColor"), qvnx::parameters::kStringDefaultBaseColor);
    const struct {
        const char* setting;
        double r, g, b;
        // Count of numbers the error message reports: "0.2,0.4,0.6" stops at the first comma and
        // gives 1, while four numbers give 4.
        int parsed; // -1: no error expected
    } cases[] = {
        {"0.2 0.4 0.6", 0.2, 0.4, 0.6, -1},
        {"  0.2\t0.4\n0.6  ", 0.2, 0.4, 0.6, -1},
        {"0.2,0.4,0.6", 1, 1, 1, 1},
        {"0.1 0.2 0.3 0.4", 1, 1, 1, 4},
        {"", 1, 1, 1, 0},
    };
    for (const auto& c : cases) {
        // The captured text accumulates, so without this reset a row would also see the previous
        // row's error.
        log.err.str("");
        setting.set(c.setting);
        // Starts at zero so that white and the alpha of 1 can only come from the call.
        double color[4] = {0, 0, 0, 0};
        qvnx::parseDefaultBaseColor(color);
        EXPECT_DOUBLE_EQ(color[0], c.r) << c.setting;
        EXPECT_DOUBLE_EQ(color[1], c.g) << c.setting;
        EXPECT_DOUBLE_EQ(color[2], c.b) << c.setting;
        EXPECT_DOUBLE_EQ(color[3], 1.0) << c.setting;
        if (c.parsed < 0)
            EXPECT_EQ(log.err.str(), "") << c.setting;
        else
            EXPECT_EQ(log.err.str(), "ERROR: Given setting for default base color must be a whitespace-separated "
                                     "string with three values (parsed " +
                                         std::to_string(c.parsed) + "). Falling back to white.\n")
                << c.setting;
    }
}

TEST(DefaultBaseColorTest, TheBuiltInSettingIsWhiteWithoutAMessage)
{
    qvntest::LogCapture log;
    parametertest::ensureDefaultProfile();
    double color[4] = {0.0, 0.0, 0.0, 0.0};
    qvnx::parseDefaultBaseColor(color);
    EXPECT_EQ(color[0], 1.0);
    EXPECT_EQ(color[1], 1.0);
    EXPECT_EQ(color[2], 1.0);
    EXPECT_EQ(color[3], 1.0);
    EXPECT_TRUE(log.err.str().empty()) << log.err.str();
}

TEST(MegabyteTargetWarningTest, WarnsOnlyAfterAMegabyteTarget)
{
    qvntest::LogCapture log;
    // The false call goes first, because a warning already captured would hide whether this call
    // stays silent.
    qvnx::warnMegabyteTargetExport(false);
    EXPECT_EQ(log.warn.str(), "");
    qvnx::warnMegabyteTargetExport(true);
    EXPECT_EQ(log.warn.str(), "WARNING: The asset you are exporting has been compacted with a megabyte target. The "
                              "file format you are exporting to does not support that feature and the file size may "
                              "differ.\n");
}
