#include "core/Progress.h"
#include "core/Log.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

using std::chrono::milliseconds;
using TimePoint = std::chrono::steady_clock::time_point;

std::string bar(const std::string& percent, int cells)
{
    return "\r" + percent + "% [" + std::string(cells, 'x') + std::string(40 - cells, '_') + "]";
}

// Captures the info stream and sends the progress channel to a private file.
class ProgressTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qvn::resetLogState();
        qvn::setInfoStream(info);
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        sinkPath = std::filesystem::path(::testing::TempDir()) /
                   ("qvn_progress_" + std::to_string(getpid()) + "_" + test->name() + ".txt");
        setProgressStreamByName(sinkPath.string());
    }
    void TearDown() override
    {
        qvn::resetLogState();
        std::filesystem::remove(sinkPath);
    }

    std::string channel() const
    {
        std::ifstream in(sinkPath, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // A clock the test moves by hand.
    qvnx::ProgressListenerWrapper::Clock fakeClock()
    {
        return [this] { return now; };
    }

    std::ostringstream info;
    std::filesystem::path sinkPath;
    TimePoint now{};
};

} // namespace

TEST_F(ProgressTest, ChannelLines)
{
    progressExecute("import");
    progressClocked(12.345678);
    progressUpdate(16);
    progressKeepalive();
    progressClocked(0.00001);
    EXPECT_EQ(channel(), "execute \"import\"\nclocked \"12.3457\"\nupdate \"16\"\nkeepalive\nclocked \"1e-05\"\n");
}

TEST_F(ProgressTest, ConsoleBarDrawsOnlyNewWholePercents)
{
    qvnx::ConsoleProgressBar console;
    console.begin(0, 100, "Remeshing");
    EXPECT_EQ(console.progress(0.5), 0.0);
    EXPECT_EQ(info.str(), "") << "a 0% bar is never drawn";

    EXPECT_EQ(console.progress(33.7), 33.0);
    EXPECT_EQ(info.str(), bar(" 33", 13));
    EXPECT_EQ(console.progress(33.9), 33.0);
    EXPECT_EQ(info.str(), bar(" 33", 13));

    // A full bar ends its line, so that a message after it starts a line of its own.
    info.str("");
    console.progress(150);
    console.progress(-5);
    EXPECT_EQ(info.str(), bar("100", 40) + "\n" + bar("  0", 0));

    info.str("");
    console.finish();
    EXPECT_EQ(info.str(), "\r100% [" + std::string(40, 'x') + "]\n");
}

TEST_F(ProgressTest, ConsoleBarNeverLeavesItsLineOpen)
{
    const std::string full = "\r100% [" + std::string(40, 'x') + "]\n";
    {
        // A bar that reached 100% is not drawn a second time by finish.
        qvnx::ConsoleProgressBar console;
        console.begin(0, 100, "");
        console.progress(100);
        console.finish();
        EXPECT_EQ(info.str(), full);
        // After a new range, finish draws the full bar again.
        info.str("");
        console.begin(0, 100, "");
        console.finish();
        EXPECT_EQ(info.str(), full);
        info.str("");
    }
    EXPECT_EQ(info.str(), "") << "a closed line is left alone";
    {
        // A bar left part-way ends its line when it goes.
        qvnx::ConsoleProgressBar console;
        console.begin(0, 100, "");
        console.progress(40);
    }
    EXPECT_EQ(info.str(), bar(" 40", 16) + "\n");
}

TEST_F(ProgressTest, AMessageWrittenWhileTheBarIsOpenStartsALineOfItsOwn)
{
    // Warnings and the bar share standard output by default.
    qvn::setWarningStream(info);
    qvn::setErrorStream(info);
    qvnx::ConsoleProgressBar console;
    console.begin(0, 100, "");
    console.progress(40);
    warningStream(2) << "first" << std::endl;
    errorStream(1) << "second" << std::endl;
    console.progress(60);
    console.finish();
    EXPECT_EQ(info.str(), bar(" 40", 16) + "\nWARNING: first\nERROR: second\n" + bar(" 60", 24) + "\r100% [" +
                              std::string(40, 'x') + "]\n");
}

