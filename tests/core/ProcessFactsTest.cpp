#include "core/ProcessFacts.h"
#include "core/FreeCores.h"
#include "core/Version.h"
#include "tests/core/TestFolder.h"

#include <gtest/gtest.h>

#include <omp.h>
#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

TEST(VersionTest, Texts)
{
    EXPECT_EQ(qvn::getMajorVersion(), 7);
    EXPECT_STREQ(qvn::getVersionString(), "7.0.0-rc6");
    EXPECT_STREQ(qvn::getVersionNumber(), "7.0.0");
    EXPECT_STREQ(qvn::getProductWebAddress(), QVN_EXPECTED_DOCS_URL);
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

TEST(ThreadCountTest, QuotaTexts)
{
    const struct {
        const char* cpuMax;
        int cores;
    } v2[] = {
        {"max 100000", 0}, {"200000 100000", 2}, {"150000 100000\n", 2}, {"50000 100000", 1},
        {"100000", 0},     {"abc 100000", 0},    {"-1 100000", 0},       {"200000 0", 0},
        {"", 0},           {"2x 100000", 0},     {"1 1000000", 1},
    };
    for (const auto& c : v2)
        EXPECT_EQ(qvn::cpuMaxCores(c.cpuMax), c.cores) << c.cpuMax;

    const struct {
        const char* quota;
        const char* period;
        int cores;
    } v1[] = {{"-1", "100000", 0},
              {"250000", "100000", 3},
              {"100000\n", "100000\n", 1},
              {"x", "100000", 0},
              {"100000", "", 0}};
    for (const auto& c : v1)
        EXPECT_EQ(qvn::cfsQuotaCores(c.quota, c.period), c.cores) << c.quota << " / " << c.period;
}

// The quota of the process's control groups, read from a cgroup tree laid out in a folder.
TEST(ThreadCountTest, CgroupQuotaOfTheGroupAndItsParents)
{
    const qvntest::ScratchFolder scratch("qvn-cgroup-test");
    const fs::path root = scratch.path();
    fs::create_directories(root / "a" / "b" / "c");
    qvntest::writeFile(root / "a" / "cpu.max", "400000 100000\n");
    qvntest::writeFile(root / "a" / "b" / "cpu.max", "max 100000\n");
    qvntest::writeFile(root / "a" / "b" / "c" / "cpu.max", "100000 100000\n");
    fs::create_directories(root / "cpu,cpuacct" / "batch" / "7");
    qvntest::writeFile(root / "cpu,cpuacct" / "batch" / "cpu.cfs_quota_us", "150000\n");
    qvntest::writeFile(root / "cpu,cpuacct" / "batch" / "cpu.cfs_period_us", "100000\n");
    qvntest::writeFile(root / "cpu,cpuacct" / "batch" / "7" / "cpu.cfs_quota_us", "-1\n");
    qvntest::writeFile(root / "cpu,cpuacct" / "batch" / "7" / "cpu.cfs_period_us", "100000\n");

    const struct {
        const char* label;
        const char* selfCgroup;
        int cores;
    } cases[] = {
        {"v2, a parent's quota bounds its child", "0::/a/b\n", 4},
        {"v2, the tighter child", "0::/a/b/c\n", 1},
        {"v2, no quota anywhere", "0::/\n", 0},
        {"v1, the parent's quota", "9:name=systemd:/\n4:cpu,cpuacct:/batch/7\n3:memory:/a/b/c\n", 2},
        {"v1 controllers without cpu are not read", "4:cpuacct,memory:/a/b/c\n", 0},
        {"a path that climbs out reads the root", "0::/../a/b/c\n", 0},
        {"unreadable lines", "garbage\n::\n", 0},
        {"the tightest of both hierarchies", "0::/a\n4:cpu,cpuacct:/batch\n", 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qvn::cgroupQuotaCores(root, c.selfCgroup), c.cores) << c.label;

    // A container shows its own group as the root of the hierarchy: a group folder that is
    // not there is read at the root.
    qvntest::writeFile(root / "cpu.max", "300000 100000\n");
    EXPECT_EQ(qvn::cgroupQuotaCores(root, "0::/not/mounted/here\n"), 3);
    EXPECT_EQ(qvn::cgroupQuotaCores(root, "0::/a/b/c\n"), 1);
    EXPECT_EQ(qvn::cgroupQuotaCores(root, "0::/a/b\n"), 3);
}

// The machine's load does not lower the default: it is the cores of the affinity mask, or
// fewer under a quota.
TEST(ThreadCountTest, DefaultIsTheAffinityMaskUnderTheQuota)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    EXPECT_EQ(qvn::affinityCores(), CPU_COUNT(&set));
    const int threads = qvn::defaultThreadCount();
    EXPECT_GE(threads, 1);
    EXPECT_LE(threads, qvn::affinityCores());

    const int maximum = omp_get_max_threads();
    if (std::getenv("OMP_NUM_THREADS") == nullptr) {
        qvn::setThreadCount(1);
        qvn::applyDefaultThreadCount();
        EXPECT_EQ(omp_get_max_threads(), threads);
    }
    qvn::setThreadCount(maximum);
}

TEST(ProcessTest, PeakMemoryAndEnvironment)
{
    EXPECT_GT(qvn::getPeakMemory(), 1024u * 1024u);

    std::string value = "unchanged";
    unsetenv("QVN_TEST_VARIABLE");
    EXPECT_FALSE(qvn::getEnvironmentVariable("QVN_TEST_VARIABLE", value));
    EXPECT_EQ(value, "unchanged");
    setenv("QVN_TEST_VARIABLE", "", 1);
    EXPECT_TRUE(qvn::getEnvironmentVariable("QVN_TEST_VARIABLE", value));
    EXPECT_EQ(value, "");
    setenv("QVN_TEST_VARIABLE", "a b", 1);
    EXPECT_TRUE(qvn::getEnvironmentVariable("QVN_TEST_VARIABLE", value));
    EXPECT_EQ(value, "a b");
    unsetenv("QVN_TEST_VARIABLE");
}
