// The option parser and the pipeline builder, in process.
#include "app/Options.h"
#include "app/CacheCommand.h"
#include "app/CompactCommand.h"
#include "app/ConfigCommands.h"
#include "app/ImportCommand.h"
#include "app/InfoCommands.h"
#include "app/Pipeline.h"
#include "app/RenderCommand.h"
#include "tests/app/LogCapture.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// Holds what one command line turns into. The commands live in the pipeline, so a reference got
// from commandAt is good only as long as this object lives.
struct Built {
    qvnx::CommandPipeline pipeline;
    qvnx::CommandLineOptions options;
    std::string metricsValue;
    // Entry i is the name of pipeline command i, so comparing this list checks the order of the
    // commands as well as their presence.
    std::vector<std::string> names;
};

// Parses, builds and appends the tail commands, as main does without a system configuration.
Built build(const std::vector<std::string>& arguments)
{
    Built built;
    const qvnx::ParsedCommandLine commandLine = qvnx::parseCommandLine(arguments);
    // An expectation and not an assertion, because an ASSERT macro can't be used in a function
    // that returns a value; building goes on after a stray token.
    EXPECT_TRUE(commandLine.strayTokens.empty());
    qvnx::buildCommandPipeline(commandLine, built.pipeline, built.options, built.metricsValue);
    // The tail comes last because it is chosen from the options that the builder has just filled.
    // Appending it before buildCommandPipeline would read default options.
    EXPECT_TRUE(qvnx::appendTailCommands(built.options, built.pipeline).ok());
    for (const auto& command : built.pipeline)
        built.names.push_back(command->name());
    return built;
}

// Gives the command at an index as its concrete type, so that a test can read getters the base
// class lacks. An index past the end throws from at(), and a command of another type gives a null
// cast and the logic_error; either ends the test as a failure instead of dereferencing null.
template <class C>
const C& commandAt(const Built& built, std::size_t index)
{
    const auto* command = dynamic_cast<const C*>(built.pipeline.at(index).get());
    if (!command)
        throw std::logic_error("unexpected command " + built.names.at(index));
    return *command;
}

} // namespace

// The parser needs this test to tell a negative number from an option: "-INF" and "-1e-3" may be
// values, while "-i" must stay an option.
TEST(NumericTokenTest, Table)
{
    for (const char* numeric : {"-0.25", "1e-3", "5", "inf", "-INF", "+inf", "Infinity", "nan", "-nan", "NaN", "nan(x)",
                                "nan()", "0.5", "-1e-3"})
        EXPECT_TRUE(qvnx::isNumericToken(numeric)) << numeric;
    // The whole token has to be a number, so a valid start is not enough: "1e" and "1e+" lack
    // exponent digits, "5+" has a character left over, and "nan(" is not closed. Hexadecimal
    // floats are refused too.
    for (const char* other : {"1e", "5+", "-", "+", "-i", "--import", "abc", "1.2.3", "", "nan(", "nanx", "infinit",
                              "1e+", "0x1p3", "a.stl"})
        EXPECT_FALSE(qvnx::isNumericToken(other)) << other;
}

