// The program run as a process: read_config, system_config and write_config end to end, write
// failures and the metrics file.
#include "tests/app/CliRunner.h"

#include "config/json/Json.h"
#include "core/FreeCores.h"
#include "tests/support/TestPaths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace fs = std::filesystem;
using qvntest::linesOf;
using qvntest::readFile;
using qvntest::runQvne;
using qvntest::writeFile;

namespace {

// Starts the program as a separate process in a scratch folder and checks its exit code, both
// output streams and the files it leaves. A test writes its configuration files into the folder,
// passes their names relative to it and reads the results back from there. Settings reach the
// program through arguments, files and the inherited environment, so the last test has to restore
// the variables it changes. Errors are expected on the error stream with exit code 1, and
// configuration errors must stop the run before a command has had an effect.
constexpr const char* kGlbConfig = R"({"export":[{"format":{"glb":{}}}]})";

// An environment variable as it was, put back at the end of scope.
class SavedVariable {
public:
    // Keeps the name as a bare pointer, so it must outlive the object; string literals do. The
    // value is copied, because a later setenv may invalidate what getenv returned.
    explicit SavedVariable(const char* name) : name_(name)
    {
        if (const char* value = std::getenv(name))
            value_ = value;
    }
    ~SavedVariable()
    {
        // An unset variable is kept apart from an empty one: without a stored value the name is
        // removed again rather than set to an empty text.
        if (value_)
            setenv(name_, value_->c_str(), 1);
        else
            unsetenv(name_);
    }
    // A copy would restore the variable a second time, at the end of its own scope.
    SavedVariable(const SavedVariable&) = delete;
    SavedVariable& operator=(const SavedVariable&) = delete;

private:
    const char* name_;
    std::optional<std::string> value_;
};
// Lines the program prints before its first message. Tests use it as an index into the output, so
// it has to follow a change of the banner.
constexpr std::size_t kBannerLines = 5;

class ConfigurationRunTest : public ::testing::Test {
protected:
    // Stops the test before the program could be started with an empty folder path.
    void SetUp() override { ASSERT_FALSE(dir.empty()); }

    bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

    // The export entries of a written configuration.
    qvnio::json::Value exportsOf(const fs::path& path)
    {
        // The entries are returned by value, so they stay valid after the parsed document is gone.
        const qvnio::json::Value document = qvnio::json::parse(readFile(path));
        return document.at("export");
    }

    qvntest::ScratchFolder scratch{"qvn-config-run-test"};
    // Refers to the path held by scratch, which therefore has to be declared first.
    const fs::path& dir = scratch.path();
};

} // namespace

