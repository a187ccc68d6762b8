/*
 * Covers the Result value type and the log streams. The fixture gives errors, warnings and
 * information a string sink each, so a test sees both the text and the stream it went to. From
 * there the tests follow a message through the verbosity filter, through recordings that hold it
 * back per thread, and into sinks chosen by name. Log state is shared by the whole process, so it
 * is reset before and after each of the fixture's tests.
 */
#include "core/Log.h"
#include "core/NotBuilt.h"
#include "core/Result.h"
#include "core/SettingsAccess.h"
#include "tests/core/TestFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

using qvntest::readFile;

class LogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qvn::resetLogState();
        qvn::setErrorStream(err);
        qvn::setInfoStream(info);
        qvn::setWarningStream(warn);
    }
    void TearDown() override { qvn::resetLogState(); }

    std::ostringstream err, info, warn;
};

} // namespace

TEST(ResultTest, CodesMessagesAndCopies)
{
    qvn::Result failed = qvn::Result::failure("abc");
    EXPECT_EQ(failed.code(), 4);
    EXPECT_STREQ(failed.message(), "abc");

    qvn::Result plain;
    EXPECT_EQ(plain.code(), 0);
    EXPECT_STREQ(plain.message(), "");

    // The copy keeps its own text: changing the original's message does not reach it, and the
    // original keeps its code.
    qvn::Result copy = failed;
    failed.setMessage("changed");
    EXPECT_STREQ(copy.message(), "abc");
    EXPECT_EQ(failed.code(), 4);
}

TEST_F(LogTest, LevelRuleOverBothFamilies)
{
    // The argument is a level. In the reset state 1 to 3 get through, while 4 and also 0 are
    // dropped, in the unqualified functions and the qvn ones alike.
    errorStream(1) << "e" << std::endl;
    warningStream(2) << "w" << std::endl;
    infoStream(3) << "i" << std::endl;
    infoStream(4) << "hidden";
    qvn::logInfo(4) << "hidden";
    qvn::logError(4) << "hidden";
    qvn::logError(0) << "hidden";
    EXPECT_EQ(err.str(), "ERROR: e\n");
    EXPECT_EQ(warn.str(), "WARNING: w\n");
    EXPECT_EQ(info.str(), "i\n");

    // The function picks the sink and prefix, not the level: level 3 still lands in the error
    // stream as an error.
    qvn::logError(3) << "lib" << std::endl;
    qvn::logWarning(3) << "libw" << std::endl;
    EXPECT_EQ(err.str(), "ERROR: e\nERROR: lib\n");
    EXPECT_EQ(warn.str(), "WARNING: w\nWARNING: libw\n");

    // At verbosity 0 even level 1 is silent, errors included.
    qvn::setVerbosity(0);
    errorStream(1) << "x";
    qvn::logError(1) << "x";
    warningStream(1) << "x";
    infoStream(1) << "x";
    EXPECT_EQ(err.str(), "ERROR: e\nERROR: lib\n");
    EXPECT_EQ(info.str(), "i\n");
}

TEST_F(LogTest, RecordingsHoldAThreadsMessagesUntilReplayed)
{
    // The second recording is filled from two threads, the worker and the inner scope below, in
    // either order.
    qvn::LogRecording first, second;
    std::thread worker([&] {
        // A scoped recording diverts only the thread that creates it, so the worker needs its own.
        const qvn::ScopedLogRecording recording(second);
        warningStream(2) << "second w" << std::endl;
        qvn::logError(1) << "second e" << std::endl;
    });
    {
        const qvn::ScopedLogRecording outer(first);
        infoStream(3) << "first i" << std::endl;
        infoStream(4) << "hidden" << std::endl; // the verbosity still applies
        {
            // Nesting switches this thread to the second recording; when the scope ends, the outer
            // one takes over again, which is why "first w" ends up in the first.
            const qvn::ScopedLogRecording inner(second);
            errorStream(1) << "inner e" << std::endl;
        }
        warningStream(2) << "first w" << std::endl;
    }
    // The worker must be finished before the second recording is read or replayed.
    worker.join();
    // Nothing reached the sinks while recording, and the thread writes directly again.
    EXPECT_EQ(err.str() + warn.str() + info.str(), "");
    EXPECT_TRUE(qvn::LogRecording().empty());
    EXPECT_FALSE(first.empty());

    // One sink for all three shows the order of the replay.
    std::ostringstream all;
    // Replay writes to the sinks set at that moment, not those in place while recording.
    qvn::setErrorStream(all);
    qvn::setWarningStream(all);
    qvn::setInfoStream(all);
    first.replay();
    second.replay();
    // The inner recording of the main thread ran after the worker had finished or before:
    // either way each recording keeps its own order.
    const std::string text = all.str();
    // "first i" with its newline is 8 characters and the prefixed warning line is 17, together 25.
    EXPECT_EQ(text.substr(0, 25), "first i\nWARNING: first w\n");
    // The worker's two lines take 18 + 16 = 34 characters and the inner error 15. The exact total
    // also shows that the hidden message was not recorded.
    EXPECT_EQ(text.size(), 25u + 34u + 15u);
    EXPECT_NE(text.find("WARNING: second w\nERROR: second e\n"), std::string::npos) << text;
    EXPECT_NE(text.find("ERROR: inner e\n"), std::string::npos) << text;
    // Replaying empties a recording, so its messages are not written twice.
    EXPECT_TRUE(first.empty());

    errorStream(1) << "direct" << std::endl;
    EXPECT_EQ(all.str(), text + "ERROR: direct\n");
}