TEST(CommandLineParserTest, ValueTokensAndImplicitValues)
{
    // A negative number after a key is the second value of set, not an option.
    qvnx::ParsedCommandLine parsed = qvnx::parseCommandLine({"-s", "key", "-0.25"});
    EXPECT_TRUE(parsed.strayTokens.empty());
    EXPECT_EQ(parsed.values.at("set"), (std::vector<std::string>{"key", "-0.25"}));

    // A number that no option takes stays stray; of two stray tokens the first comes first.
    parsed = qvnx::parseCommandLine({"-i", "a.stl", "5", "x"});
    // The option -i takes one value, a.stl, which leaves 5 without an owner although it is
    // numeric.
    EXPECT_EQ(parsed.strayTokens, (std::vector<std::string>{"5", "x"}));

    // write_config, write_metrics and write_info without a value append their implicit text.
    parsed = qvnx::parseCommandLine({"--write_metrics", "--write_info", "a.json", "--write_info", "--write_config"});
    EXPECT_EQ(parsed.values.at("write_metrics"), std::vector<std::string>{"qvn_metrics.json"});
    EXPECT_EQ(parsed.values.at("write_info"), (std::vector<std::string>{"a.json", "qvn_info.json"}));
    EXPECT_EQ(parsed.values.at("write_config"), std::vector<std::string>{"qvn_config.json"});
    // Occurrences get one entry per use of an option, repeated names included, in command line
    // order. The value lists are kept per option, so this list is what preserves the order between
    // different options.
    EXPECT_EQ(parsed.occurrences,
              (std::vector<std::string>{"write_metrics", "write_info", "write_info", "write_config"}));

    // write_qvncache and render without a value replace the list with the implicit text.
    parsed = qvnx::parseCommandLine({"--write_qvncache", "a.bin", "--write_qvncache", "--render"});
    // Two uses of the option now share one value, since the implicit text replaced a.bin.
    // MissingValuesAreCommandLineErrors shows the builder refusing such a mismatch.
    EXPECT_EQ(parsed.values.at("write_qvncache"), std::vector<std::string>{"input.qvncache"});
    EXPECT_EQ(parsed.values.at("render"), std::vector<std::string>{""});

    EXPECT_FALSE(qvnx::parseCommandLine({"-i", "a.stl"}).help);
    EXPECT_TRUE(qvnx::parseCommandLine({"-h"}).help);
    EXPECT_THROW(qvnx::parseCommandLine({"--nosuch"}), std::exception);
    EXPECT_THROW(qvnx::parseCommandLine({"-i"}), std::exception);
}

// The order of the pipeline is not simply that of the command line. In the first row -r and -p
// come first but their commands end up last; in the fourth, render follows setSetting although it
// was typed before it. Loading and writing configurations do keep their mutual order. Without an
// input file the second row builds nothing, and help empties the fifth. The fourth row also shows
// that --imp is accepted for import.
TEST(PipelineBuilderTest, Table)
{
    const struct {
        std::vector<std::string> arguments;
        std::vector<std::string> names;
    } cases[] = {
        {{"-r", "-p", "-i", "a.stl", "-i", "b.stl", "--write_info", "--write_qvncache"},
         {"import", "import", "write_qvncache", "writeInfo", "printInfo", "compact"}},
        {{"-p", "-r", "-o", "out", "--write_info", "--render", "r.json", "--write_qvncache"}, {}},
        {{"--read_config", "a", "--write_config", "--read_config", "b"}, {"loadConfig", "writeConfig", "loadConfig"}},
        {{"--imp", "a.stl", "--render", "r.json", "-s", "k", "v"}, {"import", "setSetting", "render"}},
        {{"-h", "--write_metrics", "m"}, {}},
    };
    for (const auto& c : cases) {
        const Built built = build(c.arguments);
        // The message prints the first two arguments, so a row in this table needs at least two.
        EXPECT_EQ(built.names, c.names) << c.arguments[0] << " " << c.arguments[1];
    }

    // The two imports take places 0 and 1 and printInfo place 2, which puts compact at 3. It gets
    // the first input file but the last output folder.
    Built built = build({"-r", "-p", "-i", "a.stl", "-i", "b.stl", "-o", "x", "-o", "y"});
    EXPECT_EQ(commandAt<qvnx::LoadFileCommand>(built, 0).fileName(), "a.stl");
    EXPECT_EQ(commandAt<qvnx::LoadFileCommand>(built, 1).fileName(), "b.stl");
    EXPECT_EQ(commandAt<qvnx::MakeCompactCMD>(built, 3).firstInputFile(), "a.stl");
    EXPECT_EQ(commandAt<qvnx::MakeCompactCMD>(built, 3).outputFolder(), "y");

    // Two uses of --write_info make a single command that holds the last value, here the implicit
    // one. That is why render sits at index 3 and not 4.
    built = build({"-i", "a.stl", "--write_info", "a.json", "--write_info", "--write_qvncache", "--render", "r.json"});
    EXPECT_EQ(commandAt<qvnx::WriteCacheCommand>(built, 1).path(), "input.qvncache");
    EXPECT_EQ(commandAt<qvnx::WriteInfoCommand>(built, 2).path(), "qvn_info.json");
    EXPECT_EQ(commandAt<qvnx::RenderCommand>(built, 3).configPath(), "r.json");
    EXPECT_EQ(commandAt<qvnx::RenderCommand>(built, 3).outputFolder(), "output");

    // Here every use becomes its own command and takes the next value of its option's list: the
    // first --write_config gets the implicit name, the second eff.json.
    built = build({"--read_config", "a", "--write_config", "--read_config", "b", "--write_config", "eff.json"});
    EXPECT_EQ(commandAt<qvnx::LoadConfigCommand>(built, 0).fileList(), "a");
    EXPECT_EQ(commandAt<qvnx::WriteConfigCommand>(built, 1).path(), "qvn_config.json");
    EXPECT_EQ(commandAt<qvnx::LoadConfigCommand>(built, 2).fileList(), "b");
    EXPECT_EQ(commandAt<qvnx::WriteConfigCommand>(built, 3).path(), "eff.json");

    built = build({"-s", "key", "-0.25", "--write_metrics", "run42"});
    EXPECT_EQ(commandAt<qvnx::SetSettingCommand>(built, 0).key(), "key");
    EXPECT_EQ(commandAt<qvnx::SetSettingCommand>(built, 0).value(), "-0.25");
    EXPECT_EQ(built.metricsValue, "run42");

    // The system configuration is read by appendTailCommands, not here.
    qvnx::CommandPipeline pipeline;
    qvnx::CommandLineOptions options;
    std::string metricsValue;
    qvnx::buildCommandPipeline(qvnx::parseCommandLine({"--system_config", "a.json", "--system_config", "s.json"}),
                               pipeline, options, metricsValue);
    // Only the request and the last path given are recorded at this stage.
    EXPECT_TRUE(pipeline.empty());
    EXPECT_TRUE(options.systemConfigRequested);
    EXPECT_EQ(options.systemConfigPath, "s.json");
}