TEST_F(ProgressTest, ConsoleBarStagesMapIntoTheWholeRange)
{
    qvnx::ConsoleProgressBar console;
    console.beginStage(1, 4, "Baking");
    EXPECT_EQ(console.progress(50), 37.0);
    EXPECT_EQ(info.str(), bar(" 37", 15));

    // An empty range and a value that is not a number draw nothing and do not crash.
    info.str("");
    console.begin(5, 5, "");
    console.progress(5);
    console.progress(std::nan(""));
    EXPECT_EQ(info.str(), "");
}

TEST_F(ProgressTest, ConsoleBarIsSilentAboveTheVerbosity)
{
    qvn::setVerbosity(2);
    qvnx::ConsoleProgressBar console;
    console.begin(0, 100, "");
    console.progress(50);
    console.finish();
    EXPECT_EQ(info.str(), "");
}

TEST_F(ProgressTest, WrapperMapsStageRangesToOverallPercent)
{
    qvnx::ProgressListenerWrapper wrapper(nullptr, fakeClock());
    wrapper.setStageRange(33, 1);
    EXPECT_EQ(wrapper.progress(50), 16.0);
    EXPECT_EQ(wrapper.progress(50.5), 16.0);
    EXPECT_EQ(channel(), "update \"16\"\n");

    // The next phase first closes the previous one at its high end.
    wrapper.setStageRange(66, 1);
    wrapper.progress(50);
    EXPECT_EQ(channel(), "update \"16\"\nupdate \"33\"\nupdate \"49\"\n");

    // emitUpdate writes only above the last percent written, which it becomes: the percent
    // never goes back.
    wrapper.emitUpdate(40);
    wrapper.emitUpdate(100);
    wrapper.progress(60);
    EXPECT_EQ(channel(), "update \"16\"\nupdate \"33\"\nupdate \"49\"\nupdate \"100\"\n");
}

TEST_F(ProgressTest, PhasesOfARunMapIntoItsRangeAndNeverGoBack)
{
    qvnx::ConsoleProgressBar console;
    qvnx::ProgressListenerWrapper run(&console, fakeClock());
    run.setStageRange(20, 1);
    {
        // A driver's own wrapper over the run's: its 0 to 100 is the run's 0 to 20, and its
        // steps report to the console bar under the run.
        qvnx::ProgressListenerWrapper phase(&run, fakeClock());
        EXPECT_EQ(phase.innerListener(), &console);
        phase.begin(0, 100, "");
        phase.setStageRange(50, 1);
        phase.progress(50); // 25 of the phase
        phase.emitUpdate(100);
    }
    run.setStageRange(30, 1);
    {
        qvnx::ProgressListenerWrapper phase(&run, fakeClock());
        phase.begin(0, 100, "");
        phase.setStageRange(100, 1);
        phase.progress(0);
        phase.progress(60);
        phase.emitUpdate(100);
    }
    // A phase whose percents lie below what the run wrote adds nothing.
    run.setStageRange(25, 1);
    {
        qvnx::ProgressListenerWrapper phase(&run, fakeClock());
        phase.begin(0, 100, "");
        phase.setStageRange(100, 1);
        phase.progress(50);
    }
    run.setStageRange(100, 1);
    run.emitUpdate(100);
    EXPECT_EQ(channel(), "update \"5\"\nupdate \"20\"\nupdate \"26\"\nupdate \"30\"\nupdate \"100\"\n");
}

