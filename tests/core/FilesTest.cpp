/*
 * Tests the file helpers against a real file system: reading input files, resolving and confining
 * paths, converting text encodings, creating folders, and temporary folders that clean up after
 * themselves. Tests that need files run on a fixture with a scratch folder, captured log streams
 * and a redirected TMPDIR. Some helpers hand their failure back in a string and others write it to
 * the log, so the tests compare the exact text in the place where it belongs.
 */
#include "core/Files.h"
#include "core/Limits.h"
#include "core/Log.h"
#include "core/TempFolder.h"

#include "tests/core/TestFolder.h"

#include <gtest/gtest.h>

#include <boost/filesystem/exception.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

namespace fs = std::filesystem;

namespace {

using qvntest::writeFile;

// lstat looks at the entry itself, so a link would show its own mode and not its target's. If the
// call fails, the zeroed struct gives mode 0, which matches none of the expected values. The mask
// keeps the setuid, setgid and sticky bits, so a result of 0700 also says that these are off.
unsigned modeOf(const fs::path& path)
{
    struct stat info {};
    lstat(path.c_str(), &info);
    return info.st_mode & 07777;
}

// A private folder under /tmp for each test, captured log streams, and TMPDIR pointed at the
// folder so that temporary folders are made inside it.
class FilesTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so no test works with paths built on
    // an empty folder name.
    void SetUp() override
    {
        ASSERT_FALSE(dir.empty());
        // The value is copied because setenv may invalidate the pointer from getenv. An unset
        // variable leaves the optional empty, which TearDown tells apart from a variable set to an
        // empty text.
        if (const char* previous = std::getenv("TMPDIR"))
            previousTmp = previous;
        setenv("TMPDIR", dir.c_str(), 1);
        qvn::resetLogState();
        qvn::setErrorStream(err);
        qvn::setInfoStream(info);
    }
    void TearDown() override
    {
        // The log has to let go of err and info first, since these members are destroyed soon
        // after TearDown.
        qvn::resetLogState();
        if (previousTmp)
            setenv("TMPDIR", previousTmp->c_str(), 1);
        else
            unsetenv("TMPDIR");
    }

    // This member has to stay ahead of dir, which is a reference to the path it holds.
    qvntest::ScratchFolder scratch{"qvn-files-test"};
    const fs::path& dir = scratch.path();
    std::optional<std::string> previousTmp;
    std::ostringstream err, info;
};

} // namespace

TEST_F(FilesTest, ReadWholeFileReadsBytesOrNamesTheFailure)
{
    // The explicit length of 4 keeps the zero byte, at which a string built from the bare literal
    // would end.
    writeFile(dir / "data.bin", std::string("a\0b\n", 4));
    std::vector<std::uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(readWholeFile((dir / "data.bin").string(), bytes, error));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), std::string("a\0b\n", 4));

    writeFile(dir / "empty", "");
    const struct {
        fs::path path;
        const char* error;
    } failures[] = {
        {dir / "missing", "cannot open file"},
        {dir / "empty", "empty file"},
        {dir, "not a regular file"}, // a folder is not a file to read
    };
    for (const auto& failure : failures) {
        error.clear();
        EXPECT_FALSE(readWholeFile(failure.path.string(), bytes, error)) << failure.path;
        EXPECT_EQ(error, failure.error) << failure.path;
    }
    // The reason for a failure is returned in the error string; nothing goes to the log.
    EXPECT_EQ(err.str(), "");
}

