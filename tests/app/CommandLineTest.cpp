// The program run as a process: banner, help, command-line errors and the empty pipeline.
#include "tests/app/CliRunner.h"

#include "core/Version.h"
#include "tests/support/TestPaths.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>

namespace fs = std::filesystem;
using qvntest::linesOf;
using qvntest::runQvne;

namespace {

// Printed as the last line of standard output after a command-line error, while the error itself
// goes to standard error.
constexpr const char* kHelpHint = "Use --help to list syntax and available options.";

// Whether the text has the shape of the pattern: 'h' a lower-case hexadecimal digit, 'A' an
// upper-case and 'a' a lower-case letter, '_' a blank or a digit, '9' a digit; every other
// character stands for itself.
bool matchesShape(const std::string& text, const std::string& pattern)
{
    // Each pattern character stands for exactly one character of the text, so different lengths
    // can't match, and the loop may index both strings with i.
    if (text.size() != pattern.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The character functions of the C library are undefined for negative values, which a
        // plain char can hold.
        const unsigned char ch = static_cast<unsigned char>(text[i]);
        bool ok = false;
        // The five class characters can't be asked for literally. In "v7.0.0-rc6 (" none of them
        // occurs, so that part is compared as it stands.
        switch (pattern[i]) {
        case 'h': ok = std::isdigit(ch) || (ch >= 'a' && ch <= 'f'); break;
        case 'A': ok = std::isupper(ch); break;
        case 'a': ok = std::islower(ch); break;
        // Covers a day of the month padded with a blank: both " 7" and "17" fit "_9".
        case '_': ok = ch == ' ' || std::isdigit(ch); break;
        case '9': ok = std::isdigit(ch); break;
        default: ok = text[i] == pattern[i];
        }
        if (!ok)
            return false;
    }
    return true;
}

class CommandLineTest : public ::testing::Test {
protected:
    qvntest::ScratchFolder scratch{"qvn-cli-test"};
    // Refers into scratch, which must therefore be declared first: members are initialised in the
    // order of their declaration.
    const fs::path& dir = scratch.path();
};

} // namespace

TEST_F(CommandLineTest, WithoutArgumentsPrintsBannerAndTheEmptyPipelineWarning)
{
    const qvntest::CliRun run = runQvne(dir, {});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "");
    const std::vector<std::string> lines = linesOf(run.out);
    // Stops the test on a wrong count, because the checks below index the lines directly.
    // linesOf() adds no entry for the final line end, so the empty seventh line means that the
    // output ends with two line ends.
    ASSERT_EQ(lines.size(), 7u) << run.out;
    EXPECT_EQ(lines[0], std::string(73, '='));
    EXPECT_EQ(lines[1], std::string(15, ' ') + "qvne - The Quorvane 3D Processor Plugin" + std::string(14, ' '));
    EXPECT_TRUE(matchesShape(lines[2], std::string(17, ' ') + "v7.0.0-rc6 (hhhhhhh, Aaa _9 9999, 99:99:99)"))
        << lines[2];
    EXPECT_EQ(lines[3], std::string(73, '='));
    EXPECT_EQ(lines[4], "No batch processing.");
    EXPECT_EQ(lines[5], "WARNING: Empty processing command pipeline. Not doing anything (use -h for help).");
    EXPECT_EQ(lines[6], "");
    EXPECT_EQ(run.out.back(), '\n');
}

// The help layout is pinned by a reviewed snapshot: everything after the banner.
TEST_F(CommandLineTest, HelpMatchesTheSnapshot)
{
    // Both spellings must print the same text, so they share one snapshot.
    for (const char* option : {"-h", "--help"}) {
        const qvntest::CliRun run = runQvne(dir, {option});
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.err, "");
        const std::size_t end = run.out.find("No batch processing.\n");
        ASSERT_NE(end, std::string::npos);
        // 21 is the length of the notice with its line end; the help starts right after it.
        const std::string help = run.out.substr(end + 21);
        std::string expected = qvntest::readFile(fs::path(qvntest::testDataDir()) / "app" / "help.txt");
        const std::string placeholder = "<documentation address>";
        const std::size_t at = expected.find(placeholder);
        // Without this check a snapshot lacking the placeholder would make replace() throw instead
        // of giving a clear failure.
        ASSERT_NE(at, std::string::npos);
        // The address is filled in at run time, so the snapshot needn't change with it.
        expected.replace(at, placeholder.size(), qvn::getProductWebAddress());
        EXPECT_EQ(help, expected) << help;
        EXPECT_EQ(help.find("WARNING"), std::string::npos);
    }
}

TEST_F(CommandLineTest, CommandLineErrorsExitWithOne)
{
    // Each row is one run. No a.stl is created in the folder, yet the rows that name it expect
    // only the argument error, so arguments are checked before the import is tried.
    const struct {
        std::vector<std::string> arguments;
        std::string error; // the whole error output, or its start when `prefix`
        bool prefix;
    } cases[] = {
        {{"--nosuch"}, "ERROR: unrecognised option '--nosuch'\n", false},
        {{"-i"}, "ERROR: the required argument for option '--import' is missing\n", false},
        {{"--write"}, "ERROR: option '--write' is ambiguous and matches ", true},
        {{"-i", "a.stl", "extra"}, "ERROR: invalid argument 'extra'\n", false},
        {{"-i", "a.stl", "5"}, "ERROR: invalid argument '5'\n", false},
        {{"-i", "a.stl", "first", "second"}, "ERROR: invalid argument 'first'\n", false},
        {{"-s", "key"}, "ERROR: The option '--set' is missing a value.\n", false},
        // A later render without a value replaces the list, so the later occurrence has none.
        {{"--render", "a.json", "--render"},
         "ERROR: The option '--render' given without a value replaces the values given before it; give it once, or "
         "with a value every time.\n",
         false},
    };
    for (const auto& c : cases) {
        const qvntest::CliRun run = runQvne(dir, c.arguments);
        const std::string shown = c.arguments.front() + " ...";
        EXPECT_EQ(run.exitCode, 1) << shown;
        // Only the start is pinned where the message goes on to list the matching options.
        // substr() stops at the end of a shorter output, so that case fails as a mismatch.
        if (c.prefix)
            EXPECT_EQ(run.err.substr(0, c.error.size()), c.error) << shown << "\n" << run.err;
        else
            EXPECT_EQ(run.err, c.error) << shown;
        const std::vector<std::string> lines = linesOf(run.out);
        // back() on an empty vector is undefined, so an empty output has to stop the test here.
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), kHelpHint) << shown;
    }
}

TEST_F(CommandLineTest, TailFlagsWithoutAnImportLeaveThePipelineEmpty)
{
    // None of these options is an import, so the run succeeds with a warning and the output name
    // given with -o is never created.
    const qvntest::CliRun run = runQvne(dir, {"-p", "-r", "-o", "out"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(run.out.find("WARNING: Empty processing command pipeline."), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "out"));
}

TEST_F(CommandLineTest, ImportOfATextFileNamedFbx)
{
    {
        // The inner block closes the stream, so the text is on disk before the program reads it.
        std::ofstream text(dir / "a.fbx");
        text << "not a model\n";
    }
    const qvntest::CliRun run = runQvne(dir, {"-i", "a.fbx"});
    // A file the reader refuses is invalid input.
    EXPECT_EQ(run.exitCode, 2);
    // The whole error output is compared: the reader's own message comes first, then the general
    // one, and a further line would fail the test.
    EXPECT_EQ(
        run.err,
        "ERROR: FBX SDK import failed: file is not an FBX file.\nERROR: Reading file failed for unknown reason.\n");
}
