#include "image/ktx2/BasisuRunner.h"
#include "Ktx2TestFiles.h"
#include "core/Log.h"
#include "core/Progress.h"
#include "core/TempFolder.h"
#include "image/ktx2/BasisuArguments.h"
#include "image/texturefiles/TextureWriter.h"
#include "settings/RootSettings.h"
#include "tests/asset/LogCapture.h"
#include "tests/support/SkipWithoutBasisu.h"

#include <gtest/gtest.h>

#include <bit>

#include <omp.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

using namespace qvnx::image;
using Args = std::vector<std::string>;

namespace {

class BasisuRunning : public LogCapture {};

} // namespace

TEST_F(BasisuRunning, ChildRunsInItsFolderWithNoInputAndNoEnvironment)
{
    const auto folder = qvnio::utils::TempFolder::create();
    ASSERT_TRUE(folder);
    struct Case {
        const char* program;
        Args arguments;
        bool succeeds;
        std::string log;
    };
    const Case cases[] = {
        {"/bin/pwd", {}, true, folder->filePath() + "\n"},
        {"/usr/bin/env", {}, true, ""}, // an empty environment
        {"/bin/cat", {}, true, ""},     // standard input is /dev/null: no wait for input
        {"/bin/sh", {"-c", "echo out; echo err >&2; exit 3"}, false, "out\nerr\n"},
        {"/bin/false", {}, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        const BasisuRunner runner({c.program, std::chrono::milliseconds(20000)});
        std::string log;
        EXPECT_EQ(runner.run(c.arguments, *folder, 0, &log).ok(), c.succeeds);
        EXPECT_EQ(log, c.log);
    }
    EXPECT_TRUE(qvntest::noChildrenLeft());
    EXPECT_EQ(warning.str(), "");
}

TEST_F(BasisuRunning, FailuresTellTheReasonOnTheVerboseStream)
{
    qvn::setVerbosity(4);
    const auto folder = qvnio::utils::TempFolder::create();
    ASSERT_TRUE(folder);
    const BasisuRunner runner({"/bin/sh", std::nullopt});
    const qvn::Result result =
        runner.run({"-c", "for i in 1 2 3 4 5 6 7 8 9 10 11 12 13 14; do echo line$i; done; exit 2"}, *folder, 0);
    EXPECT_FALSE(result.ok());
    EXPECT_EQ(result.messageText(), "exit status 2");
    const std::string text = info.str();
    EXPECT_NE(text.find("basisu run failed (/bin/sh): exit status 2"), std::string::npos);
    // The last twelve lines of the log, not the first ones.
    EXPECT_NE(text.find("line3\n"), std::string::npos);
    EXPECT_NE(text.find("line14\n"), std::string::npos);
    EXPECT_EQ(text.find("line2\n"), std::string::npos);
}

TEST_F(BasisuRunning, RunPastItsTimeBoundIsKilledReapedAndTriedOnceMore)
{
    const auto folder = qvnio::utils::TempFolder::create();
    ASSERT_TRUE(folder);
    const BasisuRunner runner({"/bin/sh", std::chrono::milliseconds(200)});
    const auto start = std::chrono::steady_clock::now();
    const qvn::Result result = runner.run({"-c", "echo run >> runs.txt; exec sleep 20"}, *folder, 0);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(result.ok());
    EXPECT_EQ(result.messageText(), "killed after its time bound of 200 ms");
    EXPECT_LT(elapsed, std::chrono::seconds(5));
    EXPECT_TRUE(qvntest::noChildrenLeft());
    std::ifstream runs(folder->filePath("runs.txt"));
    const std::string text((std::istreambuf_iterator<char>(runs)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "run\nrun\n");
}

TEST_F(BasisuRunning, RunThatStallsOnceSucceedsOnItsSecondTry)
{
    const auto folder = qvnio::utils::TempFolder::create();
    ASSERT_TRUE(folder);
    const BasisuRunner runner({"/bin/sh", std::chrono::milliseconds(200)});
    const qvn::Result result =
        runner.run({"-c", "if [ -e first ]; then exit 0; fi; touch first; exec sleep 20"}, *folder, 0);
    EXPECT_TRUE(result.ok()) << result.messageText();
    EXPECT_TRUE(qvntest::noChildrenLeft());
}

TEST_F(BasisuRunning, TimeBoundGrowsWithLevelZero)
{
    EXPECT_EQ(basisuTimeBound(0), std::chrono::milliseconds(60000));
    EXPECT_EQ(basisuTimeBound(1000000), std::chrono::milliseconds(120000));
    EXPECT_EQ(basisuTimeBound(4000000), std::chrono::milliseconds(300000));
}

TEST_F(BasisuRunning, MissingProgramWarnsOncePerRunAndSpawnsNothing)
{
    const auto folder = qvnio::utils::TempFolder::create();
    ASSERT_TRUE(folder);
    const std::string plainFile = folder->filePath("plain.txt");
    qvnx::image::writeBytesToFile(plainFile, reinterpret_cast<const std::uint8_t*>("x"), 1);
    // Absent, a folder, a file that is not executable.
    for (const std::string& path : {std::string("/nonexistent/basisu"), folder->filePath(), plainFile}) {
        SCOPED_TRACE(path);
        warning.str("");
        const ScopedBasisuConfig config({path, std::nullopt});
        const BasisuRunner runner;
        EXPECT_FALSE(runner.available());
        EXPECT_FALSE(runner.run({"-version"}, *folder, 0).ok());
        EXPECT_FALSE(BasisuRunner().available());
        EXPECT_EQ(warning.str(), "WARNING: KTX2 encoder program not found: \"" + path + "\"\n");
    }
    EXPECT_FALSE(std::filesystem::exists(folder->filePath() + "/basisu.log"));
}

TEST_F(BasisuRunning, TheInstalledProgramIsTheDefault)
{
    EXPECT_EQ(basisuConfig().program, defaultBasisuProgram());
    const BasisuRunner runner;
    QVN_SKIP_WITHOUT_BASISU();
    const auto folder = qvnio::utils::TempFolder::create();
    ASSERT_TRUE(folder);
    std::string log;
    ASSERT_TRUE(runner.run({"-version"}, *folder, 0, &log).ok());
    EXPECT_NE(log.find("v1.16"), std::string::npos) << log;
}

TEST(BasisuArguments, VectorsForPresetsMipsNormalMapsAndThreads)
{
    const Args head = {"-ktx2", "-file", "in.png", "-output_file", "out.ktx2"};
    auto request = [](ImageEncoding encoding, int channels) {
        BasisuEncodeRequest r;
        r.encoding = encoding;
        r.channels = channels;
        return r;
    };
    struct Case {
        const char* label;
        BasisuEncodeRequest request;
        Args tail;
    };
    std::vector<Case> cases;
    cases.push_back({"ETC1S grey, one level",
                     request(ImageEncoding::kKtxEtc1s, 1),
                     {"-no_alpha", "-q", "128", "-comp_level", "2"}});
    {
        BasisuEncodeRequest r = request(ImageEncoding::kKtxEtc1s, 4);
        r.levelCount = 4;
        cases.push_back({"ETC1S RGBA with mips",
                         r,
                         {"-force_alpha", "-mipmap", "-mip_filter", "box", "-mip_slow", "-mip_clamp", "-mip_srgb", "-q",
                          "128", "-comp_level", "2"}});
        r.colorSpace = 0;
        r.channels = 2;
        r.quality = 255;
        r.speed = 5;
        cases.push_back({"ETC1S linear grey-alpha with mips",
                         r,
                         {"-linear", "-force_alpha", "-mipmap", "-mip_filter", "box", "-mip_slow", "-mip_clamp",
                          "-mip_linear", "-q", "255", "-comp_level", "5"}});
    }
    {
        BasisuEncodeRequest r = request(ImageEncoding::kKtxEtc1s, 3);
        r.levelCount = 2;
        r.textureType = kExportTextureTypeNormal;
        cases.push_back({"ETC1S normal map with mips",
                         r,
                         {"-no_alpha", "-normal_map", "-mipmap", "-mip_filter", "box", "-mip_slow", "-mip_clamp",
                          "-mip_srgb", "-q", "128", "-comp_level", "2"}});
        r.encoding = ImageEncoding::kKtxUastc;
        cases.push_back({"UASTC normal map",
                         r,
                         {"-no_alpha", "-normal_map", "-uastc", "-uastc_level", "2", "-ktx2_no_zstandard", "-q", "128",
                          "-comp_level", "2"}});
    }
    const std::pair<const char*, Args> presets[] = {
        {"default", {"-uastc_level", "2"}},
        {"anything else", {"-uastc_level", "2"}},
        {"high", {"-uastc_level", "4"}},
        {"balanced", {"-uastc_level", "2", "-uastc_rdo_l", "1", "-uastc_rdo_m"}},
        {"compressed", {"-uastc_level", "4", "-uastc_rdo_l", "4", "-uastc_rdo_d", "65536", "-uastc_rdo_m"}},
        {"high+compressed", {"-uastc_level", "4", "-uastc_rdo_l", "0.25", "-uastc_rdo_d", "65536", "-uastc_rdo_m"}},
    };
    for (const auto& [preset, levelArgs] : presets) {
        BasisuEncodeRequest r = request(ImageEncoding::kKtxUastc, 4);
        r.uastcPreset = preset;
        r.levelCount = 9; // UASTC levels are separate runs: no mip switches
        Args tail = {"-force_alpha", "-uastc"};
        tail.insert(tail.end(), levelArgs.begin(), levelArgs.end());
        tail.insert(tail.end(), {"-ktx2_no_zstandard", "-q", "128", "-comp_level", "2"});
        cases.push_back({preset, r, tail});
    }
    {
        BasisuEncodeRequest r = request(ImageEncoding::kKtxUastc, 3);
        r.singleThread = true;
        r.maxThreads = 3;
        cases.push_back({"single thread wins over the limit",
                         r,
                         {"-no_alpha", "-uastc", "-uastc_level", "2", "-ktx2_no_zstandard", "-q", "128", "-comp_level",
                          "2", "-no_multithreading"}});
        r.singleThread = false;
        cases.push_back({"thread limit",
                         r,
                         {"-no_alpha", "-uastc", "-uastc_level", "2", "-ktx2_no_zstandard", "-q", "128", "-comp_level",
                          "2", "-max_threads", "3"}});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Args expected = head;
        expected.insert(expected.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(basisuEncodeArguments(c.request), expected);
    }
    EXPECT_EQ(basisuUnpackArguments(true, 0),
              (Args{"-unpack", "-no_ktx", "-format_only", "6", "-file", "in.ktx2", "-no_multithreading"}));
}

TEST(BasisuArguments, SingleThreadInsideAParallelRegionAndTheThreadSetting)
{
    EXPECT_FALSE(basisuSingleThreaded(false));
    EXPECT_TRUE(basisuSingleThreaded(true));
    int insideTeam = -1;
    int teamSize = 0;
#pragma omp parallel num_threads(2)
    {
#pragma omp master
        {
            teamSize = omp_get_num_threads();
            insideTeam = basisuSingleThreaded(false) ? 1 : 0;
        }
    }
    if (teamSize > 1) {
        EXPECT_EQ(insideTeam, 1);
    }

    auto& threads = qvnx::settings::systemSettings().maxConcurrentThreads.value;
    const auto saved = threads;
    threads = 6;
    EXPECT_EQ(basisuMaxThreads(), 6);
    threads = saved;
}

TEST(BasisuArguments, RunsGoInEvenRoundsThatShareTheCores)
{
    struct Case {
        int tasks, threads, together, share;
    };
    const Case cases[] = {
        {1, 8, 1, 8},  {2, 8, 2, 4},  {3, 8, 3, 3}, // 8 / 3 rounds to 3
        {5, 8, 5, 2},  {8, 8, 8, 1},  {9, 8, 5, 2}, // two rounds of five and four, not eight and a lone one
        {12, 8, 6, 1}, {16, 8, 8, 1}, {17, 8, 6, 1}, {4, 1, 1, 1}, {2, 0, 1, 1}, {0, 8, 1, 8},
    };
    for (const Case& c : cases) {
        const BasisuConcurrency got = basisuConcurrency(c.tasks, c.threads);
        EXPECT_EQ(got.together, c.together) << c.tasks << " runs on " << c.threads;
        EXPECT_EQ(got.share, c.share) << c.tasks << " runs on " << c.threads;
    }
}

TEST(BasisuArguments, Etc1sBlocksCountEveryLevelAndTheAlphaSlices)
{
    struct Case {
        std::uint64_t width, height;
        int channels, levelCount;
        std::uint64_t blocks;
        bool dependsOnThreads;
    };
    const Case cases[] = {
        {512, 512, 3, 10, 21847, false},    // 16384 + 4096 + ... + 4 + 1 + 1 + 1
        {512, 512, 4, 10, 43694, false},    // alpha: a second slice per level
        {512, 512, 2, 10, 43694, false},    // grey and alpha too
        {5, 5, 1, 1, 4, false},             // partial blocks count whole
        {5, 5, 1, 3, 6, false},             // 5 x 5, 2 x 2, 1 x 1
        {8, 2, 3, 4, 5, false},             // 8 x 2, 4 x 1, 2 x 1, 1 x 1
        {1024, 1024, 4, 11, 174766, false}, // the largest usual size that keeps its threads
        {2048, 1536, 3, 1, 196608, false},  // at the bound
        {2048, 1540, 3, 1, 197120, true},   // one row of blocks more
        {2048, 2048, 3, 1, 262144, true},   // where basisu may split its codebooks
        {1024, 1024, 4, 1, 131072, false},  // one level
        {2048, 2048, 3, 12, 349527, true},
        {0, 512, 3, 1, 0, true},               // size not known
        {65536, 65536, 3, 17, 357913943, true} // no overflow
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + ", " + std::to_string(c.channels) +
                     " channels, " + std::to_string(c.levelCount) + " levels");
        BasisuEncodeRequest request;
        request.encoding = ImageEncoding::kKtxEtc1s;
        request.width = c.width;
        request.height = c.height;
        request.channels = c.channels;
        request.levelCount = c.levelCount;
        EXPECT_EQ(basisuEtc1sBlockCount(request), c.blocks);
        EXPECT_EQ(basisuOutputDependsOnThreads(request), c.dependsOnThreads);
        // UASTC codes every block alone, at any size.
        request.encoding = ImageEncoding::kKtxUastc;
        EXPECT_FALSE(basisuOutputDependsOnThreads(request));
    }
}

TEST(BasisuArguments, RunsWhoseBytesDependOnTheThreadCountKeepToOneThread)
{
    BasisuThreadPlan plan;
    plan.share = 3;
    struct Case {
        ImageEncoding encoding;
        const char* preset;
        std::uint64_t side;
        bool ktxSingleThread;
        bool dependsOnThreads;
        bool singleThread;
        int maxThreads;
    };
    const Case cases[] = {
        {ImageEncoding::kKtxEtc1s, "default", 0, false, true, true, 0},      // size not known
        {ImageEncoding::kKtxEtc1s, "default", 4096, false, true, true, 0},   // above the bound
        {ImageEncoding::kKtxEtc1s, "default", 1024, false, false, false, 3}, // below it
        {ImageEncoding::kKtxEtc1s, "default", 1024, true, false, true, 3},   // the option always holds
        {ImageEncoding::kKtxUastc, "default", 4096, false, false, false, 3},
        {ImageEncoding::kKtxUastc, "high", 0, false, false, false, 3},
        // The rate-distortion pass runs on one thread by its own switch.
        {ImageEncoding::kKtxUastc, "balanced", 4096, false, false, false, 3},
        {ImageEncoding::kKtxUastc, "compressed", 0, false, false, false, 3},
        {ImageEncoding::kKtxUastc, "high+compressed", 64, false, false, false, 3},
        {ImageEncoding::kKtxUastc, "default", 64, true, false, true, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.preset) + (c.encoding == ImageEncoding::kKtxEtc1s ? " etc1s " : " uastc ") +
                     std::to_string(c.side));
        BasisuEncodeRequest request;
        request.encoding = c.encoding;
        request.uastcPreset = c.preset;
        request.width = request.height = c.side;
        request.channels = 3;
        request.levelCount =
            c.encoding == ImageEncoding::kKtxEtc1s && c.side > 0 ? static_cast<int>(std::bit_width(c.side)) : 1;
        EXPECT_EQ(basisuOutputDependsOnThreads(request), c.dependsOnThreads);
        chooseBasisuThreads(request, c.ktxSingleThread, plan);
        EXPECT_EQ(request.singleThread, c.singleThread);
        EXPECT_EQ(request.maxThreads, c.maxThreads);
        // Without a plan too, whatever the configured limit.
        BasisuEncodeRequest unplanned = request;
        chooseBasisuThreads(unplanned, c.ktxSingleThread, std::nullopt);
        if (c.dependsOnThreads) {
            EXPECT_TRUE(unplanned.singleThread);
        }
    }

    // A share of one runs without threads; without a plan the run decides for itself.
    BasisuEncodeRequest alone;
    alone.encoding = ImageEncoding::kKtxUastc;
    plan.share = 1;
    chooseBasisuThreads(alone, false, plan);
    EXPECT_TRUE(alone.singleThread);
    BasisuEncodeRequest unplanned;
    unplanned.encoding = ImageEncoding::kKtxUastc;
    chooseBasisuThreads(unplanned, false, std::nullopt);
    EXPECT_FALSE(unplanned.singleThread);
    EXPECT_EQ(unplanned.maxThreads, basisuMaxThreads());
}

class KtxSettingWarnings : public LogCapture {};

TEST_F(KtxSettingWarnings, InvalidQualityAndSpeedAreResetWithAWarning)
{
    struct Case {
        int quality;
        int speed;
        int quality2;
        int speed2;
        std::string warning;
    };
    const std::string q = "WARNING: Setting for KTX compression quality is invalid, reset to ";
    const std::string s = "WARNING: Setting for KTX compression speed is invalid, reset to ";
    const Case cases[] = {
        {-5, 2, 128, 2, q + "128.\n"},
        {300, 2, 255, 2, q + "255.\n"},
        {128, 9, 128, 5, s + "5.\n"},
        {128, -1, 128, 2, s + "2.\n"},
        {0, 0, 128, 0, ""},
        {1, 5, 1, 5, ""},
        {255, 3, 255, 3, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.quality) + "/" + std::to_string(c.speed));
        warning.str("");
        EXPECT_EQ(ktxQualityArgument(c.quality), c.quality2);
        EXPECT_EQ(ktxSpeedArgument(c.speed), c.speed2);
        EXPECT_EQ(warning.str(), c.warning);
    }
    // Quality 0 asks for the library default: the same vector as 128.
    BasisuEncodeRequest zero;
    zero.quality = ktxQualityArgument(0);
    BasisuEncodeRequest standard;
    standard.quality = 128;
    EXPECT_EQ(basisuEncodeArguments(zero), basisuEncodeArguments(standard));
}

