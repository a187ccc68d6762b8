/*
 * Prints the banner into a string and reads it back line by line, so the checks must follow the
 * order of the output.
 */
#include "app/Banner.h"

#include <gtest/gtest.h>

#include <sstream>

TEST(BannerTest, Layout)
{
    std::ostringstream out;
    qvnx::printBanner(out);
    std::istringstream lines(out.str());
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, std::string(73, '='));
    std::getline(lines, line);
    EXPECT_EQ(line, std::string(15, ' ') + "qvne - The Quorvane 3D Processor Plugin" + std::string(14, ' '));
    std::getline(lines, line);
    // The prefix is 17 blanks and 12 characters, so the revision fills positions 29 to 35 and the
    // comma stands at 36.
    EXPECT_EQ(line.substr(0, 29), std::string(17, ' ') + "v7.0.0-rc6 (");
    // seven-digit revision, build date, build time
    EXPECT_EQ(line[36], ',');
    EXPECT_EQ(line.back(), ')');
    std::getline(lines, line);
    EXPECT_EQ(line, std::string(73, '='));
    std::getline(lines, line);
    EXPECT_EQ(line, "No batch processing.");
}