TEST_F(ConfigurationRunTest, WriteConfigWritesTheDefaults)
{
    const qvntest::CliRun run = runQvne(dir, {"--write_config", "eff.json"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(contains(run.out, "Writing config to file \"eff.json\".\n"));
    // The message belongs to a configuration that was read, and this run was given none.
    EXPECT_FALSE(contains(run.out, "Validated configuration file."));
    // Compared byte for byte with a stored file, which has to be updated whenever a default or the
    // layout of the output changes.
    EXPECT_EQ(readFile(dir / "eff.json"),
              readFile(fs::path(qvntest::testDataDir()) / "config" / "effective-default.json"));
}

TEST_F(ConfigurationRunTest, ReadConfigRoundTrips)
{
    writeFile(dir / "a.json", kGlbConfig);
    qvntest::CliRun run = runQvne(dir, {"--read_config", "a.json", "--write_config", "eff.json"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(contains(run.out, "Validated configuration file.\n"));
    ASSERT_TRUE(fs::exists(dir / "eff.json")) << run.err;
    const qvnio::json::Value exports = exportsOf(dir / "eff.json");
    ASSERT_EQ(exports.size(), 1u);
    const qvnio::json::Value& format = exports.at(0).at("format");
    // The written format holds the chosen alternative alone, not the others with default values.
    ASSERT_EQ(format.size(), 1u);
    EXPECT_TRUE(format.contains("glb"));

    // Feeds the program its own output. Equal files mean that the written form passes validation
    // and that nothing is lost or added in a second pass.
    run = runQvne(dir, {"--read_config", "eff.json", "--write_config", "eff2.json"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(readFile(dir / "eff2.json"), readFile(dir / "eff.json"));
}

TEST_F(ConfigurationRunTest, SeveralConfigurationsAreMergedInOrder)
{
    // The two files differ in name and format, so the merged list shows which entry came from
    // which file.
    writeFile(dir / "a.json", R"({"export":[{"fileName":"a","format":{"glb":{}}}]})");
    writeFile(dir / "b.json", R"({"export":[{"fileName":"b","format":{"obj":{}}}]})");
    qvntest::CliRun run = runQvne(dir, {"--read_config", "a.json,b.json", "--write_config", "one.json"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // The same two files as separate options, with the write placed between them on the command
    // line.
    run = runQvne(dir, {"--read_config", "a.json", "--write_config", "two.json", "--read_config", "b.json"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    ASSERT_TRUE(fs::exists(dir / "one.json"));
    const qvnio::json::Value exports = exportsOf(dir / "one.json");
    // Export lists are joined, not replaced: one entry from each file makes two.
    ASSERT_EQ(exports.size(), 2u);
    EXPECT_EQ(exports.at(0).at("fileName"), "a");
    EXPECT_EQ(exports.at(1).at("fileName"), "b");
    // The later read_config is merged before write_config runs.
    EXPECT_EQ(readFile(dir / "two.json"), readFile(dir / "one.json"));
}

TEST_F(ConfigurationRunTest, ConfigurationErrorsExitWithOne)
{
    writeFile(dir / "empty.json", "{}");
    // A complete document followed by one more character, so parsing must not stop at the closing
    // brace.
    writeFile(dir / "trailing.json", std::string(kGlbConfig) + "x");
    writeFile(dir / "a.json", kGlbConfig);
    writeFile(dir / "b.json", kGlbConfig);
    writeFile(dir / "twice.json", R"({"export":[{"format":{"glb":{}}}],"export":[]})");
    // The name alone is 5000 characters long and reaches 5004 with ".glb". It is well-formed JSON,
    // so the error has to come from validation and not from the parser.
    writeFile(dir / "long.json", R"({"export":[{"format":{"glb":{}},"fileName":")" + std::string(5000, 'x') + "\"}]}");
    // The rows separate three stages: a file that cannot be opened, text that cannot be parsed and
    // content that fails validation, which adds a summary line. In the -s rows a value with a
    // leading minus, -0.25, is still taken as the value and not as another option.
    const struct {
        std::vector<std::string> arguments;
        std::vector<std::string> errorLines; // the start of each error line, in order
    } cases[] = {
        {{"--read_config", "empty.json", "--write_config", "eff.json"},
         {"ERROR: At '/': ", "ERROR: Failed to validate configuration: Configuration failed validation."}},
        {{"--read_config", "trailing.json", "--write_config", "eff.json"},
         {"ERROR: Error occured while parsing configuration: "}},
        {{"--read_config", "a.json,,b.json", "--write_config", "eff.json"},
         {"ERROR: Failed to read configuration: Could not open configuration file: "}},
        {{"--read_config", "twice.json", "--write_config", "eff.json"},
         {"ERROR: Error occured while parsing configuration: Duplicate key \"export\" at '/export'."}},
        {{"--read_config", "long.json", "--write_config", "eff.json"},
         {"ERROR: At '/export/0/fileName': a path component of the name with its extension \".glb\" is longer",
          "ERROR: Failed to validate configuration: Configuration failed validation."}},
        {{"-s", "key", "-0.25"}, {"ERROR: Failed to read configuration: Not Implemented"}},
        {{"-s", "a", "b", "-i", "x.stl", "--write_config", "eff.json"},
         {"ERROR: Failed to read configuration: Not Implemented"}},
    };
    for (const auto& c : cases) {
        const std::string shown = c.arguments[0] + " " + c.arguments[1];
        const qvntest::CliRun run = runQvne(dir, c.arguments);
        EXPECT_EQ(run.exitCode, 1) << shown;
        const std::vector<std::string> lines = linesOf(run.err);
        // Fatal on purpose: the loop indexes errorLines by the position in lines, and an equal
        // count also rules out extra error lines.
        ASSERT_EQ(lines.size(), c.errorLines.size()) << shown << "\n" << run.err;
        for (std::size_t i = 0; i < lines.size(); ++i)
            EXPECT_EQ(lines[i].substr(0, c.errorLines[i].size()), c.errorLines[i]) << shown;
        // Nothing ran: no configuration written, nothing imported.
        EXPECT_FALSE(fs::exists(dir / "eff.json")) << shown;
        EXPECT_FALSE(contains(run.out, "Writing config")) << shown;
    }
    // The empty name between the commas is the one that cannot be opened.
    const qvntest::CliRun run = runQvne(dir, {"--read_config", "a.json,,b.json"});
    // The message ends right after the colon and space because the name that failed is empty.
    EXPECT_EQ(run.err, "ERROR: Failed to read configuration: Could not open configuration file: \n");
}

TEST_F(ConfigurationRunTest, SystemConfiguration)
{
    writeFile(dir / "a.json", kGlbConfig);
    {
        // Level 0 silences the message of writeConfig, while the two lines about reading the
        // system configuration still appear.
        writeFile(dir / "s.json", R"({"streams":{"infoLevel":0}})");
        const qvntest::CliRun run = runQvne(dir, {"--system_config", "s.json", "--write_config", "eff.json"});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        const std::vector<std::string> lines = linesOf(run.out);
        // Five banner lines plus two messages make seven, so one further line on standard output
        // fails the test.
        ASSERT_EQ(lines.size(), kBannerLines + 2) << run.out;
        EXPECT_EQ(lines[kBannerLines], "Reading system configuration file 's.json'.");
        EXPECT_EQ(lines[kBannerLines + 1], "Validated configuration file.");
        EXPECT_EQ(run.err, "");
    }
    {
        // Sends the info stream to a file; the relative name ends up in the folder the program
        // runs in.
        writeFile(dir / "s.json", R"({"streams":{"info":"log.txt"}})");
        const qvntest::CliRun run = runQvne(dir, {"--system_config", "s.json", "--write_config", "eff.json"});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_FALSE(contains(run.out, "Writing config"));
        EXPECT_TRUE(contains(readFile(dir / "log.txt"), "Writing config to file \"eff.json\".\n"));
    }
    {
        // Turns the progress stream on. It shows that reading a configuration is also executed as
        // a command, before the write.
        writeFile(dir / "s.json", R"({"streams":{"progress":"stdout"}})");
        const qvntest::CliRun run =
            runQvne(dir, {"--system_config", "s.json", "--read_config", "a.json", "--write_config", "eff.json"});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_TRUE(contains(run.out, "execute \"loadConfig\"\nclocked \""));
        EXPECT_TRUE(contains(run.out, "execute \"writeConfig\"\n"));
    }
    {
        writeFile(dir / "s.json", R"({"streams":{"infoLevel":7}})");
        const qvntest::CliRun run = runQvne(dir, {"--system_config", "s.json", "--write_config", "eff.json"});
        EXPECT_EQ(run.exitCode, 1);
        const std::vector<std::string> lines = linesOf(run.err);
        ASSERT_EQ(lines.size(), 2u) << run.err;
        // The first 30 characters end with the closing quote of the path. The rest of the message
        // is left open.
        EXPECT_EQ(lines[0].substr(0, 30), "ERROR: At '/streams/infoLevel'");
        EXPECT_EQ(lines[1], "ERROR: Failed to read configuration: Configuration failed validation.");
    }
    {
        const qvntest::CliRun run = runQvne(dir, {"--system_config", "missing.json", "--write_config", "eff.json"});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.err, "ERROR: Failed to read configuration: Could not open configuration file: missing.json\n");
        const std::vector<std::string> lines = linesOf(run.out);
        ASSERT_GT(lines.size(), kBannerLines);
        // The message is printed before the file is opened, so it appears even though the file
        // does not exist.
        EXPECT_EQ(lines[kBannerLines], "Reading system configuration file 'missing.json'.");
    }
}

TEST_F(ConfigurationRunTest, WriteFailuresExitWithOne)
{
    // A folder with the name of the output file makes opening it fail, which is reported without
    // the pipeline prefix used for the next failure.
    fs::create_directory(dir / "d");
    qvntest::CliRun run = runQvne(dir, {"--write_config", "d"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "ERROR: Failed to open file \"d\" for writing config.\n");

    std::error_code missing;
    // On Linux this device opens normally but fails writes for lack of space, so the error comes
    // after a successful open. The error_code overload keeps the check from throwing; where the
    // device does not exist the case is skipped.
    if (fs::exists("/dev/full", missing)) {
        run = runQvne(dir, {"--write_config", "/dev/full"});
        EXPECT_EQ(run.exitCode, 1);
        const std::vector<std::string> lines = linesOf(run.err);
        ASSERT_FALSE(lines.empty());
        // The 54 characters cover the fixed prefix; the reason that follows is not compared.
        EXPECT_EQ(lines.back().substr(0, 54), "ERROR: Error occured when executing command pipeline: ") << run.err;
    }

    // Missing parent folders are created and do not count as a write failure.
    run = runQvne(dir, {"--write_config", "sub/dir/c.json"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(fs::is_regular_file(dir / "sub" / "dir" / "c.json"));
}

TEST_F(ConfigurationRunTest, MetricsFile)
{
    writeFile(dir / "a.json", kGlbConfig);
    // A plain name is wrapped: run42 gives metrics_run42.json, and the name itself becomes the ID.
    qvntest::CliRun run = runQvne(dir, {"--write_config", "c.json", "--write_metrics", "run42"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    ASSERT_TRUE(fs::exists(dir / "metrics_run42.json")) << run.err;
    const qvnio::json::Value metrics = qvnio::json::parse(readFile(dir / "metrics_run42.json"));
    EXPECT_EQ(metrics.at("ID"), "run42");
    const qvnio::json::Value& results = metrics.at("results");
    // One entry for the single command that ran, followed by the global entry, which comes last.
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results.at(0).at("type"), "writeConfig");
    EXPECT_TRUE(results.at(0).contains("t"));
    EXPECT_TRUE(results.at(0).contains("peakMemory"));
    EXPECT_EQ(results.at(1).at("type"), "global");
    for (const char* key : {"version", "processID", "t", "peakMemory", "ompMaxThreads"})
        EXPECT_TRUE(results.at(1).contains(key)) << key;
    // Compares the first 11 characters, the version with its trailing space; what follows may
    // differ between builds.
    EXPECT_EQ(results.at(1).at("version").get<std::string>().substr(0, 11), "v7.0.0-rc6 ");

    // A name ending in .json is taken as a path and its stem as the ID, so out/run7.json gives
    // run7. The ending is matched by case: x.JSON counts as a plain name and becomes
    // metrics_x.JSON.json. Without a name a default file is used.
    const struct {
        std::vector<std::string> metricsArguments;
        fs::path file;
        std::string id;
    } cases[] = {
        {{"--write_metrics", "out/run7.json"}, "out/run7.json", "run7"},
        {{"--write_metrics", "x.JSON"}, "metrics_x.JSON.json", "x.JSON"},
        {{"--write_metrics"}, "qvn_metrics.json", "qvn_metrics"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments{"--read_config", "a.json"};
        // The metrics arguments go last, so in the row without a name nothing follows the option
        // that could be taken for one.
        arguments.insert(arguments.end(), c.metricsArguments.begin(), c.metricsArguments.end());
        run = runQvne(dir, arguments);
        EXPECT_EQ(run.exitCode, 0) << c.id << run.err;
        ASSERT_TRUE(fs::exists(dir / c.file)) << c.id;
        const qvnio::json::Value written = qvnio::json::parse(readFile(dir / c.file));
        EXPECT_EQ(written.at("ID"), c.id);
        EXPECT_EQ(written.at("results").at(0).at("type"), "loadConfig");
    }

    // A metrics path that cannot be written is an error.
    fs::create_directory(dir / "taken.json");
    // The configuration itself loads, so the exit code 1 here is due to the metrics file alone.
    run = runQvne(dir, {"--read_config", "a.json", "--write_metrics", "taken.json"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "ERROR: Failed to write metrics file \"taken.json\".\n");
}

// The thread count a run uses and reports: the setting's, or the cores the process may run on;
// its OpenMP workers wait passively unless the caller chose a wait policy.
TEST_F(ConfigurationRunTest, ThreadCountAndWaitPolicy)
{
    // Runs the program with the extra arguments and returns the thread count it reports. The count
    // is in the global entry, which back() finds however many commands ran before it.
    const auto reported = [this](const std::vector<std::string>& arguments) {
        std::vector<std::string> words{"--write_config", "c.json", "--write_metrics", "m.json"};
        words.insert(words.end(), arguments.begin(), arguments.end());
        const qvntest::CliRun run = runQvne(dir, words);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        const qvnio::json::Value metrics = qvnio::json::parse(readFile(dir / "m.json"));
        return metrics.at("results").back().at("ompMaxThreads").get<int>();
    };
    writeFile(dir / "s.json", R"({"maxConcurrentThreads": 2})");
    EXPECT_EQ(reported({"--system_config", "s.json"}), 2);
    // The caller's OMP_NUM_THREADS would be inherited by the program and could change the count,
    // so the default is compared only when it is unset.
    if (std::getenv("OMP_NUM_THREADS") == nullptr) {
        EXPECT_EQ(reported({}), qvn::defaultThreadCount());
    }

    // Without a policy from the caller the program is expected to run with a spin count of 0,
    // meaning that waiting threads do not spin. A policy of "active" must come through unchanged.
    const struct {
        const char* callerPolicy;
        const char* shown;
    } cases[] = {{nullptr, "GOMP_SPINCOUNT = '0'"}, {"active", "OMP_WAIT_POLICY = 'ACTIVE'"}};
    // The three objects are created before the first change, so the caller's values are restored
    // even if an exception leaves the test early.
    const SavedVariable policy("OMP_WAIT_POLICY");
    const SavedVariable spinCount("GOMP_SPINCOUNT");
    const SavedVariable display("OMP_DISPLAY_ENV");
    // An inherited spin count would hide whether the 0 came from the program.
    unsetenv("GOMP_SPINCOUNT");
    // Makes the OpenMP runtime print its settings on the error stream. VERBOSE is needed because
    // GOMP_SPINCOUNT is specific to the GNU runtime and is left out of the plain listing.
    setenv("OMP_DISPLAY_ENV", "VERBOSE", 1);
    for (const auto& c : cases) {
        // Set or removed in each round, since the value stays in the test process and is inherited
        // by the program started next.
        if (c.callerPolicy)
            setenv("OMP_WAIT_POLICY", c.callerPolicy, 1);
        else
            unsetenv("OMP_WAIT_POLICY");
        // The help option is enough here: the check needs the runtime's listing and no command has
        // to run.
        const qvntest::CliRun run = runQvne(dir, {"-h"});
        EXPECT_TRUE(contains(run.err, c.shown)) << run.err;
    }
}