namespace {

std::string fileText(const std::filesystem::path& path)
{
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::size_t keepalives(const std::string& channel)
{
    std::size_t count = 0;
    for (std::size_t at = channel.find("keepalive\n"); at != std::string::npos;
         at = channel.find("keepalive\n", at + 1))
        ++count;
    return count;
}

} // namespace

// A long encoder run is a step that reports: while it waits on the program, the open progress
// run hears of it, so its keepalive goes on (here at a shortened interval of 100 ms).
TEST_F(BasisuRunning, AWaitOnTheProgramKeepsTheProgressRunAlive)
{
    const auto folder = qvnio::utils::TempFolder::create();
    ASSERT_TRUE(folder);
    const std::filesystem::path channel = folder->filePath("progress.txt");
    setProgressStreamByName(channel.string());
    {
        qvnx::ProgressListenerWrapper run(nullptr);
        run.setKeepaliveInterval(100);
        const BasisuRunner runner({"/bin/sh", std::chrono::seconds(20)});
        ASSERT_TRUE(runner.run({"-c", "exec sleep 1.6"}, *folder, 0).ok());
    }
    setProgressStreamByName("none");
    // A heartbeat every 500 ms of the wait: one keepalive each, as each comes after more than
    // 100 ms without a line.
    EXPECT_GE(keepalives(fileText(channel)), 2u) << fileText(channel);
}
