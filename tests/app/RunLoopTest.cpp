// The run wrapper and the run stage with fake commands.
#include "app/AssetStack.h"
#include "app/Pipeline.h"
#include "app/Program.h"
#include "asset/Asset.h"
#include "config/json/Json.h"
#include "core/FreeCores.h"
#include "core/ProcessFacts.h"
#include "tests/app/LogCapture.h"
#include "tests/core/TestFolder.h"

#include <gtest/gtest.h>

#include <omp.h>

#include <cstdlib>
#include <functional>
#include <new>
#include <stdexcept>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A command that runs the given action.
class FakeCommand : public qvnx::AnyAssetCommand {
public:
    // The action decides the outcome: it may return a result or throw, which lets one class stand
    // for a command that succeeds, fails or breaks off.
    FakeCommand(std::string name, std::function<qvn::Result()> action)
        : name_(std::move(name)), action_(std::move(action))
    {
    }
    std::string name() const override { return name_; }
    qvn::Result execute(qvn::Metrics& metrics) override
    {
        // Counted before the action, so a call that ends in an exception is counted too.
        ++runs;
        metrics.setString("ran", "yes");
        return action_();
    }
    // Tests keep a shared pointer to the command and read this after the run; 0 proves that
    // execute was not reached.
    int runs = 0;

private:
    std::string name_;
    std::function<qvn::Result()> action_;
};

// A command that refuses every top asset.
class RefusingCommand : public FakeCommand {
public:
    RefusingCommand() : FakeCommand("n", [] { return qvn::Result(); }) {}
    // Overrides the acceptance of any asset that the base class is there for. The reason is handed
    // back through the parameter and ends up in the error line.
    bool checkCompatibility(const qvnx::Asset&, std::string& reason) override
    {
        reason = std::string("r"); // from the literal itself, gcc 12 at -O3 warns (falsely) of overlapping copies
        return false;
    }
};

// A command that keeps the default compatibility test.
class TrianglesOnlyCommand : public qvnx::VRAXCommand {
public:
    // Derives from VRAXCommand directly, because FakeCommand's base would replace the
    // compatibility test that is to be checked.
    std::string name() const override { return "triangles"; }
    qvn::Result execute(qvn::Metrics&) override { return {}; }
};

std::shared_ptr<FakeCommand> succeeding(const std::string& name)
{
    return std::make_shared<FakeCommand>(name, [] { return qvn::Result(); });
}

class RunLoopTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed assertion in SetUp keeps the test body from running, so nothing is written to a
        // path without a folder.
        ASSERT_FALSE(dir.empty());
        // This node becomes the last entry of the metrics file, after those of the commands.
        root.setType("global");
        root.setString("version", "v-test");
        // Each test its own progress file; the sink keeps it open until the process ends.
        setProgressStreamByName((dir / "progress.txt").string());
    }
    void TearDown() override { qvnx::clearAssetStack(); }

    std::string progress() { return qvntest::readFile(dir / "progress.txt"); }

    // Takes the pipeline by value so that a test can write it as a braced list. The clock starts
    // here, which limits the total time to this run.
    int run(qvnx::CommandPipeline pipeline, const std::string& metricsValue = "")
    {
        return qvnx::runPipeline(pipeline, root, metricsValue, std::chrono::steady_clock::now());
    }

    qvntest::ScratchFolder scratch{"qvn-run-loop-test"};
    // Refers into scratch, so it must stay declared after it: members are initialised in the order
    // of their declaration.
    const fs::path& dir = scratch.path();
    qvntest::LogCapture log;
    qvn::Metrics root = qvn::Metrics::create();
};

} // namespace