TEST(PipelineBuilderTest, MissingValuesAreCommandLineErrors)
{
    const struct {
        std::vector<std::string> arguments;
        std::string message;
    } cases[] = {
        {{"-s", "key"}, "The option '--set' is missing a value."},
        {{"--render", "a.json", "--render"},
         "The option '--render' given without a value replaces the values given before it; give it once, or with a "
         "value every time."},
        {{"--write_qvncache", "a.qvncache", "--write_qvncache"},
         "The option '--write_qvncache' given without a value replaces the values given before it; give it once, or "
         "with a value every time."},
    };
    for (const auto& c : cases) {
        qvnx::CommandPipeline pipeline;
        qvnx::CommandLineOptions options;
        std::string metricsValue;
        // Parsing and building share the try block, so a row passes whichever of them throws. An
        // exception that is not a runtime_error escapes and fails the test.
        try {
            qvnx::buildCommandPipeline(qvnx::parseCommandLine(c.arguments), pipeline, options, metricsValue);
            ADD_FAILURE() << c.arguments[0] << ": no error";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()), c.message);
        }
    }
}

TEST(PipelineBuilderTest, ValuesThatAreNoListAreSkipped)
{
    // Filled by hand to get a state with an occurrence of import but no value list for it.
    qvnx::ParsedCommandLine commandLine;
    commandLine.occurrences = {"import", "read_config"};
    commandLine.values["read_config"] = {"a.json"};
    qvnx::CommandPipeline pipeline;
    qvnx::CommandLineOptions options;
    std::string metricsValue;
    // Has to exist before the builder runs, or the error line would not be captured.
    qvntest::LogCapture log;
    qvnx::buildCommandPipeline(commandLine, pipeline, options, metricsValue);
    EXPECT_EQ(log.err.str(), "ERROR: Unable to correctly interpret parameter value for command import\n");
    // An assertion, because the next line indexes the pipeline. The faulty import is dropped and
    // the option after it is still built.
    ASSERT_EQ(pipeline.size(), 1u);
    EXPECT_EQ(pipeline[0]->name(), "loadConfig");
}
