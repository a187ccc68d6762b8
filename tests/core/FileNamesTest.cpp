/*
 * Checks two text helpers: one takes the extension off a name, the other reads a script argument
 * that is either the script itself or, after a leading @, the name of the file holding it. The
 * script test sends the error log to a string, so it can compare the exact messages.
 */
#include "core/FileNames.h"
#include "core/Log.h"
#include "core/ScriptArgument.h"

#include "tests/core/TestFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

TEST(ExtensionTest, FileAndPathExtensions)
{
    const struct {
        const char* text;
        const char* file;
        const char* path;
    } cases[] = {
        {"photo.WEBP", "WEBP", "WEBP"},
        {"archive.tar.gz", "gz", "gz"},
        {"a.b/c", "b/c", ""},
        {"dir.x/photo.Png", "Png", "Png"},
        {"x.", "", ""},
        {"x", "", ""},
        {"", "", ""},
    };
    // The two functions differ when the last dot is in a folder name: "a.b/c" gives "b/c" as a
    // file extension but none as a path extension.
    for (const auto& c : cases) {
        EXPECT_EQ(qvn::fileExtension(c.text), c.file) << c.text;
        EXPECT_EQ(qvn::pathExtension(c.text), c.path) << c.text;
    }
}

TEST(ScriptArgumentTest, ReadScriptArgument)
{
    qvntest::ScratchFolder scratch{"qvn-script-argument"};
    const fs::path& dir = scratch.path();
    ASSERT_FALSE(dir.empty());
    std::ostringstream err;
    qvn::resetLogState();
    qvn::setErrorStream(err);

    EXPECT_EQ(qvn::readScriptArgument("x@y"), "x@y");
    EXPECT_EQ(qvn::readScriptArgument(""), "");
    EXPECT_EQ(err.str(), "");

    std::ofstream(dir / "script.js") << "name + '_x'";
    EXPECT_EQ(qvn::readScriptArgument("@" + (dir / "script.js").string()), "name + '_x'");

    EXPECT_EQ(qvn::readScriptArgument("@missing"), "");
    EXPECT_EQ(err.str(), "ERROR: Could not read script file 'missing': cannot open file\n");

    err.str("");
    std::ofstream(dir / "empty.js").close();
    EXPECT_EQ(qvn::readScriptArgument("@" + (dir / "empty.js").string()), "");
    EXPECT_EQ(err.str(), "ERROR: Could not read script file '" + (dir / "empty.js").string() + "': empty file\n");
    // The log still points at the local err, so it is reset before that stream goes away.
    qvn::resetLogState();
}