TEST_F(RunLoopTest, SuccessfulRunWritesProgressAndMetrics)
{
    const std::string metricsPath = (dir / "m.json").string();
    EXPECT_EQ(run({succeeding("a"), succeeding("b")}, metricsPath), 0);
    EXPECT_EQ(log.err.str(), "");
    // A successful run ends with one empty line on the info stream.
    EXPECT_EQ(log.info.str(), "\n");

    const std::string lines = progress();
    // The first 12 characters are the execute line with its newline and the next 9 the start of
    // the clocked line, 21 together. The comparison stops before the measured time, which differs
    // from run to run.
    EXPECT_EQ(lines.substr(0, 21), "execute \"a\"\nclocked \"");
    EXPECT_NE(lines.find("\"\nexecute \"b\"\nclocked \""), std::string::npos) << lines;

    const qvnio::json::Value metrics = qvnio::json::parse(qvntest::readFile(metricsPath));
    // The file name without its extension serves as the ID.
    EXPECT_EQ(metrics.at("ID"), "m");
    const qvnio::json::Value& results = metrics.at("results");
    // One node for each of the two commands plus the global one. The indexing below depends on
    // this size.
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results.at(0).at("type"), "a");
    EXPECT_EQ(results.at(0).at("ran"), "yes");
    EXPECT_TRUE(results.at(0).contains("t"));
    EXPECT_TRUE(results.at(0).contains("peakMemory"));
    EXPECT_EQ(results.at(1).at("type"), "b");
    EXPECT_EQ(results.at(2).at("type"), "global");
    for (const char* key : {"version", "t", "peakMemory", "ompMaxThreads"})
        EXPECT_TRUE(results.at(2).contains(key)) << key;
}

// Puts a command that fails between two that succeed. A returned code 1 ends the run with exit
// code 2 and a returned code 4 with 1, as do the exceptions. Exceptions also print the closing
// empty line, which returned failures don't.
TEST_F(RunLoopTest, FirstFailureStopsTheRun)
{
    const struct {
        const char* label;
        std::function<qvn::Result()> action;
        int exitCode;
        const char* error;
        bool closingLine;
    } cases[] = {
        {"code 1", [] { return qvn::Result(1, "bad input"); }, 2, "ERROR: bad input\n", false},
        {"code 4 without message", [] { return qvn::Result(4); }, 1, "ERROR: An unknown error occured.\n", false},
        {"bad_alloc", []() -> qvn::Result { throw std::bad_alloc(); }, 1, "ERROR: Not enough memory.\n", true},
        {"runtime_error", []() -> qvn::Result { throw std::runtime_error("x"); }, 1,
         "ERROR: Error occured when executing command pipeline: x\n", true},
        {"other exception", []() -> qvn::Result { throw 7; }, 1,
         "ERROR: Unknown error occured when executing command pipeline.\n", true},
    };
    for (const auto& c : cases) {
        // The log is shared by the rows, so the text of the last one has to go before exact
        // comparison.
        log.err.str("");
        log.info.str("");
        // Put on the stack to show that a failed run clears it as well.
        qvnx::assetStack.push_back(std::make_shared<qvnx::Asset>());
        // Kept outside the pipeline so that its counter can be read when the run is over.
        auto later = succeeding("c");
        const std::string metricsPath = (dir / "never.json").string();
        EXPECT_EQ(run({succeeding("a"), std::make_shared<FakeCommand>("b", c.action), later}, metricsPath), c.exitCode)
            << c.label;
        EXPECT_EQ(log.err.str(), c.error) << c.label;
        EXPECT_EQ(log.info.str(), c.closingLine ? "\n" : "") << c.label;
        EXPECT_EQ(later->runs, 0) << c.label;
        EXPECT_TRUE(qvnx::assetStack.empty()) << c.label;
        EXPECT_FALSE(fs::exists(metricsPath)) << c.label;
    }
    // No "clocked" line for the failing command.
    const std::string lines = progress();
    // The progress file collects the rows one after another. In it the failing command's line is
    // followed at once by the first line of the next row.
    EXPECT_NE(lines.find("execute \"b\"\nexecute \"a\""), std::string::npos) << lines;
    EXPECT_EQ(lines.find("execute \"b\"\nclocked"), std::string::npos) << lines;
}

TEST_F(RunLoopTest, IncompatibleCommandFailsWithCodeOne)
{
    // The compatibility test needs a top asset, so without this line the command would simply run.
    qvnx::assetStack.push_back(std::make_shared<qvnx::Asset>());
    auto refusing = std::make_shared<RefusingCommand>();
    EXPECT_EQ(run({refusing}), 2);
    // The first line comes from the compatibility test. The refusal itself carries no message, so
    // the run adds its general text for a failure without one.
    EXPECT_EQ(log.err.str(), "ERROR: 'n' is incompatible with the current top asset. Reason: 'r'\n"
                             "ERROR: An unknown error occured.\n");
    EXPECT_EQ(refusing->runs, 0);
    // Compatibility is tested before the progress line is written, so a refused command leaves no
    // trace there.
    EXPECT_EQ(progress(), "");

    // With an empty asset stack every command counts as compatible.
    auto alone = std::make_shared<RefusingCommand>();
    // The stack is empty here because the failed run above cleared it; the test does not do so
    // itself.
    EXPECT_EQ(run({alone}), 0);
    EXPECT_EQ(alone->runs, 1);
}