TEST_F(ProgressTest, AHeartbeatKeepsTheOpenRunAliveFromAnyThread)
{
    // Without an open run a heartbeat writes nothing.
    qvnx::progressHeartbeat();
    qvnx::ProgressListenerWrapper run(nullptr, fakeClock());
    qvnx::ProgressListenerWrapper phase(&run, fakeClock());
    // A phase's interval is its run's.
    phase.setKeepaliveInterval(50);
    now += milliseconds(40);
    std::thread([] { qvnx::progressHeartbeat(); }).join();
    EXPECT_EQ(channel(), "");
    now += milliseconds(20);
    std::thread([] { qvnx::progressHeartbeat(); }).join();
    EXPECT_EQ(channel(), "keepalive\n");
    // The keepalive restarted the interval.
    now += milliseconds(40);
    qvnx::progressHeartbeat();
    EXPECT_EQ(channel(), "keepalive\n");
}

TEST_F(ProgressTest, WrapperSecondStageRunFillsTheUpperHalf)
{
    qvnx::ProgressListenerWrapper wrapper(nullptr, fakeClock());
    wrapper.setStageRange(100, 2);
    for (double x : {0.0, 50.0, 100.0})
        wrapper.progress(x);
    EXPECT_EQ(channel(), "update \"25\"\nupdate \"50\"\n");
    EXPECT_EQ(wrapper.progress(0), 50.0);
    EXPECT_EQ(wrapper.progress(50), 75.0);
    EXPECT_EQ(wrapper.progress(100), 100.0);
    // A third run stays in the last stage.
    EXPECT_EQ(wrapper.progress(10), 55.0);
    EXPECT_EQ(channel(), "update \"25\"\nupdate \"50\"\nupdate \"75\"\nupdate \"100\"\n");
}

TEST_F(ProgressTest, WrapperForwardsToTheInnerListenerAndUsesItsValue)
{
    qvnx::ConsoleProgressBar console;
    qvnx::ProgressListenerWrapper wrapper(&console, fakeClock());
    wrapper.setStageRange(100, 1);
    wrapper.begin(0, 100, "Remeshing");
    // The bar shows 33, so the wrapper maps 33, not 33.7.
    EXPECT_EQ(wrapper.progress(33.7), 33.0);
    wrapper.finish();
    EXPECT_EQ(info.str(), bar(" 33", 13) + "\r100% [" + std::string(40, 'x') + "]\n");
    EXPECT_EQ(channel(), "update \"33\"\n");
}

TEST_F(ProgressTest, WrapperKeepaliveAfterMoreThanTenSeconds)
{
    qvnx::ProgressListenerWrapper wrapper(nullptr, fakeClock());
    now += milliseconds(10500);
    wrapper.progress(0);
    now += milliseconds(10500);
    wrapper.begin(0, 100, "");
    EXPECT_EQ(channel(), "keepalive\nkeepalive\n");

    now += milliseconds(10000);
    wrapper.progress(0);
    wrapper.finish();
    EXPECT_EQ(channel(), "keepalive\nkeepalive\n");

    // An update line also restarts the interval.
    wrapper.setStageRange(100, 1);
    now += milliseconds(9000);
    wrapper.progress(10);
    now += milliseconds(9000);
    wrapper.progress(10);
    EXPECT_EQ(channel(), "keepalive\nkeepalive\nupdate \"10\"\n");
}

TEST_F(ProgressTest, NoneSinkWritesNothing)
{
    qvn::resetLogState();
    qvn::setInfoStream(info);
    setProgressStreamByName("none");
    qvnx::ProgressListenerWrapper wrapper(nullptr, fakeClock());
    wrapper.setStageRange(100, 1);
    wrapper.progress(50);
    now += milliseconds(20000);
    wrapper.progress(50);
    progressExecute("import");
    EXPECT_EQ(info.str(), "");
    EXPECT_EQ(channel(), "");
}

TEST_F(ProgressTest, UpdateFuncForwardsAndIgnoresNull)
{
    qvnx::ProgressBarUpdateFunc none(nullptr);
    none.update(50);

    qvnx::ConsoleProgressBar console;
    console.begin(0, 100, "");
    qvnx::ProgressBarUpdateFunc forward(&console);
    qvn::CommonProgressUpdate& callback = forward;
    callback.update(50);
    EXPECT_EQ(info.str(), bar(" 50", 20));
}
