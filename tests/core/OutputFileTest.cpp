// Output files are written under a temporary name and named only when complete.

#include "core/OutputFile.h"

#include "tests/core/TestFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::vector<std::string> namesIn(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
}

TEST(OutputFileTest, TheFinalNameAppearsOnlyOnCommit)
{
    qvntest::ScratchFolder scratch("qvn-output-file");
    const fs::path target = scratch.path() / "out.bin";
    qvntest::writeFile(target, "old contents");
    {
        qvn::OutputFile out(target.string());
        ASSERT_TRUE(out.open());
        EXPECT_EQ(fs::path(out.writePath()).parent_path(), scratch.path());
        EXPECT_NE(out.writePath(), target.string());
        qvntest::writeFile(out.writePath(), "new contents");
        // Until the commit the old file is untouched.
        EXPECT_EQ(qvntest::readFile(target), "old contents");
        ASSERT_TRUE(out.commit());
    }
    EXPECT_EQ(qvntest::readFile(target), "new contents");
    EXPECT_EQ(namesIn(scratch.path()), std::vector<std::string>{"out.bin"});
    // The file gets the permissions of an ordinary new file, not the private ones of the
    // temporary.
    struct stat info {};
    ASSERT_EQ(stat(target.c_str(), &info), 0);
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);
}

TEST(OutputFileTest, AnUncommittedFileLeavesNothing)
{
    qvntest::ScratchFolder scratch("qvn-output-file");
    const fs::path target = scratch.path() / "out.bin";
    {
        qvn::OutputFile out(target.string());
        ASSERT_TRUE(out.open());
        qvntest::writeFile(out.writePath(), "half");
    }
    EXPECT_TRUE(namesIn(scratch.path()).empty());

    // A folder that does not exist cannot take the file.
    qvn::OutputFile missing((scratch.path() / "no" / "out.bin").string());
    EXPECT_FALSE(missing.open());
    EXPECT_FALSE(missing.commit());

    // Written through the helper: complete, or not at all.
    EXPECT_TRUE(qvn::writeFileAtomically(target.string(), "abc", 3));
    EXPECT_EQ(qvntest::readFile(target), "abc");
    EXPECT_FALSE(qvn::writeFileAtomically((scratch.path() / "no" / "x").string(), "abc", 3));
}

TEST(OutputFileTest, ADeviceIsWrittenDirectly)
{
    qvn::OutputFile out("/dev/null");
    ASSERT_TRUE(out.open());
    EXPECT_EQ(out.writePath(), "/dev/null");
    EXPECT_TRUE(out.commit());
    EXPECT_TRUE(fs::exists("/dev/null"));
    if (fs::exists("/dev/full")) {
        EXPECT_FALSE(qvn::writeFileAtomically("/dev/full", "abc", 3));
    }
}

} // namespace