// Calls runCommand directly with a list of its own. The failing command has already set a value in
// its metrics when it returns, and its node must still be left out.
TEST_F(RunLoopTest, FailingCommandLeavesNoNode)
{
    qvn::MetricsList list = qvn::MetricsList::create();
    FakeCommand failing("b", [] { return qvn::Result::failure("no"); });
    // The command gets a plain pointer, so the list has to outlive its use.
    failing.metricsList = &list;
    EXPECT_EQ(qvnx::runCommand(failing).code(), 4);
    FakeCommand passing("a", [] { return qvn::Result(); });
    passing.metricsList = &list;
    EXPECT_TRUE(qvnx::runCommand(passing).ok());
    const fs::path path = dir / "list.json";
    ASSERT_TRUE(list.writeJson(path.string(), "x"));
    const qvnio::json::Value results = qvnio::json::parse(qvntest::readFile(path)).at("results");
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results.at(0).at("type"), "a");
}

TEST_F(RunLoopTest, DefaultCompatibilityNeedsTriangleMeshes)
{
    qvnx::Asset asset;
    asset.meshes.push_back(std::make_shared<qvnx::Mesh>());
    TrianglesOnlyCommand command;
    std::string reason;
    EXPECT_TRUE(command.checkCompatibility(asset, reason));
    // The first mesh is still fine, so the refusal shows that one mesh of another kind among
    // several is enough.
    asset.meshes.push_back(std::make_shared<qvnx::Mesh>());
    asset.meshes.back()->primitiveKind = 1;
    EXPECT_FALSE(command.checkCompatibility(asset, reason));
    EXPECT_EQ(reason, "Only supports triangle meshes.");
}

// The worker count each command sees is the one in force when the run starts (the setting's,
// or the default: the cores the process may run on, whatever the machine's load), and the
// metrics file reports that count.
TEST_F(RunLoopTest, CommandsRunOnTheThreadCountInForce)
{
    // The thread count belongs to the whole process. It is remembered here and put back on the
    // last line, so that later tests run as before.
    const int maximum = omp_get_max_threads();
    std::vector<int> seen;
    const auto recording = [&seen] {
        return std::make_shared<FakeCommand>("t", [&seen] {
            seen.push_back(omp_get_max_threads());
            return qvn::Result();
        });
    };
    const std::string metricsPath = (dir / "m.json").string();
    const auto reported = [&metricsPath] {
        const qvnio::json::Value metrics = qvnio::json::parse(qvntest::readFile(metricsPath));
        // With two commands in the pipeline the global node is at index 2.
        return metrics.at("results").at(2).at("ompMaxThreads").get<int>();
    };
    qvn::setThreadCount(3);
    EXPECT_EQ(run({recording(), recording()}, metricsPath), 0);
    EXPECT_EQ(seen, (std::vector<int>{3, 3}));
    EXPECT_EQ(reported(), 3);

    // That variable sets the count for the OpenMP runtime, so the default is checked just when it
    // is absent.
    if (std::getenv("OMP_NUM_THREADS") == nullptr) {
        qvn::applyDefaultThreadCount();
        // The two entries of the first run would otherwise still be at the front of the list.
        seen.clear();
        EXPECT_EQ(run({recording(), recording()}, metricsPath), 0);
        const int threads = qvn::defaultThreadCount();
        EXPECT_EQ(seen, (std::vector<int>{threads, threads}));
        EXPECT_EQ(reported(), threads);
    }
    qvn::setThreadCount(maximum);
}

TEST(MetricsTargetTest, Table)
{
    const struct {
        const char* value;
        const char* path;
        const char* id;
    } cases[] = {
        {"run42", "metrics_run42.json", "run42"},
        {"out/run7.json", "out/run7.json", "run7"},
        {"x.JSON", "metrics_x.JSON.json", "x.JSON"},
        {"qvn_metrics.json", "qvn_metrics.json", "qvn_metrics"},
        {"a.b.json", "a.b.json", "a.b"},
    };
    for (const auto& c : cases) {
        const qvnx::MetricsTarget target = qvnx::metricsTarget(c.value);
        EXPECT_EQ(target.path, c.path) << c.value;
        EXPECT_EQ(target.id, c.id) << c.value;
    }
}