// Every way of reading an input file refuses what is no regular file within the input limit,
// at once: a FIFO without writer would otherwise block the open forever.
TEST_F(FilesTest, InputFilesMustBeRegularFilesWithinTheLimit)
{
    const fs::path fifo = dir / "pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    writeFile(dir / "plain.txt", "text");
    const fs::path large = dir / "large.bin";
    writeFile(large, "");
    // One byte over the limit is the smallest size that has to be refused.
    fs::resize_file(large, qvn::limits::kMaxInputFileBytes + 1); // sparse: no disk space used
    const struct {
        fs::path path;
        const char* error;
    } cases[] = {
        {dir / "plain.txt", ""},     {dir / "missing", "cannot open file"}, {fifo, "not a regular file"},
        {dir, "not a regular file"}, {"/dev/null", "not a regular file"},   {large, "file too large"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // An empty error text marks a row whose file is accepted, and regular is then the result
        // expected from all four functions below.
        const bool regular = std::string(c.error).empty();
        std::string error;
        EXPECT_EQ(checkInputFile(c.path.string(), error), regular);
        EXPECT_EQ(error, c.error);

        // The text is cleared before the next call, so a message left by the previous one cannot
        // pass for its result.
        error.clear();
        std::FILE* file = openInputFile(c.path.string(), error);
        EXPECT_EQ(file != nullptr, regular);
        EXPECT_EQ(error, c.error);
        if (file)
            std::fclose(file);

        std::vector<std::uint8_t> bytes;
        error.clear();
        EXPECT_EQ(readWholeFile(c.path.string(), bytes, error), regular);
        EXPECT_EQ(error, c.error);

        std::string text;
        error.clear();
        EXPECT_EQ(readInputText(c.path.string(), text, error), regular);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(text, regular ? "text" : "");
    }
}

TEST_F(FilesTest, BackslashPathsAreTriedWithFolderSeparators)
{
    fs::create_directories(dir / "tex");
    writeFile(dir / "tex" / "a.png", "x");
    writeFile(dir / "b.png", "x");
    writeFile(dir / "odd\\name.png", "x"); // a backslash in a Linux file name is kept
    // The base ends in a slash and serves for the lookup; the expected results are names without
    // it.
    const std::string base = dir.string() + "/";
    const struct {
        const char* name;
        const char* resolved;
    } cases[] = {
        {"tex\\a.png", "tex/a.png"},
        {".\\b.png", "./b.png"},
        {"odd\\name.png", "odd\\name.png"},       // exists as written
        {"tex\\missing.png", "tex\\missing.png"}, // neither exists: the name as written
        {"tex/a.png", "tex/a.png"},
    };
    // The name as written is tried first. Replacing the backslash at once would turn the existing
    // "odd\name.png" into a path that is not there.
    for (const auto& c : cases)
        EXPECT_EQ(resolveBackslashPath(base, c.name), c.resolved) << c.name;
    // An absolute name with an empty base.
    EXPECT_EQ(resolveBackslashPath("", dir.string() + "\\tex\\a.png"), dir.string() + "/tex/a.png");
}

TEST_F(FilesTest, ReadWholeFileRefusesAShortRead)
{
    // sysfs reports a size of one page for this file but delivers only a few bytes.
    const std::string path = "/sys/devices/system/cpu/online";
    // With an error code, fs::exists reports trouble by its result instead of throwing, and the
    // test is skipped.
    std::error_code missing;
    if (!fs::exists(path, missing))
        GTEST_SKIP() << "no sysfs";
    std::vector<std::uint8_t> bytes;
    std::string error;
    // Fewer bytes than the reported size count as a failure, so a caller does not take a partly
    // filled buffer for the whole file.
    EXPECT_FALSE(readWholeFile(path, bytes, error));
    EXPECT_EQ(error, "invalid file");
}

TEST_F(FilesTest, FopenUtf8OpensByUtf8Name)
{
    const fs::path path = dir / "gr\xC3\xBC\xC3\x9F.txt";
    writeFile(path, "x");
    std::FILE* file = fopenUtf8(path.string(), "rb");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(std::fgetc(file), 'x');
    std::fclose(file);
    EXPECT_EQ(fopenUtf8((dir / "missing").string(), "rb"), nullptr);
}

TEST(WideToUtf8Test, ConvertsAndReplacesUnpairedSurrogates)
{
    // U+20AC shows the three-byte form: its bits split into 0010, 000010 and 101100, giving E2 82
    // AC. U+1F600 arrives as the surrogate pair D83D DE00 and becomes four bytes. The same two
    // halves in reverse order form no pair, so each becomes U+FFFD, which is EF BF BD. A lone half
    // must not swallow the letter next to it.
    const struct {
        std::u16string in;
        std::string out;
    } cases[] = {
        {u"", ""},
        {u"abc", "abc"},
        {u"\u00E9", "\xC3\xA9"},
        {u"\u20AC", "\xE2\x82\xAC"},
        {u"\U0001F600", "\xF0\x9F\x98\x80"},
        {std::u16string{char16_t(0xD800), u'a'}, "\xEF\xBF\xBD"
                                                 "a"},
        {std::u16string{u'a', char16_t(0xDC00)}, "a\xEF\xBF\xBD"},
        {std::u16string{char16_t(0xD83D)}, "\xEF\xBF\xBD"},
        {std::u16string{char16_t(0xDE00), char16_t(0xD83D)}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(wideToUtf8(c.in), c.out);
}

TEST(Utf8TextTest, TextThatIsNotUtf8IsReadAsLatin1)
{
    // The choice between UTF-8 and Latin-1 is made once for the whole text. As Latin-1, the byte
    // E9 is the code point U+00E9 and is written as C3 A9; in the row that ends in FF, even the
    // valid pair C3 A9 is converted byte by byte and becomes four bytes.
    const struct {
        std::string in;
        bool valid;
        std::string out;
    } cases[] = {
        {"", true, ""},
        {"plain", true, "plain"},
        {"Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", true, "Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"Caf\xE9", false, "Caf\xC3\xA9"},
        // Valid sequences in a text that is not UTF-8 as a whole are Latin-1 too.
        {"\xC3\xA9\xFF", false, "\xC3\x83\xC2\xA9\xC3\xBF"},
        {"\xC0\xAF", false, "\xC3\x80\xC2\xAF"},                         // overlong "/"
        {"\xED\xA0\x80", false, "\xC3\xAD\xC2\xA0\xC2\x80"},             // a surrogate
        {"\xF4\x90\x80\x80", false, "\xC3\xB4\xC2\x90\xC2\x80\xC2\x80"}, // past U+10FFFF
        {"\xE2\x82", false, "\xC3\xA2\xC2\x82"},                         // cut short
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isValidUtf8(c.in), c.valid) << c.in;
        EXPECT_EQ(utf8OrLatin1(c.in), c.out) << c.in;
        // This holds for both outcomes: valid text is returned as it is, and a Latin-1 byte maps
        // to a code point up to U+00FF, which UTF-8 can express.
        EXPECT_TRUE(isValidUtf8(utf8OrLatin1(c.in))) << c.in;
    }
}

TEST_F(FilesTest, EnsureDirectoryIsSilentForEmptyAndExistingNames)
{
    writeFile(dir / "file", "x");
    EXPECT_TRUE(ensureDirectory(""));
    // A plain file of that name is enough for true, so the result alone does not prove that a
    // folder is there.
    EXPECT_TRUE(ensureDirectory((dir / "file").string()));
    EXPECT_TRUE(ensureDirectory(dir.string()));
    EXPECT_EQ(info.str(), "");
    EXPECT_EQ(err.str(), "");
}

TEST_F(FilesTest, EnsureDirectoryAnnouncesAndCreatesWithParents)
{
    // Neither x nor the folder in it exists yet, so one call has to make both. The quote is a
    // legal character in a Linux name; the message puts an & before it, which sets it apart from
    // the closing quote.
    const std::string folder = (dir / "x" / "a\"b").string();
    EXPECT_TRUE(ensureDirectory(folder));
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(info.str(), "Directory \"" + (dir / "x").string() + "/a&\"b\" does not exist, will be created.\n");
    EXPECT_EQ(err.str(), "");
}

TEST_F(FilesTest, EnsureDirectoryReportsAFailingCreate)
{
    // A file in place of the parent makes the creation fail for root as well, which missing
    // permissions would not.
    writeFile(dir / "file", "x");
    const std::string folder = (dir / "file" / "sub").string();
    EXPECT_FALSE(ensureDirectory(folder));
    EXPECT_EQ(err.str(), "ERROR: Could not create directory \"" + folder + "\" : Not a directory\n");
}

TEST_F(FilesTest, IsPathInsideBase)
{
    fs::create_directories(dir / "base" / "textures");
    fs::create_directories(dir / "other");
    // The name begins with the text "base", so comparing strings by their beginning would accept
    // it; whole path components have to match.
    fs::create_directories(dir / "basement");
    writeFile(dir / "base" / "textures" / "a.png", "x");
    writeFile(dir / "other" / "a.png", "x");
    writeFile(dir / "basement" / "a.png", "x");
    // The link lies inside the base but leads out of it. The expected message names the link's
    // target, so links are resolved before the comparison.
    fs::create_symlink(dir / "other", dir / "base" / "link");
    const std::string base = (dir / "base").string();

    EXPECT_TRUE(isPathInsideBase(base, "textures/a.png"));
    EXPECT_TRUE(isPathInsideBase(base, base));
    EXPECT_TRUE(isPathInsideBase(base, "."));
    EXPECT_TRUE(isPathInsideBase(base, (dir / "base" / "textures" / "a.png").string()));
    EXPECT_EQ(err.str(), "");

    const struct {
        std::string path;
        std::string error;
    } outside[] = {
        {"../other/a.png", "File path '" + (dir / "other" / "a.png").string() + "' is disallowed"},
        {(dir / "other" / "a.png").string(), "File path '" + (dir / "other" / "a.png").string() + "' is disallowed"},
        {"link/a.png", "File path '" + (dir / "other" / "a.png").string() + "' is disallowed"},
        {"../basement/a.png", "File path '" + (dir / "basement" / "a.png").string() + "' is disallowed"},
        {"textures/missing.png", "Cannot load '" + base + "/textures/missing.png'"},
    };
    for (const auto& c : outside) {
        // The stream collects messages, so it is emptied for each row.
        err.str("");
        EXPECT_FALSE(isPathInsideBase(base, c.path)) << c.path;
        EXPECT_EQ(err.str(), "ERROR: " + c.error + "\n") << c.path;
    }
}

TEST_F(FilesTest, IsPathInsideBaseGivesTheCanonicalPathThatPassed)
{
    fs::create_directories(dir / "base" / "textures");
    writeFile(dir / "base" / "textures" / "a.png", "x");
    // The marker shows whether the call wrote to the string: it is replaced on success and has to
    // stay on refusal.
    std::string canonical = "unchanged";
    EXPECT_TRUE(isPathInsideBase((dir / "base").string(), "textures/../textures/./a.png", canonical));
    EXPECT_EQ(canonical, fs::canonical(dir / "base" / "textures" / "a.png").string());

    canonical = "unchanged";
    EXPECT_FALSE(isPathInsideBase((dir / "base").string(), "..", canonical));
    EXPECT_EQ(canonical, "unchanged");
}

TEST_F(FilesTest, TempFoldersArePrivateAndDistinct)
{
    // Both objects stay alive during the test, so the two folders exist side by side when their
    // names are compared.
    auto first = qvnio::utils::TempFolder::create();
    auto second = qvnio::utils::TempFolder::create();
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    const fs::path folder = first->filePath();
    EXPECT_NE(folder, second->filePath());
    EXPECT_EQ(folder.parent_path(), dir / "ostrel");
    EXPECT_EQ(folder.filename().string().size(), 10u);
    for (char c : folder.filename().string())
        EXPECT_TRUE(c >= 'a' && c <= 'z') << folder;
    EXPECT_EQ(modeOf(folder), 0700u);
    // The parent is private as well, because whoever can write to it could rename or replace the
    // folders inside.
    EXPECT_EQ(modeOf(dir / "ostrel"), 0700u);
}

TEST_F(FilesTest, TempFolderFilePathMakesSubFoldersOnly)
{
    auto temp = qvnio::utils::TempFolder::create();
    ASSERT_TRUE(temp);
    const fs::path folder = temp->filePath();
    // Asking for a name has a side effect: the folders a and b are created but c.png is not, so
    // the caller can open the file for writing straight away.
    const fs::path file = temp->filePath("a/b/c.png");
    EXPECT_EQ(file, folder / "a" / "b" / "c.png");
    EXPECT_TRUE(fs::is_directory(folder / "a" / "b"));
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(FilesTest, TempFolderRefusesNamesThatLeaveIt)
{
    auto temp = qvnio::utils::TempFolder::create();
    ASSERT_TRUE(temp);
    // The third name starts inside the folder, but its second ".." climbs one level above it, so
    // checking just the beginning of a name would not do.
    for (const char* name : {"../x", "/x", "a/../../x", ".."})
        EXPECT_THROW(temp->filePath(name), boost::filesystem::filesystem_error) << name;
    // The refusal must come before anything is created at the places outside.
    EXPECT_FALSE(fs::exists(dir / "ostrel" / "x"));
    EXPECT_FALSE(fs::exists(dir / "x"));
}

TEST_F(FilesTest, TempFolderCleanUp)
{
    auto onlyFolders = qvnio::utils::TempFolder::create();
    auto withStray = qvnio::utils::TempFolder::create();
    ASSERT_TRUE(onlyFolders);
    ASSERT_TRUE(withStray);
    // The paths are copied now because the objects that know them are gone after the resets.
    const fs::path deleted = onlyFolders->filePath();
    const fs::path kept = withStray->filePath();

    writeFile(onlyFolders->filePath("sub/handed.png"), "x");
    writeFile(withStray->filePath("handed.png"), "x");
    writeFile(kept / "stray.txt", "x");

    // Destroying the object cleans up: it deletes the files whose names filePath gave out and the
    // folders left empty. stray.txt was written past filePath, so it stays and keeps its folder,
    // while handed.png beside it goes.
    onlyFolders.reset();
    withStray.reset();
    EXPECT_FALSE(fs::exists(deleted));
    ASSERT_TRUE(fs::exists(kept / "stray.txt"));
    EXPECT_FALSE(fs::exists(kept / "handed.png"));
}

TEST_F(FilesTest, TempFolderCleanUpNeverFollowsLinks)
{
    fs::create_directories(dir / "outside");
    writeFile(dir / "outside" / "keep.txt", "x");
    auto temp = qvnio::utils::TempFolder::create();
    ASSERT_TRUE(temp);
    const fs::path folder = temp->filePath();
    // One link is placed without the object knowing, the other under a name it gave out. Both have
    // to be removed as links, with the folder they point to left untouched.
    fs::create_directories(folder / "sub");
    fs::create_directory_symlink(dir / "outside", folder / "sub" / "link");
    const std::string handedLink = temp->filePath("handed");
    fs::create_directory_symlink(dir / "outside", handedLink);

    temp->removeAll();
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(fs::exists(dir / "outside" / "keep.txt"));
}

TEST_F(FilesTest, TempFolderRefusesALinkedOrForeignParent)
{
    fs::create_directories(dir / "elsewhere");
    fs::create_directory_symlink(dir / "elsewhere", dir / "ostrel");
    // A link in place of the parent must be refused even though it leads to a usable folder, and
    // nothing may appear at its target.
    EXPECT_FALSE(qvnio::utils::TempFolder::create());
    EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
    fs::remove(dir / "ostrel");

    fs::create_directory(dir / "ostrel");
    // Giving a folder away usually needs root, so for other users the test ends here, after the
    // link half has run.
    if (chown((dir / "ostrel").c_str(), geteuid() + 1, getegid()) != 0)
        GTEST_SKIP() << "cannot hand the folder to another user";
    EXPECT_FALSE(qvnio::utils::TempFolder::create());
    EXPECT_TRUE(fs::is_empty(dir / "ostrel"));
}

TEST_F(FilesTest, TempFolderNarrowsAnOwnWideParent)
{
    fs::create_directory(dir / "ostrel");
    // The mode is set separately because the one used at creation is narrowed by the umask. A wide
    // parent owned by the user is corrected, whereas a foreign one is refused.
    chmod((dir / "ostrel").c_str(), 0777);
    EXPECT_TRUE(qvnio::utils::TempFolder::create());
    EXPECT_EQ(modeOf(dir / "ostrel"), 0700u);
}

TEST(TempFolderCounterTest, SeedsTheCGeneratorFromTheProcessId)
{
    // The generator is state of the whole process, and seeding the counter also takes one draw
    // from it. So next is the second number of the sequence, and the lines below repeat the same
    // seed, drop one draw and compare the second. The seed expression has to match the one the
    // function uses.
    seedTempFolderCounter();
    const int next = std::rand();
    std::srand(static_cast<unsigned>(getpid()) + 4734392u);
    std::rand(); // the draw the counter took
    EXPECT_EQ(next, std::rand());
}