TEST_F(LogTest, SinkNames)
{
    EXPECT_EQ(&streamByName("stdout"), &std::cout);
    EXPECT_EQ(&streamByName("stderr"), &std::cerr);
    EXPECT_EQ(&streamByName("none"), &qvn::ignorantStream());

    // The process id keeps test runs at the same time out of each other's folder.
    auto dir = std::filesystem::temp_directory_path() / ("qvn_log_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // "None" is a file name, not the discarding sink.
    auto noneFile = (dir / "None").string();
    std::ostream& none = streamByName(noneFile);
    EXPECT_NE(&none, &qvn::ignorantStream());

    auto shared = (dir / "log.txt").string();
    {
        // The block closes this stream before the log opens the same file; the old text must be
        // gone afterwards.
        std::ofstream old(shared);
        old << "old contents\n";
    }
    // Two sinks given the same name have to share one stream; with separate ones the lines could
    // overwrite each other instead of following in order.
    setInfoStreamByName(shared);
    setWarningStreamByName(shared);
    infoStream(3) << "one" << std::endl;
    warningStream(2) << "two" << std::endl;
    infoStream(3) << "three" << std::endl;
    EXPECT_EQ(readFile(shared), "one\nWARNING: two\nthree\n");
    EXPECT_EQ(readFile(shared).find('\x1b'), std::string::npos);

    auto missing = (dir / "no" / "such" / "dir.txt").string();
    // The parent folder does not exist, so opening fails and output is discarded. Asking twice
    // logs the error once.
    EXPECT_EQ(&streamByName(missing), &qvn::ignorantStream());
    EXPECT_EQ(&streamByName(missing), &qvn::ignorantStream());
    EXPECT_EQ(err.str(), "ERROR: Error opening " + missing + "\n");

    qvn::setVerbosity(0);
    // A new name is needed here, since a repeated one would stay silent anyway; this silence comes
    // from verbosity 0.
    auto missing2 = (dir / "no" / "other.txt").string();
    EXPECT_EQ(&streamByName(missing2), &qvn::ignorantStream());
    EXPECT_EQ(err.str(), "ERROR: Error opening " + missing + "\n");

    // The information and warning sinks still point into the folder, so they are reset before it
    // is removed.
    qvn::resetLogState();
    std::filesystem::remove_all(dir);
}

TEST_F(LogTest, ProgressSinkDefaultsToDiscarding)
{
    EXPECT_EQ(&progressStream(), &qvn::ignorantStream());
    setProgressStreamByName("stdout");
    EXPECT_EQ(&progressStream(), &std::cout);
}

TEST_F(LogTest, ColourCodesOnlyOnTerminals)
{
    // String streams are never terminals: plain prefixes only.
    errorStream(1) << "x" << std::endl;
    EXPECT_EQ(err.str(), "ERROR: x\n");
    // The codes are asked for directly, since the string sink above received none.
    EXPECT_STREQ(ConsoleColor::levelCode(1), "\x1b[91m");
    EXPECT_STREQ(ConsoleColor::levelCode(3), "\x1b[93m");
    EXPECT_STREQ(ConsoleColor::levelCode(7), "\x1b[37m");
    EXPECT_STREQ(ConsoleColor::levelCode(9), "\x1b[30m");
}

TEST_F(LogTest, NotBuiltSettingsFailLoudly)
{
    EXPECT_THROW(configuredInfoLevel(), qvn::NotBuiltError);
    EXPECT_EQ(err.str(), "ERROR: The system settings is not built yet.\n");
}
